/*
 * Turns a queued request into encoded bytes, and a received packet into a checked host structure,
 * through metas looked up by name in the codec library. SetMetaLib has to come before Init, which
 * resolves the metas the later calls hand to the codec. GetGameDirInfo records the service ID it
 * sends and DecodeMessage compares each answer with it, so the latest request decides which
 * answers pass. Host and net buffers are reused from call to call, so a result that points into
 * them lasts only until the next use.
 */
#include "dirclient/dir_msg_pack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dirclient/dir_log_text.h"
#include "platform/codepage.h"
#include "platform/wstring.h"

namespace Qorva {

namespace {

constexpr uint8_t kHeadLen = QDIR_CS_HEAD_LEN;

// The codec's texts are UTF-8.
std::u16string QdrErrorText(int code) {
    const char* text = qdr_error_string(code);
    return QvFromUtf8Lossy(text ? text : "");
}

}  // namespace

// Replaces only the library pointers. Metas found in an earlier library stay in use until Init
// runs again.
void CDirMsgPack::SetMetaLib(LPQDRMETALIB lib) noexcept {
    m_pMsgLib = lib;
    m_pNodeLib = lib;
}

// The lookups hang on "CldMsg": without it the other two metas stay null, so node decoding is off
// as well. As the result is 1 either way, a caller learns of a failure only from the log or from
// MessageMeta() and NodeMeta().
int CDirMsgPack::Init() {
    m_pMsgMeta = qdr_get_meta_by_name(m_pMsgLib, "CldMsg");
    m_pNodeMeta = m_pMsgMeta ? qdr_get_meta_by_name(m_pNodeLib, "TreeNodeEntry") : nullptr;
    m_pRspMeta = m_pMsgMeta ? qdr_get_meta_by_name(m_pMsgLib, "GetDirTreeRsp") : nullptr;
    m_nNodeDataEntry = qdr_get_entry_index(m_pRspMeta, "NodeData");
    if (m_pMsgMeta && m_pNodeMeta) {
        LogInfo(u"[Dir][CDirMsgPack::Init] succeeded in   CDirMsgPack::Initialize! ");
    } else {
        LogError(u"[Dir][CDirMsgPack::Init]failed in   CDirMsgPack::Initialize! ");
    }
    return 1;
}

// The size counts only for the call that allocates; later calls return the same block whatever
// they ask for. After a failed allocation the pointer is still empty, so the next call tries
// again.
char* CDirMsgPack::Allocate(Buffer* buffer, int size) {
    if (!*buffer)
        buffer->reset(static_cast<char*>(std::calloc(static_cast<size_t>(size), 1)));
    return buffer->get();
}

// Takes the larger of the meta's size and the struct's, because the codec writes the block by the
// meta while the code here reads it as a CldMsg.
int CDirMsgPack::MessageHostBytes() const noexcept {
    const size_t meta = qdr_get_meta_size(m_pMsgMeta);
    const size_t bytes = std::max(meta, sizeof(CldMsg));
    return bytes < static_cast<size_t>(kMsgHostBufferSize) ? static_cast<int>(bytes)
                                                           : kMsgHostBufferSize;
}

char* CDirMsgPack::MessageHostBuffer() {
    // The size is fixed together with the block. WithinOwnBuffer and OutputQdrData rely on
    // m_nMsgHostSize being the allocated length, so it must not be recomputed while the block
    // lives.
    if (!m_pMsgHost)
        m_nMsgHostSize = MessageHostBytes();
    return Allocate(&m_pMsgHost, m_nMsgHostSize);
}

// A caller may pass the message host buffer with kMsgHostBufferSize (5,242,880) as its length and
// gets m_nMsgHostSize back. For a foreign buffer the length is taken as given. The null test keeps
// a null pointer from matching a buffer not yet allocated.
QDRDATA CDirMsgPack::WithinOwnBuffer(const QDRDATA& host) const noexcept {
    QDRDATA clamped = host;
    if (host.pszBuff && host.pszBuff == m_pMsgHost.get() && host.iBuff > m_nMsgHostSize)
        clamped.iBuff = m_nMsgHostSize;
    return clamped;
}

char* CDirMsgPack::NodeHostBuffer() {
    return Allocate(&m_pNodeHost, kNodeHostBufferSize);
}

int CDirMsgPack::EncodeRequest(QDRDATA* host) {
    LogTrace(u"[Dir][CDirInfo::SendRequestFromList] Print Dir Send:");
    OutputQdrData(m_pMsgMeta, host->pszBuff, host->iBuff, kTextBufferSize);
    const int version = qdr_get_meta_current_version(m_pMsgMeta);
    // The net buffer grows to what the encoding needs, up to its limit.
    int size = std::max(m_nNetSize, kNetBufferStart);
    // With no space the size goes 4096, 16384, 65536 and so on to 4194304, then to the limit of
    // 5242880. At the limit the same error falls through to the failure branch, which ends the
    // loop.
    for (;;) {
        if (size > m_nNetSize) {
            // The new block is obtained before the old one is released, so a failure leaves buffer
            // and size matching. Nothing is copied over, since each attempt encodes from the
            // start.
            char* grown = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
            if (!grown) {
                LogError(u"[Dir][CDirMsgPack::GetDirInfo]%s",
                         u"out of memory for the message buffers");
                return -1;
            }
            m_pNetBuffer.reset(grown);
            m_nNetSize = size;
        }
        // Both descriptors are made anew for each attempt, so lengths changed by a failed call do
        // not reach the next one. The caller's *host is updated only on success.
        QDRDATA net{m_pNetBuffer.get(), m_nNetSize};
        QDRDATA source = *host;
        int result = qdr_hton(m_pMsgMeta, &net, &source, version);
        if (result == QDR_ERROR_NO_NETBUFF_SPACE && m_nNetSize < kNetBufferSize) {
            size = std::min(kNetBufferSize, m_nNetSize * 4);
            continue;
        }
        if (result < 0) {
            std::u16string text = QdrErrorText(result);
            LogError(u"[Dir][CDirMsgPack::QdrEncode]qdr_load_metalib failed for [%s]. \n",
                     text.c_str());
            return result;
        }
        *host = source;
        return net.iBuff;
    }
}

// Gives the version written into the head, with QDIR_CS_VERSION standing in when the meta reports
// none above 0. The encoder itself is given the meta's own number.
int CDirMsgPack::MessageVersion() const noexcept {
    int version = qdr_get_meta_current_version(m_pMsgMeta);
    return version > 0 ? version : QDIR_CS_VERSION;
}

int CDirMsgPack::GetGameDirInfo(QDRDATA* out, const DirRequest& request, uint32_t serviceId) {
    if (!out)
        return -1;
    out->pszBuff = nullptr;
    out->iBuff = 0;
    // Recorded before anything can fail, so later answers are compared with the ID of the latest
    // attempt, even one that was never encoded.
    m_dwSentServiceId = serviceId;
    char* host = MessageHostBuffer();
    if (!host) {
        LogError(u"[Dir][CDirMsgPack::GetDirInfo]%s", u"out of memory for the message buffers");
        return -1;
    }
    if (request.dwMsgID != static_cast<uint32_t>(QDir_MSG_GetDirTree_Req)) {
        // Encoding anyway would resend whatever the buffer held before.
        LogError(u"[Dir][CDirMsgPack::GetDirInfo]%s",
                 u"CDirMsgPack::GetGameDirInfo() Invalid param");
        return -1;
    }
    // Runs before the library test, so a call without a library still uses up a sequence number.
    AddMsgHead(host, request.dwMsgID, serviceId);
    if (!m_pMsgLib)
        return -1;
    QDRDATA hostData{host, m_nMsgHostSize};
    const int encoded = EncodeRequest(&hostData);
    if (encoded < 0)
        return encoded;
    // Points into the object's net buffer: the bytes must be sent or copied before the next
    // request is built, which overwrites or frees them.
    out->pszBuff = m_pNetBuffer.get();
    out->iBuff = encoded;
    return 0;
}

void CDirMsgPack::AddMsgHead(char* hostBuffer, uint32_t msgId, uint32_t serviceId) {
    if (!hostBuffer) {
        LogError(u"[Dir][CDirMsgPack::AddMsgHead]pstBuffInfo=invalide pointer");
        return;
    }
    CldMsgHead head;
    // Copied out and back because a char buffer promises no alignment for the struct. A field not
    // assigned below keeps what the buffer held.
    memcpy(&head, hostBuffer, sizeof(head));
    head.Base.Magic = QPDU_MAGIC_DIR;
    head.Base.Version = static_cast<uint8_t>(MessageVersion());
    head.Base.Cmd = QPDU_CMD_Dir;
    head.Base.ServiceId = static_cast<int32_t>(serviceId);
    head.Base.HeadLen = kHeadLen;
    head.Base.BodyLen = 0;
    head.Ext.DirHead.MsgID = msgId;
    head.Ext.DirHead.ErrorCode = 0;
    // Incremented first, so the first request carries 1. The counter is unsigned and wraps to 0
    // after 4294967295.
    head.Ext.DirHead.Seq = static_cast<int32_t>(++m_dwSequence);
    head.Ext.DirHead.IspCode = 0;
    head.Ext.DirHead.ProvinceCode = 0;
    memcpy(hostBuffer, &head, sizeof(head));
}

// Encodes into the caller's net buffer, which is not grown as in EncodeRequest: an encoding that
// does not fit comes back as the codec's negative code.
int CDirMsgPack::QdrEncode(QDRDATA* net, QDRDATA* host) {
    if (!m_pMsgLib)
        return -1;
    LogTrace(u"[Dir][CDirInfo::SendRequestFromList] Print Dir Send:");
    if (host)
        *host = WithinOwnBuffer(*host);
    if (host)
        OutputQdrData(m_pMsgMeta, host->pszBuff, host->iBuff, kTextBufferSize);
    int result = qdr_hton(m_pMsgMeta, net, host, qdr_get_meta_current_version(m_pMsgMeta));
    if (result < 0) {
        std::u16string text = QdrErrorText(result);
        LogError(u"[Dir][CDirMsgPack::QdrEncode]qdr_load_metalib failed for [%s]. \n",
                 text.c_str());
    }
    return result;
}

int CDirMsgPack::QdrDecodeCS(QDRDATA* host, QDRDATA* net) {
    return DecodeMessage(host, net, nullptr);
}

int CDirMsgPack::QdrDecodeCS(QDRDATA* host, QDRDATA* net, QDRDATA* nodes) {
    if (!nodes)
        return DecodeMessage(host, net, nullptr);
    nodes->pszBuff = nullptr;
    nodes->iBuff = 0;
    return DecodeMessage(host, net, nodes);
}

// Serves both overloads; `nodes` decides whether node data may stay in the packet. After decoding,
// the first failed check sets result to -1 and the later ones are skipped. The host keeps the
// decoded content even then, so callers must go by the result.
int CDirMsgPack::DecodeMessage(QDRDATA* host, QDRDATA* net, QDRDATA* nodes) {
    if (!m_pMsgLib || !host || !net || !host->pszBuff || !net->pszBuff) {
        LogError(u"[Dir][CDirMsgPack::QdrDecodeCS] NULL Pointer");
        return -1;
    }
    *host = WithinOwnBuffer(*host);
    // Saved before decoding because the codec gets host by pointer and can change iBuff, while the
    // size tests below need the room the block really has.
    const int hostCapacity = host->iBuff;
    // The head's union is decoded only for the directory command; clear it so
    // another command never passes the previous message's selector and error
    // code on to the checks and to the body.
    if (hostCapacity >= static_cast<int>(sizeof(CldMsgHead)))
        memset(host->pszBuff, 0, sizeof(CldMsgHead));
    int result = 0;
    // Node data read where it lies spares copying up to 64,000 bytes into
    // the host buffer; only a dump of the host form needs them there.
    QDRDATA view{nullptr, 0};
    const int version = qdr_get_meta_current_version(m_pMsgMeta);
    int decoded =
        nodes ? qdr_ntoh_view(m_pMsgMeta, host, net, version, m_pRspMeta, m_nNodeDataEntry, &view)
              : qdr_ntoh(m_pMsgMeta, host, net, version);
    if (decoded < 0) {
        std::u16string text = QdrErrorText(decoded);
        LogError(u"[Dir][CDirMsgPack::QdrDecodeCS]qdr_load_metalib failed for [%s]. \n",
                 text.c_str());
        return -1;
    }
    // A host shorter than the head cannot be read as one, so the call fails even when the codec
    // succeeded.
    if (hostCapacity < static_cast<int>(sizeof(CldMsgHead)))
        return -1;
    CldMsgHead head;
    memcpy(&head, host->pszBuff, sizeof(head));

    // The head carries the ID as signed. Compared as unsigned, an ID of 0xFFFFFFFF, sent as -1,
    // still matches.
    const uint32_t received = static_cast<uint32_t>(head.Base.ServiceId);
    if (received == m_dwSentServiceId) {
        LogInfo(u"[Dir][CDirMsgPack::QdrDecodeCS] ServiceID coincides !");
    } else {
        LogError(u"[Dir][CDirMsgPack::QdrDecodeCS] ServiceID Send:%d , Receive:%d",
                 static_cast<int>(m_dwSentServiceId), static_cast<int>(received));
        result = -1;
    }
    auto* message = reinterpret_cast<CldMsg*>(host->pszBuff);
    // NodeData may be touched only when the host has room for a whole CldMsg and the message ID
    // says the body is a GetDirTreeRsp.
    const bool nodeResponse =
        hostCapacity >= static_cast<int>(sizeof(CldMsg)) &&
        head.Ext.DirHead.MsgID == static_cast<uint32_t>(QDir_MSG_GetDirTree_Rsp);
    if (result == 0) {
        LogTrace(u"[Dir][CDirInfo::OnDataArrive] Print Dir Receive:");
        if (view.pszBuff && nodeResponse && QvLogLevelWanted(LOG_LEVEL_TRACE)) {
            memcpy(message->Body.GetDirTreeRsp.NodeData, view.pszBuff,
                   static_cast<size_t>(view.iBuff));
        }
        OutputQdrData(m_pMsgMeta, host->pszBuff, host->iBuff, kTextBufferSize);
        const int local = qdr_get_meta_current_version(m_pMsgMeta);
        // Only equality passes: an older and a newer sender are both refused.
        if (static_cast<int>(head.Base.Version) != local) {
            LogError(u"[Dir][CDirMsgPack::QdrDecodeCS]checking qdr version, c:[%d], s[%d] \n",
                     local, static_cast<int>(head.Base.Version));
            result = -1;
        }
    }
    // Tested last, so the server's code is reported only for a message whose ID and version
    // matched. The code goes to the log; the caller sees just -1.
    if (result == 0 && head.Ext.DirHead.ErrorCode != 0) {
        LogError(u"[Dir][CDirMsgPack::QdrDecodeCS]消息头中包含错误代码 dirhead.iErrorcode = %d",
                 static_cast<int>(head.Ext.DirHead.ErrorCode));
        result = -1;
    }
    if (result == 0 && nodes && nodeResponse) {
        if (view.pszBuff) {
            *nodes = view;
        } else {
            // The decoder copied the records, so they are handed out from the host. DataLen comes
            // from the message, and a value above MAX_NODE_BUF_LEN is cut to it.
            GetDirTreeRsp& rsp = message->Body.GetDirTreeRsp;
            nodes->pszBuff = reinterpret_cast<char*>(rsp.NodeData);
            nodes->iBuff = std::min<int>(rsp.DataLen, MAX_NODE_BUF_LEN);
        }
    }
    return result;
}

// Decodes the record at the front of net, and net->iBuff then tells the caller how far to advance.
// A missing meta also returns 0, so a loop over records must stop on zero consumed bytes or it
// would never end.
int CDirMsgPack::QdrDecodeNODE(QDRDATA* host, QDRDATA* net) {
    if (!host || !net)
        return -1;
    if (!m_pNodeMeta) {
        // Nothing decoded, so nothing consumed: the caller stops here.
        host->iBuff = 0;
        net->iBuff = 0;
        return 0;
    }
    int result = qdr_ntoh(m_pNodeMeta, host, net, qdr_get_meta_current_version(m_pNodeMeta));
    if (result < 0) {
        std::u16string text = QdrErrorText(result);
        LogError(u"[Dir][CDirMsgPack::QdrDecodeNODE]qdr_load_metalib failed for [%s]. \n",
                 text.c_str());
        return -1;
    }
    return 0;
}

void CDirMsgPack::OutputQdrData(LPQDRMETA meta, const char* data, int length, int textBufferSize) {
    if (!meta || !data || length <= 0 || textBufferSize <= 0)
        return;
    if (data == m_pMsgHost.get() && length > m_nMsgHostSize)
        length = m_nMsgHostSize;
    // The text form of a full response is large: build it only when a log
    // component takes its lines.
    if (!QvLogLevelWanted(LOG_LEVEL_TRACE))
        return;
    // Held only while this dump is written.
    Buffer buffer(static_cast<char*>(std::malloc(static_cast<size_t>(kTextBufferSize))));
    char* text = buffer.get();
    if (!text)
        return;
    const int capacity = std::min(textBufferSize, kTextBufferSize);
    QDRDATA out{text, capacity};
    QDRDATA host{const_cast<char*>(data), length};
    int result = qdr_sprintf(meta, &out, &host, 0);
    if (result < 0) {
        LogTrace(u"[Dir][CDirInfo::OutputQdrData]qdr_sprintf fail, return %d", result);
        return;
    }
    // Bounds the length the codec reports to 0 through capacity - 1, so the pieces below stay
    // inside the text buffer.
    const int textLength = std::max(0, std::min(out.iBuff, capacity - 1));
    LogTrace(u"[Dir][CDirInfo::OutputQdrData]qdr_sprintf result Len : %d", textLength);
    // A text of 2000 bytes gives pieces of 799, 799 and 402. A cut can fall inside a multibyte
    // character, which DirNarrowForLog tolerates.
    for (int offset = 0; offset < textLength; offset += kLogPieceBytes) {
        const int piece = std::min(kLogPieceBytes, textLength - offset);
        std::u16string wide = DirNarrowForLog(std::string(text + offset, piece), CP_ACP);
        LogTrace(u"[Dir][CDirInfo::OutputQdrData] DirProtocol\n%s", wide.c_str());
    }
}

// Cleared first, so a null path leaves an empty one instead of the previous path.
void CDirMsgPack::SetNodeFile(LPCWSTR path) {
    m_szNodeFile[0] = 0;
    if (path)
        QvCopyTextW(m_szNodeFile, kNodeFileChars, path);
}

}  // namespace Qorva
