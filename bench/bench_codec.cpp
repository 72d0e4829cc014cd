// bench_codec: decoding and encoding a full GetDirTree response (64000 bytes
// of node data, about 250 leaves with realistic names and URLs) with the
// metadata-driven codec, against a hand-written decoder of the same layout
// and against protobuf parsing the same content, all in one run.
// Prints "name value unit" lines.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/qdr_net.h"
#include "protocol/qdir_cs.h"
#include "qdir_tree.pb.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ends the process with status 1, so a failed encode, decode or cross-check leaves no timing
// figures behind. It is marked noreturn, so callers need no code path after it.
[[noreturn]] void Die(const char* what) {
    fprintf(stderr, "bench_codec: %s: %s\n", what, qdr_get_error_detail());
    exit(1);
}

// ---- The hand-written decoder: the same layout and the same checks ----------

struct Reader {
    // The next unread byte. It moves only after Need has granted the bytes, so it never passes
    // end.
    const uint8_t* p;
    const uint8_t* end;
    // Latches failure: once false, nothing sets it back to true. Callers can therefore read a
    // whole run of fields and test it once afterwards.
    bool ok = true;

    bool Need(size_t n) {
        // Compares the bytes left with n instead of computing p + n, which for a huge length from
        // the input would point outside the buffer.
        if (static_cast<size_t>(end - p) < n) {
            ok = false;
        }
        // Returns ok, not the result of this one comparison, so after an earlier failure every
        // later read is refused too, even if enough bytes remain.
        return ok;
    }
    uint8_t U8() {
        if (!Need(1)) {
            return 0;
        }
        return *p++;
    }
    uint16_t U16() {
        if (!Need(2)) {
            return 0;
        }
        // The wire is big-endian, so the first byte is the high one: bytes 0x17 0x71 give 0x1771,
        // which is 6001.
        uint16_t v = static_cast<uint16_t>(p[0] << 8 | p[1]);
        p += 2;
        return v;
    }
    uint32_t U32() {
        if (!Need(4)) {
            return 0;
        }
        uint32_t v;
        // Copied rather than read through a cast pointer because p may be unaligned after strings
        // of odd length. The swap below turns big-endian into the order of a little-endian host.
        memcpy(&v, p, 4);
        p += 4;
        return __builtin_bswap32(v);
    }
    void Str(char* dst, uint32_t cap) {
        uint32_t len = U32();
        // The length counts the terminating zero, so an empty string has length 1 and "ab" is sent
        // as length 3 followed by 'a', 'b', 0. Need(len) has to come before p[len - 1] is looked
        // at, and len > cap before the copy. On failure dst is left as it was.
        if (!ok || len < 1 || !Need(len) || len > cap || p[len - 1] != 0) {
            ok = false;
            return;
        }
        memcpy(dst, p, len);
        p += len;
    }
    void Bytes(void* dst, size_t n) {
        if (!Need(n)) {
            return;
        }
        memcpy(dst, p, n);
        p += n;
    }
};

// Reads a 16-bit length and then that many raw bytes. Unlike Str there is no terminator, so BufLen
// is the only record of where the data ends.
void HandDynamic(Reader& r, AppDynamicAttr& a) {
    a.BufLen = r.U16();
    // Bytes checks only how much input is left and knows nothing of the destination, so the limit
    // on Buf has to be enforced before it is called.
    if (a.BufLen > MAX_APPATTR_LEN) {
        r.ok = false;
        return;
    }
    r.Bytes(a.Buf, a.BufLen);
}

