// FileOperator<C>: path helpers for class C.
//
// A relative path is taken relative to the module directory (the host
// executable's directory, or the one set with QorvaSetModuleDirectory),
// never the current directory. A path is absolute when it contains ":" or
// begins with "\" or "/". Each instantiation reads the module directory on
// first use and keeps it for the process. out/size are a caller buffer and
// its capacity in UTF-16 characters; results are 1 for success, 0 for failure.
#pragma once
#include <string>

#include "platform/types.h"
#include "runtime/helpers/helpers_detail.h"

namespace Qorva {

template <class C>
class FileOperator {
public:
    // The module directory without a trailing separator; empty when it could
    // not be determined. The text is kept for the process.
    static LPCWSTR GetModuleDirectory() { return CachedModuleDirectory().c_str(); }

    // Module directory + "\" + name ("%s\%s") when shorter than size; never
    // cut. 0 when name or out is null, size < 2, the module directory is
    // unknown, or the result does not fit.
    static int JoinModuleDirectory(LPCWSTR name, LPWSTR out, int size) {
        return helpers::JoinModuleDirectory(CachedModuleDirectory(), name, out, size);
    }
    // An absolute path is copied when shorter than size (else 0); any other
    // path goes through JoinModuleDirectory. out must not be path.
    static int ToAbsolutePath(LPCWSTR path, LPWSTR out, int size) {
        return helpers::ToAbsolutePath(CachedModuleDirectory(), path, out, size);
    }
    // The absolute path up to (not including) its last "\" or "/"; 0 when
    // there is none, or the result is empty or does not fit.
    static int GetParentFolder(LPCWSTR path, LPWSTR out, int size) {
        return helpers::GetParentFolder(CachedModuleDirectory(), path, out, size);
    }
    // The name after the last "\" or "/" without the text from its last ".";
    // 0 when that is empty or does not fit.
    static int GetFileTitle(LPCWSTR path, LPWSTR out, int size) {
        return helpers::GetFileTitle(path, out, size);
    }
    // The text after the last "." of the file name; 0 when the name has no
    // "." or the text does not fit.
    static int GetExtension(LPCWSTR path, LPWSTR out, int size) {
        return helpers::GetExtension(path, out, size);
    }
    // 1 when something exists at the (absolute) path; a directory counts only
    // with allowDirectory. 0 for a null or empty path.
    static int FileExists(LPCWSTR path, int allowDirectory) {
        return helpers::FileExists(CachedModuleDirectory(), path, allowDirectory);
    }
    static int PathExists(LPCWSTR path) {
        return helpers::PathExists(CachedModuleDirectory(), path);
    }
    // 0 when null or containing one of < > " | * ?
    static int IsValidPath(LPCWSTR path) { return helpers::IsValidPath(path); }
    // 1 when the path exists; otherwise creates that one directory (not its
    // parents) and returns whether that worked.
    static int CreateDir(LPCWSTR path) { return helpers::CreateDir(CachedModuleDirectory(), path); }
    // Valid path -> its parent directory -> CreateDir.
    static int CreateDirectoryForFile(LPCWSTR path) {
        return helpers::CreateDirectoryForFile(CachedModuleDirectory(), path);
    }

private:
    static const std::u16string& CachedModuleDirectory() {
        return helpers::CachedModuleDirectory<C>();
    }
};

}  // namespace Qorva
