// The module directory, written once for both backends (module_directory.cpp)
// over two backend calls, and the small helpers both module backends share.
#pragma once
#include <string>

#include "platform/types.h"

QV_PLATFORM_BEGIN

// Backend: the directory of the host executable in the layer's form (no
// trailing separator); false when it cannot be read.
bool QvBackendExecutableDirectory(std::u16string* out);
// Backend: dir (non-empty, valid) made absolute against the current
// directory at the call, in the layer's form ("\"-separated, trailing
// separators kept); false with the last error set.
bool QvBackendAbsoluteDirectory(LPCWSTR dir, std::u16string* out);

// After QvSetModuleDirectory, the file "host" in that directory, which
// GetModuleFileNameW(nullptr) names; empty otherwise.
std::u16string QvOverriddenHostPath();

// Whether the last component of a library name is "Security.dll" (any case).
bool QvIsSecurityModuleName(LPCWSTR name);

// Copies text and its terminator into out[size]: false with out empty and
// ERROR_INSUFFICIENT_BUFFER when it does not fit.
bool QvCopyOutText(const std::u16string& text, LPWSTR out, DWORD size);

QV_PLATFORM_END
