/*
 * Checks the arguments of the component's calls and passes the bytes to CMd5Digest, from memory in
 * one go or from a file in 4096-byte pieces, so memory use does not grow with the file.
 */
#include "config/md5_hash.h"

#include <cstring>

#include "config/md5_digest.h"
#include "platform/file.h"
#include "platform/handle.h"

namespace Qorva {
namespace {

constexpr DWORD kFilePiece = 4096;

// Closes the file on every way out.
class CFileCloser {
public:
    explicit CFileCloser(HANDLE file) : m_file(file) {}
    ~CFileCloser() { CloseHandle(m_file); }
    CFileCloser(const CFileCloser&) = delete;
    CFileCloser& operator=(const CFileCloser&) = delete;

private:
    HANDLE m_file;
};

}  // namespace

void CMd5Hash::HashData(unsigned char* out, const unsigned char* data, int length) {
    if (out == nullptr) {
        return;
    }
    if (data == nullptr || length < 0) {
        // Null data or a negative length counts as an empty message, so out still receives a
        // digest.
        length = 0;
    }
    CMd5Digest::Hash(data, size_t(length), out);
}

int CMd5Hash::HashFile(unsigned char* out, const char16_t* path) {
    if (out == nullptr) {
        return 0;
    }
    // Zeroed first, so the failure returns below leave 16 zero bytes instead of old contents.
    std::memset(out, 0, kMd5DigestSize);
    if (path == nullptr || path[0] == 0) {
        return 0;
    }
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return 0;
    }
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    // Created only after the handle check, so CloseHandle never gets INVALID_HANDLE_VALUE.
    CFileCloser closer(file);
    CMd5Digest md5;
    unsigned char piece[kFilePiece];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, piece, kFilePiece, &read, nullptr)) {
            return 0;  // out stays zeroed: a part of a file has no digest
        }
        // A successful read of 0 bytes marks the end; an empty file yields the digest of no data.
        if (read == 0) {
            break;
        }
        md5.Update(piece, read);
    }
    md5.Finish(out);
    return 1;
}

}  // namespace Qorva
