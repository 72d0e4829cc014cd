// TTimerable: a mix-in that lets an owner class run several thread timers,
// each known to the owner by a number of its own choosing and calling a
// member function of the owner when it fires:
//
//   class CHostLookUp : public ..., public TTimerable<CHostLookUp> {
//       void OnLookUpTimer();                               // plain form
//       void OnProbeTimer(DWORD ownerTimerID, DWORD tick);  // numbered form
//   };
//   StartTimer(1, 5000, &CHostLookUp::OnLookUpTimer);
//   StopTimer(1);
//
// The owner must derive publicly from TTimerable<Owner>. Each timer is
// a platform context timer that carries this object, so a tick reaches its
// table without generated code or a global table.
//
// Entries are made on first use of a number and kept, running or not, until
// ForgetTimer or the owner's destruction, which stops every running timer. The table is
// not locked: all of it runs on the thread that created the owner, which must
// pump its messages for the ticks to arrive.
#pragma once
#include <new>

#include "platform/timer.h"
#include "platform/types.h"

namespace Qorva {

template <class Owner>
class TTimerable {
public:
    using PlainCallback = void (Owner::*)();
    using NumberedCallback = void (Owner::*)(DWORD dwOwnerTimerID, DWORD dwTickTime);

    // Arms timer `dwOwnerTimerID` (a running one is stopped first) to call
    // `callback` every dwElapse milliseconds until stopped. A null callback
    // changes nothing. A failed system timer is not reported: the entry then
    // never fires. Always 0.
    int StartTimer(DWORD dwOwnerTimerID, DWORD dwElapse, PlainCallback callback) {
        if (!callback)
            return 0;
        TimerEntry* entry = Arm(dwOwnerTimerID, dwElapse);
        if (entry)
            entry->plainCallback = callback;
        return 0;
    }
    int StartTimer(DWORD dwOwnerTimerID, DWORD dwElapse, NumberedCallback callback) {
        if (!callback)
            return 0;
        TimerEntry* entry = Arm(dwOwnerTimerID, dwElapse);
        if (entry)
            entry->numberedCallback = callback;
        return 0;
    }

    // Stops timer `dwOwnerTimerID`; a number never used gets an empty entry.
    // Always 0.
    int StopTimer(DWORD dwOwnerTimerID) {
        TimerEntry* entry = FindOrAppend(dwOwnerTimerID);
        if (entry)
            Stop(*entry);
        return 0;
    }

    // Stops timer `dwOwnerTimerID` and drops its entry, for owners that never
    // use a number again (a later StartTimer of it makes a new entry). A
    // number without an entry changes nothing. Always 0.
    int ForgetTimer(DWORD dwOwnerTimerID) {
        TimerEntry* previous = nullptr;
        for (TimerEntry* entry = m_pHead; entry; previous = entry, entry = entry->next) {
            if (entry->dwOwnerTimerID != dwOwnerTimerID)
                continue;
            Stop(*entry);
            (previous ? previous->next : m_pHead) = entry->next;
            if (m_pTail == entry)
                m_pTail = previous;
            delete entry;  // TimerProc works on a copy: safe from its callback
            break;
        }
        return 0;
    }

protected:
    TTimerable() = default;
    ~TTimerable() {
        TimerEntry* entry = m_pHead;
        while (entry) {
            TimerEntry* next = entry->next;
            Stop(*entry);
            delete entry;
            entry = next;
        }
        m_pHead = m_pTail = nullptr;
    }
    TTimerable(const TTimerable&) = delete;
    TTimerable& operator=(const TTimerable&) = delete;

private:
    struct TimerEntry {
        DWORD dwOwnerTimerID = 0;
        UINT_PTR systemTimerID = 0;  // 0 when not running
        PlainCallback plainCallback = nullptr;
        NumberedCallback numberedCallback = nullptr;
        TimerEntry* next = nullptr;

        bool Running() const { return plainCallback || numberedCallback; }
    };

    // Walks from the head; appends a zeroed entry at the tail when the
    // number is new. Null only when no entry could be made.
    TimerEntry* FindOrAppend(DWORD dwOwnerTimerID) {
        for (TimerEntry* entry = m_pHead; entry; entry = entry->next) {
            if (entry->dwOwnerTimerID == dwOwnerTimerID)
                return entry;
        }
        TimerEntry* entry = new (std::nothrow) TimerEntry;
        if (!entry)
            return nullptr;
        entry->dwOwnerTimerID = dwOwnerTimerID;
        if (m_pTail)
            m_pTail->next = entry;
        else
            m_pHead = entry;
        m_pTail = entry;
        return entry;
    }

    TimerEntry* Arm(DWORD dwOwnerTimerID, DWORD dwElapse) {
        TimerEntry* entry = FindOrAppend(dwOwnerTimerID);
        if (!entry)
            return nullptr;
        if (entry->Running())
            Stop(*entry);
        entry->systemTimerID = QvSetContextTimer(dwElapse, &TTimerable::TimerProc, this);
        return entry;
    }

    static void Stop(TimerEntry& entry) {
        if (!entry.Running())
            return;
        if (entry.systemTimerID)
            KillTimer(nullptr, entry.systemTimerID);
        entry.systemTimerID = 0;
        entry.plainCallback = nullptr;
        entry.numberedCallback = nullptr;
    }

    // The shared timer procedure of every timer of every Owner object.
    static void TimerProc(void* context, UINT_PTR systemTimerID, DWORD dwTickTime) {
        TTimerable* self = static_cast<TTimerable*>(context);
        const TimerEntry* found = nullptr;
        for (const TimerEntry* entry = self->m_pHead; entry; entry = entry->next) {
            if (entry->systemTimerID == systemTimerID) {
                found = entry;
                break;
            }
        }
        if (!found)
            return;
        // Copy before the call: the callback may stop or restart this very
        // timer, or destroy the owner.
        const TimerEntry copy = *found;
        Owner* owner = static_cast<Owner*>(self);
        if (copy.plainCallback)
            (owner->*copy.plainCallback)();
        else if (copy.numberedCallback)
            (owner->*copy.numberedCallback)(copy.dwOwnerTimerID, dwTickTime);
    }

    TimerEntry* m_pHead = nullptr;
    TimerEntry* m_pTail = nullptr;
};

}  // namespace Qorva
