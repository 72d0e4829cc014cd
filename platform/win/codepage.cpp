// Code pages over the system's converters. CP_ACP is the system's ANSI code
// page. The system's converters are made as strict as the layer promises:
// invalid input fails (MB_ERR_INVALID_CHARS, WC_ERR_INVALID_CHARS for UTF-8;
// invalid UTF-16 is looked for first on the ANSI page, which has no such
// flag), a character the ANSI page lacks fails unless a default character is
// given (no best-fit mapping), and every result is measured before it is
// written, so a failure never leaves a part of it in the target.
#define QV_PLATFORM_BACKEND
#include "platform/codepage.h"

#include <string_view>

#include "platform/last_error.h"
#include "platform/win/windows_api.h"
#include "platform/wstring.h"

namespace QvPlatform {

namespace {

bool CheckBuffers(const void* src, int srcLen, const void* dst, int dstSize) {
    if (!src || srcLen == 0 || srcLen < -1 || dstSize < 0 || (dstSize > 0 && !dst)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// The system's page for a layer code page: CP_UTF8, or the ANSI page named
// by CP_ACP or by its own number; 0 (ERROR_INVALID_PARAMETER) otherwise.
UINT SystemPage(UINT codePage) {
    UINT acp = ::GetACP();
    if (codePage == CP_UTF8 || (codePage == CP_ACP && acp == CP_UTF8)) {
        return CP_UTF8;
    }
    if (codePage == CP_ACP || codePage == acp) {
        return acp;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
}

bool IsValidUtf16(LPCWSTR src, int srcLen) {
    std::u16string_view in(
        src, srcLen == -1 ? static_cast<size_t>(lstrlenW(src)) + 1 : static_cast<size_t>(srcLen));
    for (size_t i = 0, len = 0; i < in.size(); i += len) {
        if (QvDecodeUtf16(in, i, &len) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

void QvReloadAcpSetting() {
    // Nothing to read: the ANSI page is the system's.
}

UINT GetACP() {
    return ::GetACP();
}

int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, LPCSTR src, int srcLen, LPWSTR dst,
                        int dstChars) {
    if (!CheckBuffers(src, srcLen, dst, dstChars)) {
        return 0;
    }
    UINT page = SystemPage(codePage);
    if (page == 0) {
        return 0;
    }
    int needed = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, src, srcLen, nullptr, 0);
    if (needed <= 0) {
        DWORD error = ::GetLastError();
        SetLastError(error == ERROR_INVALID_PARAMETER ? error : ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (dstChars == 0) {
        return needed;
    }
    if (needed > dstChars) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, src, srcLen, QvWide(dst), dstChars);
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR src, int srcLen, LPSTR dst,
                        int dstBytes, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    if (!CheckBuffers(src, srcLen, dst, dstBytes)) {
        return 0;
    }
    UINT page = SystemPage(codePage);
    if (page == 0) {
        return 0;
    }
    int needed;
    bool usedDefault = false;
    if (page == CP_UTF8) {
        // Windows refuses a default character for CP_UTF8 itself; for CP_ACP
        // it is merely never needed (UTF-8 represents all).
        if (codePage == CP_UTF8 && (defaultChar || usedDefaultChar)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        defaultChar = nullptr;
        needed = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, QvWide(src), srcLen, nullptr,
                                       0, nullptr, nullptr);
        if (needed <= 0) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        if (dstBytes != 0 && needed <= dstBytes) {
            needed = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, QvWide(src), srcLen, dst,
                                           dstBytes, nullptr, nullptr);
        }
    } else {
        if (!IsValidUtf16(src, srcLen)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        BOOL used = FALSE;
        needed = ::WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, QvWide(src), srcLen, nullptr, 0,
                                       defaultChar, &used);
        if (needed <= 0 || (used && !defaultChar)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        usedDefault = used != FALSE;
        if (dstBytes != 0 && needed <= dstBytes) {
            needed = ::WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, QvWide(src), srcLen, dst,
                                           dstBytes, defaultChar, nullptr);
        }
    }
    if (dstBytes != 0 && needed > dstBytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (usedDefaultChar) {
        *usedDefaultChar = usedDefault ? TRUE : FALSE;
    }
    return needed;
}

}  // namespace QvPlatform
