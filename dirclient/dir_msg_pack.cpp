/*
 * Turns a directory request into encoded bytes and received bytes back into checked host
 * structures, using layouts looked up by name in a metadata library. SetMetaLib has to run before
 * Init, and Init before encoding or decoding, because those steps use the layouts Init stored.
 * GetGameDirInfo fills the header in the message host buffer, encodes it into the net buffer and
 * remembers the service ID, which DecodeMessage then expects in the answer. The net buffer is
 * reused, so a later request overwrites the bytes handed out for the earlier one.
 */
#include "dirclient/dir_msg_pack.h"

#include <algorithm>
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

// Layouts found earlier are kept, so after a change of library Init has to run again before they
// match it.
void CDirMsgPack::SetMetaLib(LPQDRMETALIB lib) noexcept {
    m_pMsgLib = lib;
    m_pNodeLib = lib;
}

int CDirMsgPack::Init() {
    m_pMsgMeta = qdr_get_meta_by_name(m_pMsgLib, "CldMsg");
    // Both later lookups depend on CldMsg: without it the node and response layouts are null as
    // well. A missing GetDirTreeRsp alone does not count as a failure below.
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

// The size counts only until an allocation succeeds; later calls return the same block with its
// contents, which were zero at first. A failed allocation leaves the pointer null, so the next
// call tries again.
char* CDirMsgPack::Allocate(std::unique_ptr<char[]>* buffer, int size) {
    if (!*buffer)
        buffer->reset(new (std::nothrow) char[static_cast<size_t>(size)]());
    return buffer->get();
}

char* CDirMsgPack::MessageHostBuffer() {
    return Allocate(&m_pMsgHost, kMsgHostBufferSize);
}

char* CDirMsgPack::NodeHostBuffer() {
    return Allocate(&m_pNodeHost, kNodeHostBufferSize);
}

int CDirMsgPack::MessageVersion() const noexcept {
    int version = qdr_get_meta_current_version(m_pMsgMeta);
    return version > 0 ? version : QDIR_CS_VERSION;
}

int CDirMsgPack::GetGameDirInfo(QDRDATA* out, const DirRequest& request, uint32_t serviceId) {
    if (!out)
        return -1;
    out->pszBuff = nullptr;
    out->iBuff = 0;
    // Set before the checks below, so a request refused there still changes the ID that
    // DecodeMessage compares with.
    m_dwSentServiceId = serviceId;
    char* host = MessageHostBuffer();
    char* net = Allocate(&m_pNetBuffer, kNetBufferSize);
    if (!host || !net) {
        LogError(u"[Dir][CDirMsgPack::GetDirInfo]%s", u"out of memory for the message buffers");
        return -1;
    }
    if (request.dwMsgID != static_cast<uint32_t>(QDir_MSG_GetDirTree_Req)) {
        // Encoding anyway would resend whatever the buffer held before.
        LogError(u"[Dir][CDirMsgPack::GetDirInfo]%s",
                 u"CDirMsgPack::GetGameDirInfo() Invalid param");
        return -1;
    }
    AddMsgHead(host, request.dwMsgID, serviceId);
    QDRDATA netData{net, kNetBufferSize};
    QDRDATA hostData{host, kMsgHostBufferSize};
    int result = QdrEncode(&netData, &hostData);
    // Before encoding, iBuff held the capacity of 5,242,880 bytes; now it is the encoded length.
    // Any nonzero result leaves *out empty.
    if (result == 0) {
        out->pszBuff = net;
        out->iBuff = netData.iBuff;
    }
    return result;
}

void CDirMsgPack::AddMsgHead(char* hostBuffer, uint32_t msgId, uint32_t serviceId) {
    if (!hostBuffer) {
        LogError(u"[Dir][CDirMsgPack::AddMsgHead]pstBuffInfo=invalide pointer");
        return;
    }
    CldMsgHead head;
    // The header is changed in a copy and written back, which needs no alignment of the char
    // buffer and leaves fields not set here as they were.
    memcpy(&head, hostBuffer, sizeof(head));
    head.Base.Magic = QPDU_MAGIC_DIR;
    head.Base.Version = static_cast<uint8_t>(MessageVersion());
    head.Base.Cmd = QPDU_CMD_Dir;
    head.Base.ServiceId = static_cast<int32_t>(serviceId);
    head.Base.HeadLen = kHeadLen;
    head.Base.BodyLen = 0;
    head.Ext.DirHead.MsgID = msgId;
    head.Ext.DirHead.ErrorCode = 0;
    // Incremented first, so a new object's first request carries 1; a number is used up even when
    // encoding then fails.
    head.Ext.DirHead.Seq = static_cast<int32_t>(++m_dwSequence);
    head.Ext.DirHead.IspCode = 0;
    head.Ext.DirHead.ProvinceCode = 0;
    memcpy(hostBuffer, &head, sizeof(head));
}

int CDirMsgPack::QdrEncode(QDRDATA* net, QDRDATA* host) {
    if (!m_pMsgLib)
        return -1;
    LogTrace(u"[Dir][CDirInfo::SendRequestFromList] Print Dir Send:");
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
    // Emptied before decoding, so a failure leaves no pointer from an earlier message behind.
    nodes->pszBuff = nullptr;
    nodes->iBuff = 0;
    return DecodeMessage(host, net, nodes);
}

int CDirMsgPack::DecodeMessage(QDRDATA* host, QDRDATA* net, QDRDATA* nodes) {
    if (!m_pMsgLib || !host || !net || !host->pszBuff || !net->pszBuff) {
        LogError(u"[Dir][CDirMsgPack::QdrDecodeCS] NULL Pointer");
        return -1;
    }
    // On entry iBuff is the room in the host buffer; after decoding it serves as the length to
    // dump, so the capacity is saved first.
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
    if (hostCapacity < static_cast<int>(sizeof(CldMsgHead)))
        return -1;
    CldMsgHead head;
    memcpy(&head, host->pszBuff, sizeof(head));

    const uint32_t received = static_cast<uint32_t>(head.Base.ServiceId);
    if (received == m_dwSentServiceId) {
        LogInfo(u"[Dir][CDirMsgPack::QdrDecodeCS] ServiceID coincides !");
    } else {
        LogError(u"[Dir][CDirMsgPack::QdrDecodeCS] ServiceID Send:%d , Receive:%d",
                 static_cast<int>(m_dwSentServiceId), static_cast<int>(received));
        // A wrong service ID skips the dump, the version check and the node output, but the host
        // keeps the decoded content.
        result = -1;
    }
    auto* message = reinterpret_cast<CldMsg*>(host->pszBuff);
    // Body fields may be touched only when the host buffer holds a whole CldMsg. A smaller one can
    // still pass the checks with 0, but *nodes then stays empty.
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
        // The versions must be equal, not merely compatible: local 5 and received 4 gives -1.
        if (static_cast<int>(head.Base.Version) != local) {
            LogError(u"[Dir][CDirMsgPack::QdrDecodeCS]checking qdr version, c:[%d], s[%d] \n",
                     local, static_cast<int>(head.Base.Version));
            result = -1;
        }
    }
    if (result == 0 && head.Ext.DirHead.ErrorCode != 0) {
        LogError(u"[Dir][CDirMsgPack::QdrDecodeCS]消息头中包含错误代码 dirhead.iErrorcode = %d",
                 static_cast<int>(head.Ext.DirHead.ErrorCode));
        result = -1;
    }
    if (result == 0 && nodes && nodeResponse) {
        if (view.pszBuff) {
            *nodes = view;
        } else {
            GetDirTreeRsp& rsp = message->Body.GetDirTreeRsp;
            nodes->pszBuff = reinterpret_cast<char*>(rsp.NodeData);
            // DataLen came with the message, so it is capped at MAX_NODE_BUF_LEN before the caller
            // uses it to walk the records.
            nodes->iBuff = std::min<int>(rsp.DataLen, MAX_NODE_BUF_LEN);
        }
    }
    return result;
}