// Decodes one node from the front of data and reports through used how far it got, which is how
// the caller finds the next node. The reads must stay in wire order, since nothing in the data
// names the fields. A type that is neither category nor leaf consumes its two bytes and still
// counts as success.
bool HandDecodeNode(const uint8_t* data, size_t len, TreeNodeEntry* n, size_t* used) {
    Reader r{data, data + len};
    n->NodeType = r.U16();
    if (n->NodeType == ChildType_Category) {
        CategoryEntry& c = n->NodeData.Category;
        c.CategoryID = r.U32();
        c.ParentID = r.U32();
        c.Flag = r.U32();
        r.Str(c.StaticInfo.Name, sizeof(c.StaticInfo.Name));
        c.StaticInfo.CltAttr = static_cast<int32_t>(r.U32());
        c.StaticInfo.CltAttr1 = static_cast<int32_t>(r.U32());
        r.Str(c.StaticInfo.AppAttr.Buf, sizeof(c.StaticInfo.AppAttr.Buf));
        c.DynamicInfo.Status = static_cast<char>(r.U8());
        HandDynamic(r, c.DynamicInfo.AppAttr);
    } else if (n->NodeType == ChildType_Leaf) {
        LeafEntry& l = n->NodeData.Leaf;
        l.LeafID = r.U32();
        l.ParentID = r.U32();
        l.Flag = r.U32();
        r.Str(l.StaticInfo.Name, sizeof(l.StaticInfo.Name));
        l.StaticInfo.BitmapMask = r.U32();
        r.Str(l.StaticInfo.VirConnUrl, sizeof(l.StaticInfo.VirConnUrl));
        r.Str(l.StaticInfo.CurVersion, sizeof(l.StaticInfo.CurVersion));
        l.StaticInfo.CltAttr = static_cast<int32_t>(r.U32());
        l.StaticInfo.CltAttr1 = static_cast<int32_t>(r.U32());
        r.Str(l.StaticInfo.AppAttr.Buf, sizeof(l.StaticInfo.AppAttr.Buf));
        l.DynamicInfo.Status = static_cast<char>(r.U8());
        r.Str(l.DynamicInfo.ConnectUrl, sizeof(l.DynamicInfo.ConnectUrl));
        HandDynamic(r, l.DynamicInfo.AppAttr);
    }
    *used = static_cast<size_t>(r.p - data);
    // The single check for the whole node: a read that failed above left ok false, and the reads
    // after it returned zero or did nothing.
    return r.ok;
}

// Decodes the header, jumps to the body by HeadLen, decodes the body and then checks it against
// BodyLen. On success used is HeadLen + BodyLen, so body bytes beyond the known fields still
// belong to the message.
bool HandDecodeMsg(const uint8_t* data, size_t len, CldMsg* m, size_t* used) {
    Reader r{data, data + len};
    QPDUBase& b = m->Head.Base;
    b.Magic = r.U8();
    b.Version = r.U8();
    // Versions 0 to 5 pass. A version missing from a short input reads as 0 and passes here, but
    // the r.ok test after the header rejects it.
    if (b.Version > 5) {
        return false;
    }
    b.Cmd = r.U8();
    b.HeadLen = r.U8();
    b.BodyLen = static_cast<int32_t>(r.U32());
    b.ServiceId = static_cast<int32_t>(r.U32());
    if (b.Cmd == QPDU_CMD_Dir) {
        DirMsgHead& d = m->Head.Ext.DirHead;
        d.MsgID = r.U32();
        d.Seq = static_cast<int32_t>(r.U32());
        d.ErrorCode = static_cast<int32_t>(r.U32());
        d.IspCode = r.U8();
        d.ProvinceCode = r.U8();
    }
    // HeadLen may exceed the bytes read so far but not fall short of them or run past the input. A
    // Dir header takes 12 base and 14 extension bytes, so 26 is the least accepted; 30 would skip
    // four more.
    if (!r.ok || b.HeadLen < r.p - data || b.HeadLen > len) {
        return false;
    }
    r.p = data + b.HeadLen;
    const uint8_t* body = r.p;
    if (m->Head.Ext.DirHead.MsgID == QDir_MSG_GetDirTree_Rsp) {
        GetDirTreeRsp& g = m->Body.GetDirTreeRsp;
        g.NodeCount = r.U16();
        g.PackFlag = static_cast<int8_t>(r.U8());
        g.PackNodes = r.U16();
        g.DataLen = r.U16();
        // Has to come before the copy into NodeData, because Bytes guards only the source side.
        if (g.DataLen > MAX_NODE_BUF_LEN) {
            return false;
        }
        r.Bytes(g.NodeData, g.DataLen);
    }
    // BodyLen must be non-negative, fit in what follows the header, and cover everything just
    // read. The fixed fields take 7 bytes, so a DataLen of 64000 needs a BodyLen of at least
    // 64007.
    if (!r.ok || b.BodyLen < 0 || static_cast<size_t>(b.BodyLen) > len - (body - data) ||
        body + b.BodyLen < r.p) {
        return false;
    }
    *used = static_cast<size_t>(body + b.BodyLen - data);
    return true;
}

