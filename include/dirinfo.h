// IDirInfo: the directory client a host obtains from CreateDirInfo, and
// IDirInfoEvent: the host's sink through which the client reports results.
// Every string is NUL-terminated UTF-16 (char16_t). The operations keep their
// virtual-table order; reserved slots exist so that order stays fixed.
#pragma once

#include <cstdint>

#include "dir_node_info.h"
#include "proxy_settings.h"

// Results passed to IDirInfoEvent::OnDirResult.
constexpr int kDirResultOk = 0;                // the tree was fetched and stored
constexpr int kDirResultServerListError = -1;  // the server list could not be read
constexpr int kDirResultConnectFailed = -2;    // no server could be reached
constexpr int kDirResultConnectTimeout = -3;   // connecting timed out
constexpr int kDirResultReceiveTimeout = -5;   // the server did not answer in time, too often

// The host's sink. The library calls slot 0 and slot 3 only, on the thread
// that created the IDirInfo object. The library does not own the sink; it
// keeps the pointer from Initialize until Uninitialize.
class IDirInfoEvent {
public:
    virtual void OnDirResult(int result) = 0;  // slot 0
    virtual void Reserved1() {}                // slot 1, never called
    virtual void Reserved2() {}                // slot 2, never called
    virtual void OnIspCode(int ispCode) = 0;   // slot 3: network provider code of a response

protected:
    ~IDirInfoEvent() = default;  // the library never deletes a sink
};

class IDirInfo {
public:
    // Slot 0: reads the configuration and prepares the connection; 1 success, 0 failure.
    virtual int Initialize(IDirInfoEvent* sink) = 0;
    // Slot 1: stops every exchange; no event reaches the host afterwards. The tree stays.
    virtual void Uninitialize() = 0;
    // Slot 2: copies the proxy record; used at every later connect. Null is ignored.
    virtual void SetProxyInfo(const ProxySettings* settings) = 0;
    virtual void Reserved3(int) = 0;  // slot 3: no effect
    virtual void Reserved4(int) = 0;  // slot 4: no effect
    // Slot 5: queues a request for the whole tree and starts the fetch; returns 1.
    virtual int GetDirTree() = 0;
    // Slot 6: host of the current server into dst when it fits; 0 when there is none.
    virtual int GetCurServerHost(char16_t* dst, int dstChars) = 0;
    // Slot 7: port of the current server; 0 when there is none.
    virtual int GetCurServerPort() = 0;
    // Slot 8: text record of the servers tried; null when unavailable.
    virtual const char16_t* GetServerTrace() = 0;
    virtual int Reserved9() = 0;  // slot 9: returns 0
    // Slot 10: host of the established connection into dst when it fits.
    virtual void GetConnectedHost(char16_t* dst, int dstChars) = 0;
    // Slot 11: stores the connected port into *out and returns out; null when unavailable.
    virtual int* GetConnectedPort(int* out) = 0;
    virtual int Reserved12() = 0;  // slot 12: returns 0
    // Slot 13: first node in ascending ID order; 0 when the tree is empty (outputs untouched).
    virtual int GetFirstNode(uint32_t* nodeId, DirNodeInfo* info) = 0;
    // Slot 14: next node; 0 at the end, which also empties the tree.
    virtual int GetNextNode(uint32_t* nodeId, DirNodeInfo* info) = 0;
    virtual int Reserved15(int, int) = 0;  // slot 15: returns 0
    virtual int Reserved16() = 0;          // slot 16: returns 0
    virtual void Reserved17(int) = 0;      // slot 17: no effect
    // Slot 18: destroys the object; hosts call ReleaseDirInfo instead of delete.
    virtual ~IDirInfo() = default;
};
