// Inside the platform layer only: the signalled state shared by events and
// threads, so WaitForSingleObject has one implementation for both.
#pragma once
#include <condition_variable>
#include <mutex>

#include "platform/handle.h"

class CQvWaitable : public QvHandleObject {
public:
    CQvWaitable(QvHandleKind kind, bool manualReset, bool signalled)
        : m_kind(kind), m_manualReset(manualReset), m_signalled(signalled) {}
    QvHandleKind Kind() const override { return m_kind; }

    void Signal();
    void Reset();
    // True when the object was (or became) signalled within timeoutMs
    // (INFINITE waits for ever). An auto-reset object is consumed by the
    // waiter it releases.
    bool Wait(DWORD timeoutMs);

private:
    const QvHandleKind m_kind;
    const bool m_manualReset;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_signalled;
};