// ---- The response used by every decoder ----------------------------------

const char* const kRegions[] = {"电信一区", "电信二区", "网通一区", "网通二区", "教育网专区",
                                "华东大区", "华南大区", "华北大区", "西南大区", "东北大区"};

// Every value is derived from i, so each run of the benchmark builds the same leaves. Clearing the
// entry first leaves zeros behind each string's terminator and in the unused part of the dynamic
// buffer.
void MakeLeaf(TreeNodeEntry* n, int i, uint32_t parent) {
    memset(n, 0, sizeof(*n));
    n->NodeType = ChildType_Leaf;
    LeafEntry& l = n->NodeData.Leaf;
    l.LeafID = 0x0A010000u + static_cast<uint32_t>(i);
    l.ParentID = parent;
    l.Flag = (i % 17 == 0) ? Flag_Unavailable : 0;
    snprintf(l.StaticInfo.Name, sizeof(l.StaticInfo.Name), "%s - 服务器%d", kRegions[i % 10],
             i + 1);
    l.StaticInfo.BitmapMask = (i % 5 == 0) ? 0x3u : 0u;
    snprintf(l.StaticInfo.VirConnUrl, sizeof(l.StaticInfo.VirConnUrl),
             "tcp://gs%03d.zone%d.game.example.net:%d", i + 1, i % 10, 18000 + i % 7);
    snprintf(l.StaticInfo.CurVersion, sizeof(l.StaticInfo.CurVersion), "3.2.%d", 1000 + i % 40);
    l.StaticInfo.CltAttr = 0x200000 | (i & 0x3F);
    l.StaticInfo.CltAttr1 = i * 3;
    // The quotient and remainder keep the last two numbers in range while differing for each i:
    // 252 gives 10.1.1.3.
    snprintf(l.StaticInfo.AppAttr.Buf, sizeof(l.StaticInfo.AppAttr.Buf), "-c:10.1.%d.%d;-gray:0;",
             i / 250, i % 250 + 1);
    l.DynamicInfo.Status = static_cast<char>(i % 4);
    snprintf(l.DynamicInfo.ConnectUrl, sizeof(l.DynamicInfo.ConnectUrl),
             "61.152.%d.%d:%d,61.153.%d.%d:%d", i % 200, i % 250 + 1, 18000 + i % 7, i % 200,
             i % 250 + 2, 18000 + i % 7);
    l.DynamicInfo.AppAttr.BufLen = 48;
    for (int k = 0; k < 48; ++k) {
        // The sum is narrowed to a signed byte, so the pattern runs into negative values: i = 100
        // and k = 30 give 130, stored as -126.
        l.DynamicInfo.AppAttr.Buf[k] = static_cast<int8_t>(i + k);
    }
}

// Fields not set here, such as Flag, CltAttr and the whole dynamic part, stay zero, so the dynamic
// attribute is encoded with length 0. Names repeat after ten categories.
void MakeCategory(TreeNodeEntry* n, int i) {
    memset(n, 0, sizeof(*n));
    n->NodeType = ChildType_Category;
    CategoryEntry& c = n->NodeData.Category;
    c.CategoryID = 0x01000000u + static_cast<uint32_t>(i);
    c.ParentID = 0;
    snprintf(c.StaticInfo.Name, sizeof(c.StaticInfo.Name), "%s", kRegions[i % 10]);
    snprintf(c.StaticInfo.AppAttr.Buf, sizeof(c.StaticInfo.AppAttr.Buf),
             "-v:3.2;-t:欢迎来到%s;-i:icon%d;", kRegions[i % 10], i);
}

