// TINIFileManipulate<C>: reading INI (private-profile) files.
#pragma once
#include "platform/types.h"
#include "runtime/helpers/helpers_detail.h"

namespace Qorva {

template <class C>
class TINIFileManipulate {
public:
    // Reads section/key of the INI file (relative paths: to the module
    // directory) into out, default "". 1 only when a non-empty value was
    // read; 0 when any argument is null, size <= 0 or the value is missing
    // or empty. A value longer than size - 1 characters is cut.
    static int ReadString(LPCWSTR file, LPCWSTR section, LPCWSTR key, LPWSTR out, int size) {
        return helpers::ReadIniString(helpers::CachedModuleDirectory<C>(), file, section, key, out,
                                      size);
    }
};

}  // namespace Qorva