int CDirMsgPack::QdrDecodeNODE(QDRDATA* host, QDRDATA* net) {
    if (!host || !net)
        return -1;
    // The result here is 0, not -1, so a loop over records must also test net->iBuff or it would
    // never advance.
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
    // The text form of a full response is large: build it only when a log
    // component takes its lines.
    if (!QvLogLevelWanted(LOG_LEVEL_TRACE))
        return;
    char* text = Allocate(&m_pText, kTextBufferSize);
    if (!text)
        return;
    // The buffer has kTextBufferSize bytes whatever the caller asks for, so a larger request is
    // cut to that.
    const int capacity = std::min(textBufferSize, kTextBufferSize);
    QDRDATA out{text, capacity};
    QDRDATA host{const_cast<char*>(data), length};
    int result = qdr_sprintf(meta, &out, &host, 0);
    if (result < 0) {
        LogTrace(u"[Dir][CDirInfo::OutputQdrData]qdr_sprintf fail, return %d", result);
        return;
    }
    // Keeps the reported length within 0 and capacity - 1 before it bounds the reads below: with a
    // capacity of 100, a reported 150 becomes 99.
    const int textLength = std::max(0, std::min(out.iBuff, capacity - 1));
    LogTrace(u"[Dir][CDirInfo::OutputQdrData]qdr_sprintf result Len : %d", textLength);
    for (int offset = 0; offset < textLength; offset += kLogPieceBytes) {
        // A text of 2,000 bytes gives pieces of 799, 799 and 402. Each is built with an explicit
        // length, since no terminator follows a piece inside the text.
        const int piece = std::min(kLogPieceBytes, textLength - offset);
        std::u16string wide = DirNarrowForLog(std::string(text + offset, piece), CP_ACP);
        LogTrace(u"[Dir][CDirInfo::OutputQdrData] DirProtocol\n%s", wide.c_str());
    }
}

void CDirMsgPack::SetNodeFile(LPCWSTR path) {
    // Cleared first, so a null path leaves an empty one instead of the previous path.
    m_szNodeFile[0] = 0;
    if (path)
        QvCopyTextW(m_szNodeFile, kNodeFileChars, path);
}

}  // namespace Qorva