struct Workload {
    std::vector<uint8_t> wire;  // the whole encoded message
    // Host forms in the order of the encoded nodes. They are kept because ToProto and the encoding
    // benchmark both start from them.
    std::vector<std::unique_ptr<TreeNodeEntry>> nodes;
    int nodeCount = 0;
};

// Encodes nodes one at a time and packs them back to back into the response, then encodes the
// message around them. The loop is bounded by size, not count: the first node that no longer fits
// is dropped and ends it.
Workload Build(LPQDRMETA msgMeta, LPQDRMETA nodeMeta) {
    Workload w;
    auto msg = std::make_unique<CldMsg>();
    memset(msg.get(), 0, sizeof(CldMsg));
    GetDirTreeRsp& rsp = msg->Body.GetDirTreeRsp;
    std::vector<uint8_t> buf(8192);
    size_t used = 0;
    for (int i = 0;; ++i) {
        auto n = std::make_unique<TreeNodeEntry>();
        // One category is followed by 25 leaves. Index 26 makes category 1 with ID 0x01000001, and
        // leaves 27 to 51 compute the same value as their parent because 27 / 26 is also 1.
        if (i % 26 == 0) {
            MakeCategory(n.get(), i / 26);
        } else {
            MakeLeaf(n.get(), i, 0x01000000u + static_cast<uint32_t>(i / 26));
        }
        // iBuff goes in as the capacity of the buffer and is read back as the encoded length, so
        // the descriptor has to be built afresh for each node.
        QDRDATA net{reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size())};
        QDRDATA host{reinterpret_cast<char*>(n.get()), sizeof(TreeNodeEntry)};
        if (qdr_hton(nodeMeta, &net, &host, 0) != 0) {
            Die("encoding a node");
        }
        // Tested before the copy, so NodeData is never overrun and ends on a whole node.
        if (used + static_cast<size_t>(net.iBuff) > MAX_NODE_BUF_LEN) {
            break;
        }
        memcpy(rsp.NodeData + used, buf.data(), static_cast<size_t>(net.iBuff));
        used += static_cast<size_t>(net.iBuff);
        w.nodes.push_back(std::move(n));
    }
    w.nodeCount = static_cast<int>(w.nodes.size());
    QPDUBase& b = msg->Head.Base;
    b.Magic = QPDU_MAGIC_DIR;
    b.Cmd = QPDU_CMD_Dir;
    b.HeadLen = QDIR_CS_HEAD_LEN;
    b.ServiceId = 1;
    msg->Head.Ext.DirHead.MsgID = QDir_MSG_GetDirTree_Rsp;
    msg->Head.Ext.DirHead.Seq = 1;
    rsp.NodeCount = static_cast<uint16_t>(w.nodeCount);
    // 0x81 as a signed byte is -127, the value the protobuf message is given for the same field.
    rsp.PackFlag = static_cast<int8_t>(0x81);
    rsp.PackNodes = static_cast<uint16_t>(w.nodeCount);
    rsp.DataLen = static_cast<uint16_t>(used);
    // Sized generously for encoding, then cut to the length the encoder reports, so that
    // wire.size() is the true message size used in the figures.
    w.wire.resize(sizeof(CldMsg) + 64);
    QDRDATA net{reinterpret_cast<char*>(w.wire.data()), static_cast<int>(w.wire.size())};
    QDRDATA host{reinterpret_cast<char*>(msg.get()), sizeof(CldMsg)};
    if (qdr_hton(msgMeta, &net, &host, 0) != 0) {
        Die("encoding the message");
    }
    w.wire.resize(static_cast<size_t>(net.iBuff));
    return w;
}

