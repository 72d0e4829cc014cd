// CDirResponder: what dirserver sends for one request. It decodes requests
// with the library's codec and encodes GetDirTree answers from the tree file's
// node data, echoing Seq and ServiceId; a fault mode replaces the answer by
// one of the failures a host must survive. No sockets: the server loop
// (dir_server.h) frames requests and moves the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/dirserver/tree_file.h"

struct CldMsg;

namespace DirServer {

enum class FaultMode {
    None,
    Close,         // close without answering
    Garbage,       // a whole packet by the framing rule that is not a message
    WrongService,  // the answer names another service ID
    Version4,      // the answer is encoded at version 4
    ErrorCode,     // a header with ErrorCode 5 (unknown service) and no body
    Silent,        // never answer
    Half,          // half of the answer, then close
    Oversize,      // a header whose BodyLen passes the client's 5 MiB limit
    Header,        // the first 10 bytes of the header, then close
    Drip,          // the whole answer, one byte every 10 ms
    Reset,         // half of the answer, then a reset (RST) instead of a close
    Limit,         // the answer padded to exactly the client's 5242880-byte limit
    LimitPlus1,    // the answer padded to one byte over that limit
    MsgId,         // an answer that decodes but carries another MsgID
};

// "close", "garbage", ... ; false for an unknown name.
bool ParseFaultMode(const std::string& name, FaultMode* out);
const char* FaultModeName(FaultMode mode);
// Every name, comma-separated, for a usage error.
std::string FaultModeNames();
// One line per mode, "INDENT NAME  what it does", for --help.
std::string FaultModeHelp(const std::string& indent);

constexpr int kRequestHeadBytes = 26;
// A request longer than this is not a directory request: the connection is closed.
constexpr int kMaxRequestBytes = 65536;
// BodyLen of the oversize fault: one byte past what 5242880-byte framing accepts.
constexpr int32_t kOversizeBodyLen = 5242880 - kRequestHeadBytes + 1;
// The client's framing limit: the largest whole packet it takes.
constexpr int kClientPacketLimit = 5242880;
// Bytes of the header the header fault sends before it closes.
constexpr int kHeaderFaultBytes = 10;
// The drip fault's pace: one byte per this many ms.
constexpr int kDripIntervalMs = 10;

struct DirRequest {
    uint32_t msgId = 0;
    int32_t seq = 0;
    int32_t serviceId = 0;
    int version = 0;
};

struct DirAnswer {
    std::vector<char> bytes;  // what to send (may be empty)
    bool closeAfter = false;  // close the connection once they are sent
    bool resetAfter = false;  // ... with a reset (RST) instead of a close
    int dripMs = 0;           // > 0: send one byte every dripMs ms
    std::string description;  // for the request's log line
};

class CDirResponder {
public:
    CDirResponder(const TreeData& tree, int ispCode, FaultMode fault);
    ~CDirResponder();
    CDirResponder(const CDirResponder&) = delete;
    CDirResponder& operator=(const CDirResponder&) = delete;

    // The whole length of the message whose first bytes are `head` (at least
    // kRequestHeadBytes): 26 + BodyLen; -1 when BodyLen is negative or the
    // message would pass kMaxRequestBytes.
    static int RequestLength(const char* head);
    // Decodes one whole request; false with *error set when it does not decode.
    static bool DecodeRequest(const char* data, int length, DirRequest* out, std::string* error);

    // The answer to a decoded request. Requests other than GetDirTree get none.
    DirAnswer Respond(const DirRequest& request);

private:
    bool Encode(const DirRequest& request, int32_t serviceId, int version, DirAnswer* out,
                uint32_t msgId = 6002);  // 6002: the GetDirTree response

    std::unique_ptr<CldMsg> m_message;  // the answer's host form, node data filled once
    int m_nodeCount = 0;
    int m_ispCode = 0;
    FaultMode m_fault = FaultMode::None;
};

}  // namespace DirServer
