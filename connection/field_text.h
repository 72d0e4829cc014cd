// Texts in the fixed-size fields of records handed in by callers: a field
// need not hold a terminator, so it is never read past its own size.
#pragma once
#include "platform/types.h"

namespace Qorva {

// Copies the text of src[0..srcChars) into dst (dstChars units, terminator
// included) when it ends inside the field and fits; otherwise dst is left
// unchanged and false is returned.
inline bool CopyFieldText(LPWSTR dst, int dstChars, const WCHAR* src, int srcChars) {
    if (!dst || !src || dstChars <= 0)
        return false;
    int length = 0;
    while (length < srcChars && src[length]) ++length;
    if (length >= srcChars || length >= dstChars)
        return false;
    for (int i = 0; i < length; ++i) dst[i] = src[i];
    dst[length] = 0;
    return true;
}

}  // namespace Qorva
