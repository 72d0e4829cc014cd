/*
 * Turns one decoded request into the bytes and the closing behaviour that the socket loop carries
 * out. The constructor copies the tree into a host-form message once; Encode then rewrites only
 * that message's header for each answer and runs the codec over the whole. The loop sizes a
 * request with RequestLength, decodes it with DecodeRequest and passes the result to Respond,
 * which either encodes a normal answer or spoils one according to the fault mode. Because Respond
 * writes to the shared message, calls on one responder must not overlap. A table of fault names
 * serves the command line, the help and the log.
 */
#include "tools/dirserver/dir_responder.h"

#include <algorithm>
#include <cstring>

#include "codec/qdr_net.h"
#include "protocol/qdir_cs.h"

namespace DirServer {
namespace {

// Every fault mode: its name on the command line and its line in --help.
// A new mode is one row here (and its case in Respond).
struct FaultName {
    FaultMode mode;
    const char* name;
    const char* help;
};
// FaultMode::None has no row, so the command line cannot select it by name and FaultModeName falls
// through to "none" for it. Row order is the order of names in usage errors and in --help.
constexpr FaultName kFaultNames[] = {
    {FaultMode::Close, "close", "close without answering"},
    {FaultMode::Garbage, "garbage", "a whole packet that is no message"},
    {FaultMode::WrongService, "wrong-service", "an answer naming another service ID"},
    {FaultMode::Version4, "version4", "an answer encoded at version 4"},
    {FaultMode::ErrorCode, "error-code", "a header with ErrorCode 5 and no body"},
    {FaultMode::Silent, "silent", "never answer"},
    {FaultMode::Half, "half", "half of the answer, then close"},
    {FaultMode::Oversize, "oversize", "a header whose BodyLen passes the client's 5 MiB limit"},
    {FaultMode::Header, "header", "10 bytes of the header, then close"},
    {FaultMode::Drip, "drip", "the answer, one byte every 10 ms"},
    {FaultMode::Reset, "reset", "half of the answer, then a reset"},
    {FaultMode::Limit, "limit", "the answer padded to a packet of exactly 5242880 bytes"},
    {FaultMode::LimitPlus1, "limit+1", "the answer padded to 5242881 bytes"},
    {FaultMode::MsgId, "msgid", "an answer with MsgID 6001 (not 6002)"},
};

constexpr int kGarbageBodyBytes = 64;
constexpr uint8_t kGarbageByte = 0xA5;  // also the Version byte: no version this old or new
// Room for the largest answer: the header and a full GetDirTreeRsp.
constexpr int kAnswerBytes = kRequestHeadBytes + 7 + MAX_NODE_BUF_LEN + 64;

LPQDRMETA Meta(const char* name) {
    return qdr_get_meta_by_name(qdr_metalib_qdir_cs(), name);
}

// Writes the most significant byte first whatever the machine's byte order, as the framing reads
// BodyLen. 5242855 is 0x004FFFE7 and is stored as 00 4F FF E7. Callers pass offset 4 of an already
// encoded packet.
void PutBigEndian32(char* at, uint32_t value) {
    at[0] = static_cast<char>(value >> 24);
    at[1] = static_cast<char>(value >> 16);
    at[2] = static_cast<char>(value >> 8);
    at[3] = static_cast<char>(value);
}

}  // namespace

// The match is exact and case-sensitive. On an unknown name *out keeps its old value.
bool ParseFaultMode(const std::string& name, FaultMode* out) {
    for (const FaultName& entry : kFaultNames) {
        if (name == entry.name) {
            *out = entry.mode;
            return true;
        }
    }
    return false;
}

const char* FaultModeName(FaultMode mode) {
    for (const FaultName& entry : kFaultNames) {
        if (entry.mode == mode)
            return entry.name;
    }
    return "none";
}

std::string FaultModeNames() {
    std::string names;
    for (const FaultName& entry : kFaultNames) {
        if (!names.empty())
            names += ", ";
        names += entry.name;
    }
    return names;
}

std::string FaultModeHelp(const std::string& indent) {
    size_t width = 0;
    // The longest name sets the column. "wrong-service" has 13 characters, so help text starts 15
    // characters after the indent and "drip" is followed by 11 spaces.
    for (const FaultName& entry : kFaultNames) width = std::max(width, std::strlen(entry.name));
    std::string text;
    for (const FaultName& entry : kFaultNames) {
        // A row without its help line still lists its name.
        text += indent + entry.name + std::string(width + 2 - std::strlen(entry.name), ' ') +
                (entry.help != nullptr ? entry.help : "") + "\n";
    }
    return text;
}

// The tree is copied, so the caller's TreeData need not outlive the responder.
CDirResponder::CDirResponder(const TreeData& tree, int ispCode, FaultMode fault)
    : m_message(std::make_unique<CldMsg>()),
      m_nodeCount(tree.nodeCount),
      m_ispCode(ispCode),
      m_fault(fault) {
    // Zeroing the whole message gives the fields that no code here sets a defined value when they
    // are encoded.
    memset(m_message.get(), 0, sizeof(CldMsg));
    GetDirTreeRsp& rsp = m_message->Body.GetDirTreeRsp;
    const size_t bytes = std::min(tree.nodeData.size(), sizeof(rsp.NodeData));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (bytes)
        memcpy(rsp.NodeData, tree.nodeData.data(), bytes);
    rsp.NodeCount = static_cast<uint16_t>(tree.nodeCount);
    // The whole tree travels in one packet, so the nodes in this packet equal the total.
    rsp.PackNodes = static_cast<uint16_t>(tree.nodeCount);
    rsp.PackFlag = static_cast<int8_t>(0x81);  // first and last packet
    rsp.DataLen = static_cast<uint16_t>(bytes);
}

// Defined here because the header only forward-declares CldMsg, and unique_ptr needs the complete
// type to delete it.
CDirResponder::~CDirResponder() = default;

int CDirResponder::RequestLength(const char* head) {
    // Each byte passes through uint8_t first; a plain char of 0x80 or more could otherwise be
    // sign-extended and corrupt the higher bytes.
    const uint32_t bodyLen = (static_cast<uint32_t>(static_cast<uint8_t>(head[4])) << 24) |
                             (static_cast<uint32_t>(static_cast<uint8_t>(head[5])) << 16) |
                             (static_cast<uint32_t>(static_cast<uint8_t>(head[6])) << 8) |
                             static_cast<uint32_t>(static_cast<uint8_t>(head[7]));
    // Compared as unsigned, a negative BodyLen becomes at least 0x80000000 and fails the same test
    // as one that is too large. The largest accepted value is 65536 - 26 = 65510, so the sum below
    // cannot overflow an int.
    if (bodyLen > static_cast<uint32_t>(kMaxRequestBytes - kRequestHeadBytes))
        return -1;
    return kRequestHeadBytes + static_cast<int>(bodyLen);
}

bool CDirResponder::DecodeRequest(const char* data, int length, DirRequest* out,
                                  std::string* error) {
    auto message = std::make_unique<CldMsg>();
    memset(message.get(), 0, sizeof(CldMsg));
    QDRDATA host{reinterpret_cast<char*>(message.get()), static_cast<int>(sizeof(CldMsg))};
    // The codec's buffer type holds a non-const pointer, hence the cast; the request is the input
    // side here.
    QDRDATA net{const_cast<char*>(data), length};
    int result = qdr_ntoh(Meta("CldMsg"), &host, &net, 0);
    if (result != 0) {
        *error = std::string("request does not decode: ") + qdr_error_string(result);
        return false;
    }
    // Only Cmd is checked here. A directory message with another MsgID still decodes, and Respond
    // decides whether to answer it.
    if (message->Head.Base.Cmd != QPDU_CMD_Dir) {
        *error = "request is not a directory message (Cmd " +
                 std::to_string(message->Head.Base.Cmd) + ")";
        return false;
    }
    out->msgId = message->Head.Ext.DirHead.MsgID;
    out->seq = message->Head.Ext.DirHead.Seq;
    out->serviceId = message->Head.Base.ServiceId;
    out->version = message->Head.Base.Version;
    return true;
}

bool CDirResponder::Encode(const DirRequest& request, int32_t serviceId, int version,
                           DirAnswer* out, uint32_t msgId) {
    // The header fields are set again on each call because the message is reused and an earlier
    // call may have used another service ID or MsgID. The body stays as the constructor left it.
    CldMsgHead& head = m_message->Head;
    head.Base.Magic = QPDU_MAGIC_DIR;
    head.Base.Cmd = QPDU_CMD_Dir;
    head.Base.HeadLen = QDIR_CS_HEAD_LEN;
    head.Base.ServiceId = serviceId;
    head.Ext.DirHead.MsgID = msgId;
    head.Ext.DirHead.Seq = request.seq;
    head.Ext.DirHead.ErrorCode = 0;
    head.Ext.DirHead.IspCode = static_cast<uint8_t>(m_ispCode);
    head.Ext.DirHead.ProvinceCode = PROVINCE_NONE;
    out->bytes.resize(kAnswerBytes);
    // iBuff goes in as the buffer's capacity and comes back as the encoded length, which the final
    // resize uses to trim the answer.
    QDRDATA net{out->bytes.data(), kAnswerBytes};
    QDRDATA host{reinterpret_cast<char*>(m_message.get()), static_cast<int>(sizeof(CldMsg))};
    if (qdr_hton(Meta("CldMsg"), &net, &host, version) != 0) {
        // A failed encode leaves no bytes, so callers that cut or patch the packet do so only when
        // this method returns true.
        out->bytes.clear();
        return false;
    }
    out->bytes.resize(static_cast<size_t>(net.iBuff));
    return true;
}

DirAnswer CDirResponder::Respond(const DirRequest& request) {
    DirAnswer answer;
    // This test comes before the fault switch, so faults apply to GetDirTree requests alone. The
    // connection stays open, since closeAfter keeps its default.
    if (request.msgId != static_cast<uint32_t>(QDir_MSG_GetDirTree_Req)) {
        answer.description = "unknown message, not answered";
        return answer;
    }
    const std::string tree = std::to_string(m_nodeCount) + " nodes";
    switch (m_fault) {
        case FaultMode::None:
            Encode(request, request.serviceId, 0, &answer);
            answer.description = tree;
            break;
        case FaultMode::Close:
            answer.closeAfter = true;
            break;
        // Nothing is sent and closeAfter stays false, so unlike Close the client is left waiting
        // on an open connection.
        case FaultMode::Silent:
            break;
        case FaultMode::Garbage:
            answer.bytes.assign(kRequestHeadBytes + kGarbageBodyBytes,
                                static_cast<char>(kGarbageByte));
            // Without a true BodyLen the fill would read as 0xA5A5A5A5 and the packet would fail
            // at framing. With 64 there, the 26 + 64 = 90 bytes arrive as one whole packet and
            // fail only at decoding.
            PutBigEndian32(answer.bytes.data() + 4, kGarbageBodyBytes);
            break;
        case FaultMode::WrongService:
            Encode(request, request.serviceId + 1, 0, &answer);
            answer.description = tree + ", service " + std::to_string(request.serviceId + 1);
            break;
        case FaultMode::Version4:
            Encode(request, request.serviceId, 4, &answer);
            answer.description = tree + ", version 4";
            break;
        case FaultMode::ErrorCode: {
            // The body is empty on error: the header alone, BodyLen 0.
            CldMsgHead head{};
            head.Base.Magic = QPDU_MAGIC_DIR;
            head.Base.Version = QDIR_CS_VERSION;  // the header alone carries no indicator
            head.Base.Cmd = QPDU_CMD_Dir;
            head.Base.HeadLen = QDIR_CS_HEAD_LEN;
            head.Base.ServiceId = request.serviceId;
            head.Ext.DirHead.MsgID = QDir_MSG_GetDirTree_Rsp;
            head.Ext.DirHead.Seq = request.seq;
            head.Ext.DirHead.ErrorCode = QDir_UNKNOWN_SERVICEID;
            head.Ext.DirHead.IspCode = static_cast<uint8_t>(m_ispCode);
            // Twice the header's size is only working room; the encoded length trims it below.
            answer.bytes.resize(kRequestHeadBytes * 2);
            QDRDATA net{answer.bytes.data(), static_cast<int>(answer.bytes.size())};
            QDRDATA host{reinterpret_cast<char*>(&head), static_cast<int>(sizeof(head))};
            if (qdr_hton(Meta("CldMsgHead"), &net, &host, 0) == 0) {
                answer.bytes.resize(static_cast<size_t>(net.iBuff));
            } else {
                answer.bytes.clear();
            }
            answer.description = "error code " + std::to_string(QDir_UNKNOWN_SERVICEID);
            break;
        }
        case FaultMode::Half:
            // BodyLen still announces the whole answer, so the client expects more than it gets.
            // An odd size rounds down: 1001 bytes become 500.
            if (Encode(request, request.serviceId, 0, &answer))
                answer.bytes.resize(answer.bytes.size() / 2);
            answer.closeAfter = true;
            break;
        case FaultMode::Oversize:
            if (Encode(request, request.serviceId, 0, &answer)) {
                // Only the header is sent and the connection stays open, so the client has to
                // refuse on BodyLen alone: 26 + 5242855 = 5242881, one byte over its limit.
                answer.bytes.resize(kRequestHeadBytes);
                PutBigEndian32(answer.bytes.data() + 4, static_cast<uint32_t>(kOversizeBodyLen));
            }
            answer.description = "BodyLen " + std::to_string(kOversizeBodyLen);
            break;
        case FaultMode::Header:
            if (Encode(request, request.serviceId, 0, &answer))
                answer.bytes.resize(kHeaderFaultBytes);
            answer.closeAfter = true;
            break;
        case FaultMode::Drip:
            Encode(request, request.serviceId, 0, &answer);
            // The bytes stay complete; the socket loop does the pacing. An answer of 1000 bytes
            // takes about 10 seconds.
            answer.dripMs = kDripIntervalMs;
            answer.description =
                tree + ", one byte every " + std::to_string(kDripIntervalMs) + " ms";
            break;
        case FaultMode::Reset:
            if (Encode(request, request.serviceId, 0, &answer))
                answer.bytes.resize(answer.bytes.size() / 2);
            answer.closeAfter = true;
            // Set together with closeAfter: the connection still ends after the last byte, but by
            // a reset.
            answer.resetAfter = true;
            break;
        case FaultMode::MsgId:
            // The header names the request's own ID; the body is a whole tree.
            Encode(request, request.serviceId, 0, &answer, QDir_MSG_GetDirTree_Req);
            answer.description = tree + ", MsgID " + std::to_string(QDir_MSG_GetDirTree_Req);
            break;
        case FaultMode::Limit:
        case FaultMode::LimitPlus1: {
            // A whole answer, then zeros up to the size, with BodyLen saying so.
            const int size = kClientPacketLimit + (m_fault == FaultMode::LimitPlus1 ? 1 : 0);
            if (Encode(request, request.serviceId, 0, &answer)) {
                answer.bytes.resize(static_cast<size_t>(size), 0);
                // Encode wrote the BodyLen of the unpadded answer, so it is replaced after the
                // resize: 5242880 - 26 = 5242854, or 5242855 for limit+1. DataLen is not changed,
                // so the zeros lie beyond the node data it counts.
                PutBigEndian32(answer.bytes.data() + 4,
                               static_cast<uint32_t>(size - kRequestHeadBytes));
            }
            answer.description = tree + ", packet of " + std::to_string(size) + " bytes";
            break;
        }
    }
    if (m_fault != FaultMode::None) {
        // The size is taken after the switch, so it counts the bytes left after cutting or
        // padding. A log line reads like "fault drip: 1000 bytes (3 nodes, one byte every 10 ms)",
        // or "3 nodes, 1000 bytes" without a fault.
        std::string what = std::string("fault ") + FaultModeName(m_fault) + ": " +
                           std::to_string(answer.bytes.size()) + " bytes";
        // Tested before closeAfter because the reset fault sets both.
        if (answer.resetAfter)
            what += ", then reset";
        else if (answer.closeAfter)
            what += ", then close";
        answer.description =
            answer.description.empty() ? what : what + " (" + answer.description + ")";
    } else {
        answer.description += ", " + std::to_string(answer.bytes.size()) + " bytes";
    }
    return answer;
}

}  // namespace DirServer
