// What the example hosts share: the fetch as a small state object, the
// UTF-8 <-> UTF-16 steps a host needs at the library's interface, and the
// tree printed one node a line. Uses only the installed headers.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#include <system_error>
#endif

#include "dirinfo.h"
#include "dirinfo_exports.h"
#include "qorva_host.h"

namespace example {

// UTF-8 to UTF-16 (the library's strings and the module directory); false
// for malformed input.
inline bool Utf8ToUtf16(const std::string& in, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < in.size();) {
        const unsigned char lead = static_cast<unsigned char>(in[i]);
        const int extra = lead < 0x80         ? 0
                          : (lead >> 5) == 6  ? 1
                          : (lead >> 4) == 14 ? 2
                          : (lead >> 3) == 30 ? 3
                                              : -1;
        if (extra < 0 || in.size() - i <= static_cast<size_t>(extra))
            return false;
        char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(in[i + k]);
            if ((next >> 6) != 2)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(code));
        }
        i += extra + 1;
    }
    return true;
}

// A NUL-terminated UTF-16 field of at most `chars` units to UTF-8; a lone
// surrogate becomes U+FFFD.
inline std::string Utf16ToUtf8(const char16_t* text, size_t chars) {
    std::string out;
    for (size_t i = 0; i < chars && text[i]; ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < chars && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// The host's sink: remembers the first result. The library calls it on the
// thread that created the client, from inside QorvaPumpMessages (or from
// inside Initialize, for a server list it cannot read).
class ResultSink : public IDirInfoEvent {
public:
    void OnDirResult(int result) override {
        if (!m_done) {
            m_done = true;
            m_result = result;
        }
    }
    void OnIspCode(int) override {}

    bool Done() const { return m_done; }
    int Result() const { return m_result; }

private:
    bool m_done = false;
    int m_result = 0;
};

// Reads the whole tree (GetFirstNode/GetNextNode, which empties it) and
// prints one line a node, indented by depth. Returns the number of nodes.
inline int PrintTree(IDirInfo* client) {
    // DirNodeInfo is 22660 bytes: keep it off the stack.
    auto info = std::make_unique<DirNodeInfo>();
    uint32_t id = 0;
    int count = 0;
    for (int more = client->GetFirstNode(&id, info.get()); more;
         more = client->GetNextNode(&id, info.get())) {
        const DirNodeBlock& node = info->info;
        const uint32_t depth = node.depth;
        std::string line(depth > 0 ? 2 * (depth - 1) : 0, ' ');
        line += Utf16ToUtf8(node.name, sizeof node.name / sizeof node.name[0]);
        line += "  #" + std::to_string(id);
        if (node.isLeaf) {
            // connectUrl is NUL-terminated within its 512 bytes.
            line += "  ";
            line.append(node.connectUrl, strnlen(node.connectUrl, sizeof node.connectUrl));
        }
        std::printf("%s\n", line.c_str());
        ++count;
    }
    std::printf("%d nodes\n", count);
    return count;
}

// What a failure result means, for the host's message.
inline const char* DescribeResult(int result) {
    switch (result) {
        case kDirResultOk:
            return "the tree arrived";
        case kDirResultServerListError:
            return "the server list could not be read";
        case kDirResultConnectFailed:
            return "no server could be reached";
        case kDirResultConnectTimeout:
            return "connecting timed out";
        case kDirResultReceiveTimeout:
            return "the server did not answer in time";
        default:
            return "the fetch failed";
    }
}

// The optional TIMEOUT_MS argument: a whole number of milliseconds from 1 to
// one day, or null for the default of 30 s; -1 for anything else.
inline long ParseTimeoutMs(const char* text) {
    if (!text)
        return 30000;
    char* end = nullptr;
    errno = 0;
    const long ms = std::strtol(text, &end, 10);
    if (end == text || *end || errno || ms <= 0 || ms > 24L * 3600 * 1000)
        return -1;
    return ms;
}

// Points the library at the module directory `home` (settings in
// home/config, the log library in home/Qorva); false when it cannot be.
// On Windows the library's module directory is the host program's folder:
// `home` must name that folder.
inline bool UseModuleDirectory(const char* home) {
    std::u16string dir;
    if (!Utf8ToUtf16(home, &dir))
        return false;
#if defined(_WIN32)
    wchar_t program[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, program, sizeof program / sizeof program[0]);
    if (length == 0 || length >= sizeof program / sizeof program[0])
        return false;
    std::error_code error;
    const std::filesystem::path own = std::filesystem::path(program).parent_path();
    return std::filesystem::equivalent(std::filesystem::path(std::wstring(dir.begin(), dir.end())),
                                       own, error) &&
           !error;
#else
    return QorvaSetModuleDirectory(dir.c_str());
#endif
}

}  // namespace example
