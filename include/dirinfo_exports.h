// The exported functions of libdirinfo.so, for a host that links the library
// or resolves the functions by name (dlsym). All use the C calling convention.
#pragma once
#include "dirinfo.h"
#include "qorva_component.h"

extern "C" {
// Always 66.
int GetExportVersion(void);
// A new directory client, or null (a line "libdirinfo.so export function
// fail!", on Windows "dirinfo.dll export function fail!", then goes to the
// debug output).
IDirInfo* CreateDirInfo(void);
// Destroys *dirInfo and stores null there; a null argument or object is ignored.
void ReleaseDirInfo(IDirInfo** dirInfo);
// The component factory: see QorvaCreateComponentFn in qorva_component.h.
Qorva::IComponent* CreateComponent(int componentID, unsigned creatorID);
}

using QorvaGetExportVersionFn = int (*)();
using QorvaCreateDirInfoFn = IDirInfo* (*)();
using QorvaReleaseDirInfoFn = void (*)(IDirInfo** dirInfo);
