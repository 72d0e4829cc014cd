// CDirMsgPack: between the directory exchange and the codec. Builds the
// encoded GetDirTree request (header and sequence number), decodes and checks
// each received message (service ID, version, error code), decodes single
// tree nodes, and dumps encoded and decoded structures to the log in text
// form.
//
// The buffers belong to the object, so two clients do not share them, and
// cost only what messages use: the host buffers are allocated zeroed on
// first use, the message's at the size of its host form (kMsgHostBufferSize
// is the limit), the encoded request's buffer grows to what an encoding
// needs (up to kNetBufferSize), and the text buffer of a dump exists only
// while the dump is written.
// Single-threaded: used on the thread that owns the directory client.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "codec/qdr_net.h"
#include "platform/types.h"
#include "protocol/qdir_cs.h"
#include "runtime/log_help.h"

namespace Qorva {

// One queued request: a message ID followed by bytes that are zero and unused.
struct DirRequest {
    uint32_t dwMsgID = 0;
    uint8_t reserved[1028] = {};
};
static_assert(sizeof(DirRequest) == 1032, "request record layout");

class CDirMsgPack : public TLogHelp<CDirMsgPack> {
public:
    static constexpr int kMsgHostBufferSize = 5242880;  // host form of CldMsg
    static constexpr int kNetBufferSize = 5242880;      // encoded request, at most
    static constexpr int kNetBufferStart = 4096;        // its first size
    static constexpr int kNodeHostBufferSize = 102400;  // host form of one TreeNodeEntry
    static constexpr int kTextBufferSize = 2097152;     // text form for dumps
    static constexpr int kLogPieceBytes = 799;          // text per dump line
    static constexpr int kNodeFileChars = 260;

    CDirMsgPack() = default;
    CDirMsgPack(const CDirMsgPack&) = delete;
    CDirMsgPack& operator=(const CDirMsgPack&) = delete;

    // The compiled "qdir_cs" library for messages and nodes.
    void SetMetaLib(LPQDRMETALIB lib) noexcept;
    // Looks up "CldMsg" and "TreeNodeEntry"; logs the outcome. Always 1.
    int Init();

    // Builds one encoded request for `request` into the object's net buffer;
    // *out receives its pointer and length (26 bytes for GetDirTree). Returns
    // the encoder's result (0, or negative / -1 with *out empty).
    int GetGameDirInfo(QDRDATA* out, const DirRequest& request, uint32_t serviceId);
    // Fills the request header of a host CldMsg; a null buffer is logged.
    void AddMsgHead(char* hostBuffer, uint32_t msgId, uint32_t serviceId);
    // Encodes a host CldMsg; -1 without a library, else the encoder's result.
    int QdrEncode(QDRDATA* net, QDRDATA* host);
    // Decodes one received message into host and checks service ID, version
    // and error code, in that order. 0 or -1.
    int QdrDecodeCS(QDRDATA* host, QDRDATA* net);
    // The same, but the node data of a GetDirTreeRsp (up to 64,000 bytes) is
    // read where it lies, not copied into the host (but for the logged dump,
    // which shows it): on success *nodes receives the encoded TreeNodeEntry
    // records (DataLen bytes), in net (valid while net is) or, where the
    // decoder copied them, in the host's NodeData; {null, 0} for any other
    // message and on failure. The host's NodeData is not to be read.
    int QdrDecodeCS(QDRDATA* host, QDRDATA* net, QDRDATA* nodes);
    // Decodes one TreeNodeEntry; on success net->iBuff is the bytes it used.
    // 0 or -1. Without the node meta nothing is decoded or consumed.
    int QdrDecodeNODE(QDRDATA* host, QDRDATA* net);
    // Writes the text form of a host structure to the log in 799-byte pieces.
    void OutputQdrData(LPQDRMETA meta, const char* data, int length, int textBufferSize);
    // Keeps the configured node file path (at most 259 characters).
    void SetNodeFile(LPCWSTR path);
    void SetReadFromFile(int mode) noexcept { m_nReadFromFile = mode; }

    // The object's buffers; null when they cannot be allocated. The message
    // host buffer holds the host form of any CldMsg (MessageHostBytes(), far
    // below kMsgHostBufferSize); a decode into it that names a larger
    // capacity is held to that size.
    char* MessageHostBuffer();
    char* NodeHostBuffer();
    int MessageHostBytes() const noexcept;

    LPQDRMETA MessageMeta() const noexcept { return m_pMsgMeta; }
    LPQDRMETA NodeMeta() const noexcept { return m_pNodeMeta; }
    uint32_t Sequence() const noexcept { return m_dwSequence; }
    uint32_t SentServiceId() const noexcept { return m_dwSentServiceId; }
    LPCWSTR NodeFile() const noexcept { return m_szNodeFile; }
    int ReadFromFile() const noexcept { return m_nReadFromFile; }

private:
    struct FreeBuffer {
        void operator()(char* block) const noexcept { std::free(block); }
    };
    using Buffer = std::unique_ptr<char, FreeBuffer>;

    // A zeroed block of size bytes, made on first use; null without memory.
    static char* Allocate(Buffer* buffer, int size);
    // Dumps and encodes a host CldMsg into the net buffer, growing it as the
    // encoding needs; the encoded length, or a negative code (logged).
    int EncodeRequest(QDRDATA* host);
    // host, its length cut to the message host buffer when it is that buffer.
    QDRDATA WithinOwnBuffer(const QDRDATA& host) const noexcept;
    int MessageVersion() const noexcept;
    int DecodeMessage(QDRDATA* host, QDRDATA* net, QDRDATA* nodes);

    LPQDRMETALIB m_pMsgLib = nullptr;
    LPQDRMETA m_pMsgMeta = nullptr;
    LPQDRMETALIB m_pNodeLib = nullptr;
    LPQDRMETA m_pNodeMeta = nullptr;
    LPQDRMETA m_pRspMeta = nullptr;  // "GetDirTreeRsp", whose NodeData is read in place
    int m_nNodeDataEntry = -1;
    uint32_t m_dwSequence = 0;
    WCHAR m_szNodeFile[kNodeFileChars] = {};
    int m_nReadFromFile = 0;
    uint32_t m_dwSentServiceId = 0;

    Buffer m_pMsgHost;
    int m_nMsgHostSize = 0;  // bytes of m_pMsgHost
    Buffer m_pNetBuffer;
    int m_nNetSize = 0;  // bytes of m_pNetBuffer
    Buffer m_pNodeHost;
};

}  // namespace Qorva
