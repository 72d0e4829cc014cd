// The directory client on hostile messages, as the connector hands them
// over: one whole message in an exact-size buffer reaches OnDataArrive
// (decode and checks, the nodes stored into the tree, the status copied
// between nodes), then the host reads the tree to its end. The client has
// no connector manager, so every reconnect it asks for fails at once. The
// first byte picks the tree settings (UTF-8 names, logical server depth,
// application data collected, tips switch); the rest is the message.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dir_node_info.h"
#include "dirclient/dir_info.h"

namespace {

using namespace Qorva;

void Check(bool ok) {
    if (!ok)
        abort();
}

class CSink : public IDirInfoEvent {
public:
    void OnDirResult(int result) override {
        Check(result == 0 || result == -2);
        ok += result == 0;
    }
    void OnIspCode(int) override {}
    int ok = 0;
};

template <typename Char, size_t N>
bool Terminated(const Char (&text)[N]) {
    for (Char c : text)
        if (c == 0)
            return true;
    return false;
}

void CheckNode(const DirNodeInfo& node) {
    Check(Terminated(node.info.connectUrl));
    Check(Terminated(node.info.name));
    Check(Terminated(node.info.tipsText));
    Check(Terminated(node.info.version));
    Check(Terminated(node.info.gValue));
    Check(Terminated(node.info.iconText));
    Check(node.info.isLeaf == 0 || node.info.isLeaf == 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The client logs every step; writing the lines would cost twenty times
    // the rest of a run.
    setenv("QORVA_LOG_FILE", "/dev/null", 0);
    setenv("QORVA_LOG_LEVEL", "0", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 20))
        return 0;
    static CDirInfo* client = new CDirInfo;  // its buffers are made once
    static CSink sink;
    client->Initialize(&sink);  // fails without a manager, but empties the tree
    CDirTree& tree = client->Tree();
    tree.SetUtf8Names(data[0] & 1);
    tree.SetLogicalServerDepth((data[0] >> 1) & 3);
    tree.SetDynamicReport((data[0] >> 3) & 3);
    tree.SetTipsServerSwitch((data[0] >> 5) & 1);
    client->GetDirTree();  // queues the request the answer is for

    std::vector<char> message(data + 1, data + size);
    const int before = sink.ok;
    client->OnDataArrive(message.data(), static_cast<int>(message.size()));
    Check(sink.ok == before || sink.ok == before + 1);

    static DirNodeInfo node;
    uint32_t nodeId = 0;
    size_t read = 0;
    const size_t total = tree.NodeCount();  // the walk's end empties the tree
    for (int more = client->GetFirstNode(&nodeId, &node); more;
         more = client->GetNextNode(&nodeId, &node)) {
        CheckNode(node);
        Check(++read <= total);
    }
    client->Uninitialize();
    return 0;
}