// Which of the two sub-messages is filled stands for NodeType; the type is not stored separately.
void ToProto(const TreeNodeEntry& n, qdirbench::TreeNodeEntry* p) {
    if (n.NodeType == ChildType_Category) {
        const CategoryEntry& c = n.NodeData.Category;
        qdirbench::CategoryEntry* q = p->mutable_category();
        q->set_categoryid(c.CategoryID);
        q->set_parentid(c.ParentID);
        q->set_flag(c.Flag);
        q->set_name(c.StaticInfo.Name);
        q->set_cltattr(c.StaticInfo.CltAttr);
        q->set_cltattr1(c.StaticInfo.CltAttr1);
        q->set_staticbuf(c.StaticInfo.AppAttr.Buf);
        q->set_status(c.DynamicInfo.Status);
        // Passed with an explicit length because these bytes are not a C string and may contain
        // zeros: leaf 240 has one at index 16, where 240 + 16 wraps to 0.
        q->set_dynamicbuf(reinterpret_cast<const char*>(c.DynamicInfo.AppAttr.Buf),
                          c.DynamicInfo.AppAttr.BufLen);
    } else {
        const LeafEntry& l = n.NodeData.Leaf;
        qdirbench::LeafEntry* q = p->mutable_leaf();
        q->set_leafid(l.LeafID);
        q->set_parentid(l.ParentID);
        q->set_flag(l.Flag);
        q->set_name(l.StaticInfo.Name);
        q->set_bitmapmask(l.StaticInfo.BitmapMask);
        q->set_virconnurl(l.StaticInfo.VirConnUrl);
        q->set_curversion(l.StaticInfo.CurVersion);
        q->set_cltattr(l.StaticInfo.CltAttr);
        q->set_cltattr1(l.StaticInfo.CltAttr1);
        q->set_staticbuf(l.StaticInfo.AppAttr.Buf);
        q->set_status(l.DynamicInfo.Status);
        q->set_connecturl(l.DynamicInfo.ConnectUrl);
        q->set_dynamicbuf(reinterpret_cast<const char*>(l.DynamicInfo.AppAttr.Buf),
                          l.DynamicInfo.AppAttr.BufLen);
    }
}

// Nanoseconds per run of one batch.
template <typename F>
double TimeBatch(F&& run, int perBatch) {
    // The clock is read only twice per batch, so its own cost is spread over perBatch runs.
    auto start = Clock::now();
    for (int i = 0; i < perBatch; ++i) {
        run();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / perBatch;
}

// Takes a copy, so the caller's samples keep their order. It needs at least one value and picks
// the upper of the two middle ones for an even count; 155 samples give index 77.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each timed function stores a result here. A volatile write must be carried out, so the compiler
// cannot discard the work that produced the value.
volatile uint32_t g_sink;

}  // namespace

int main(int argc, char** argv) {
    // --quick: a few iterations only (for profiling under valgrind).
    const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    LPQDRMETA msgMeta = qdr_get_meta_by_name(qdr_metalib_qdir_cs(), "CldMsg");
    LPQDRMETA nodeMeta = qdr_get_meta_by_name(qdr_metalib_qdir_cs(), "TreeNodeEntry");
    if (msgMeta == nullptr || nodeMeta == nullptr) {
        Die("metadata");
    }
    Workload w = Build(msgMeta, nodeMeta);
    const std::vector<uint8_t>& wire = w.wire;

    // Targets are allocated once and reused by every run, so allocation is not part of any
    // decoder's time.
    auto host = std::make_unique<CldMsg>();
    auto node = std::make_unique<TreeNodeEntry>();
    auto hostHand = std::make_unique<CldMsg>();
    auto nodeHand = std::make_unique<TreeNodeEntry>();

    // The codec, as the client uses it: the message, then node by node.
    auto codecDecode = [&] {
        QDRDATA n{reinterpret_cast<char*>(const_cast<uint8_t*>(wire.data())),
                  static_cast<int>(wire.size())};
        QDRDATA h{reinterpret_cast<char*>(host.get()), sizeof(CldMsg)};
        if (qdr_ntoh(msgMeta, &h, &n, 0) != 0) {
            Die("decoding the message");
        }
        const GetDirTreeRsp& rsp = host->Body.GetDirTreeRsp;
        size_t pos = 0;
        uint32_t sum = 0;
        for (int i = 0; i < rsp.NodeCount; ++i) {
            // Each node is offered all the remaining node data. After the call nn.iBuff holds the
            // bytes consumed, which moves pos to the next node.
            QDRDATA nn{const_cast<char*>(reinterpret_cast<const char*>(rsp.NodeData)) + pos,
                       static_cast<int>(rsp.DataLen - pos)};
            QDRDATA hh{reinterpret_cast<char*>(node.get()), sizeof(TreeNodeEntry)};
            if (qdr_ntoh(nodeMeta, &hh, &nn, 0) != 0) {
                Die("decoding a node");
            }
            pos += static_cast<size_t>(nn.iBuff);
            // Taken for categories as well as leaves; the sum serves only as a use of the decoded
            // output, not as a checked total.
            sum += node->NodeData.Leaf.LeafID;
        }
        g_sink = sum;
    };
    // Follows the same walk as codecDecode, with the same sum and the same reuse of its targets,
    // so the two times differ by the decoding itself.
    auto handDecode = [&] {
        size_t used = 0;
        if (!HandDecodeMsg(wire.data(), wire.size(), hostHand.get(), &used)) {
            Die("hand-decoding the message");
        }
        const GetDirTreeRsp& rsp = hostHand->Body.GetDirTreeRsp;
        size_t pos = 0;
        uint32_t sum = 0;
        for (int i = 0; i < rsp.NodeCount; ++i) {
            size_t n = 0;
            if (!HandDecodeNode(reinterpret_cast<const uint8_t*>(rsp.NodeData) + pos,
                                rsp.DataLen - pos, nodeHand.get(), &n)) {
                Die("hand-decoding a node");
            }
            pos += n;
            sum += nodeHand->NodeData.Leaf.LeafID;
        }
        g_sink = sum;
    };

    // Both decoders must agree before anything is timed.
    codecDecode();
    handDecode();
    // The length is 26 header bytes, 7 bytes for the four fixed body fields and the node data:
    // 64033 for a DataLen of 64000. It compares host structures, so it counts on their fields
    // lying without gaps.
    if (memcmp(host.get(), hostHand.get(), 26 + 7 + host->Body.GetDirTreeRsp.DataLen) != 0) {
        Die("the hand-written decoder disagrees with the codec");
    }

    // Protobuf: the same content, one message per node.
    qdirbench::GetDirTreeRsp pb;
    pb.set_magic(QPDU_MAGIC_DIR);
    pb.set_version(5);
    pb.set_serviceid(1);
    pb.set_msgid(QDir_MSG_GetDirTree_Rsp);
    pb.set_seq(1);
    pb.set_nodecount(static_cast<uint32_t>(w.nodeCount));
    pb.set_packflag(-127);
    pb.set_packnodes(static_cast<uint32_t>(w.nodeCount));
    for (const auto& n : w.nodes) {
        ToProto(*n, pb.add_nodes());
    }
    std::string pbWire;
    pb.SerializeToString(&pbWire);
    // Kept outside the lambda so that repeated parses can reuse the memory of the previous one, as
    // the other decoders reuse their structures.
    qdirbench::GetDirTreeRsp pbIn;
    auto pbDecode = [&] {
        if (!pbIn.ParseFromArray(pbWire.data(), static_cast<int>(pbWire.size()))) {
            Die("protobuf parse");
        }
        g_sink = static_cast<uint32_t>(pbIn.nodes_size());
    };

    // Encoding: every node from its host form, then the message.
    std::vector<uint8_t> encBuf(wire.size() + 8192);
    // Each node is written to the start of encBuf over the one before, since only the time
    // matters. The message itself comes from host, whose NodeData is already encoded, so one run
    // costs all node encodings plus one message encoding.
    auto codecEncode = [&] {
        for (const auto& n : w.nodes) {
            QDRDATA nn{reinterpret_cast<char*>(encBuf.data()), static_cast<int>(encBuf.size())};
            QDRDATA hh{reinterpret_cast<char*>(n.get()), sizeof(TreeNodeEntry)};
            if (qdr_hton(nodeMeta, &nn, &hh, 0) != 0) {
                Die("encoding a node");
            }
        }
        QDRDATA nn{reinterpret_cast<char*>(encBuf.data()), static_cast<int>(encBuf.size())};
        QDRDATA hh{reinterpret_cast<char*>(host.get()), sizeof(CldMsg)};
        if (qdr_hton(msgMeta, &nn, &hh, 0) != 0) {
            Die("encoding the message");
        }
        g_sink = static_cast<uint32_t>(nn.iBuff);
    };

    // --profile codec|hand: only that decoder, for a few seconds (perf stat/record).
    if (argc > 2 && strcmp(argv[1], "--profile") == 0) {
        const bool codec = strcmp(argv[2], "codec") == 0;
        const int iterations = argc > 3 ? atoi(argv[3]) : 20000;
        for (int i = 0; i < iterations; ++i) {
            if (codec) {
                codecDecode();
            } else {
                handDecode();
            }
        }
        return 0;
    }
    // A full run makes 31 * 5 = 155 turns of 60 runs, or 9300 runs per function; a quick one makes
    // 5 turns of 20, or 100.
    const int batches = quick ? 1 : 31;
    const int perBatch = quick ? 20 : 60;
    for (int warm = 0; warm < (quick ? 1 : 50); ++warm) {
        codecDecode();
        handDecode();
        pbDecode();
        codecEncode();
    }
    // The decoders take turns batch by batch, and each ratio compares the
    // batches of one turn, so a change of load on the machine hits both
    // sides of a ratio alike.
    std::vector<double> c, h, p, e, codecVsHand, codecVsPb;
    for (int b = 0; b < batches * 5; ++b) {
        c.push_back(TimeBatch(codecDecode, perBatch));
        h.push_back(TimeBatch(handDecode, perBatch));
        p.push_back(TimeBatch(pbDecode, perBatch));
        e.push_back(TimeBatch(codecEncode, perBatch));
        codecVsHand.push_back(c.back() / h.back());
        codecVsPb.push_back(c.back() / p.back());
    }
    const double codecNs = Median(c), handNs = Median(h), pbNs = Median(p), encNs = Median(e);

    // Times are for a whole message, so the per-node figures include each node's share of the
    // message-level work.
    const double nodes = w.nodeCount;
    printf("nodes %d count\n", w.nodeCount);
    printf("message_bytes %zu bytes\n", wire.size());
    printf("protobuf_bytes %zu bytes\n", pbWire.size());
    printf("ntoh_ns_per_node %.1f ns\n", codecNs / nodes);
    printf("hton_ns_per_node %.1f ns\n", encNs / nodes);
    // Nanoseconds become seconds and bytes become millions: 64000 bytes in 64000 ns print as
    // 1000.0 MB/s.
    printf("ntoh_mb_per_s %.1f MB/s\n", wire.size() / (codecNs / 1e9) / 1e6);
    printf("handwritten_ns_per_node %.1f ns\n", handNs / nodes);
    printf("protobuf_ns_per_node %.1f ns\n", pbNs / nodes);
    // The median of the per-turn ratios, which need not equal the quotient of the two medians
    // printed above.
    printf("ntoh_vs_handwritten_ratio %.2f ratio\n", Median(codecVsHand));
    printf("ntoh_vs_protobuf_ratio %.2f ratio\n", Median(codecVsPb));
    google::protobuf::ShutdownProtobufLibrary();
    return 0;
}
