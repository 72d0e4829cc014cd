// Event sinks and producers.
//
// A sink class derives from IEventImpl<IXxxEvent, 1> once per event interface
// it receives and implements the callbacks. It registers with a producer as
// an IEvent pointer taken through that interface, so a class with several
// event interfaces passes the right one:
//
//   producer->AddEventSink(static_cast<IConnectorEvent*>(this), 0);
//
// A producing component derives from IEventProducerImpl<IXxxEvent, its
// TComponentImpl> and fires with FireEvent(&IXxxEvent::OnSomething, args...).
//
// Firing rule: the sink table is copied; sinks are called in ascending order
// of their address; a sink removed by a callback before its turn is skipped;
// a sink added during the firing is not called for this event. The producer's
// call guard is held for the whole firing, so a callback may release the
// producer: it is destroyed when the firing ends. The producer neither owns
// nor releases its sinks; a sink removes itself before it goes away. No lock:
// registration and firing happen on the producer's thread.
#pragma once
#include <map>
#include <type_traits>
#include <vector>

namespace Qorva {

class IEvent {
public:
    virtual int GetEventVersion() = 0;  // slot 0

protected:
    ~IEvent() = default;
};

// Supplies nothing for this library's event interfaces: every callback stays
// for the sink class to implement.
template <class IEvt>
class IDefaultEventImpl : public IEvt {
protected:
    ~IDefaultEventImpl() = default;
};

template <class IEvt, int Version>
class IEventImpl : public IDefaultEventImpl<IEvt> {
public:
    int GetEventVersion() override { return Version; }

protected:
    ~IEventImpl() = default;
};

class IEventProducer {
public:
    // Slot 0: registers the sink (a null sink is ignored); adding a sink
    // again keeps one registration with the later cookie.
    virtual void AddEventSink(IEvent* sink, int cookie) = 0;
    // Slot 1: the number of registrations removed (0 or 1).
    virtual int RemoveEventSink(IEvent* sink) = 0;

protected:
    ~IEventProducer() = default;
};

template <class IEvt, class Base>
class IEventProducerImpl : public Base {
public:
    void AddEventSink(IEvent* sink, int cookie) override {
        if (!sink)
            return;
        m_mapSinks.erase(sink);
        m_mapSinks[sink] = cookie;
    }

    int RemoveEventSink(IEvent* sink) override { return m_mapSinks.erase(sink) ? 1 : 0; }

protected:
    // Calls the callback on every sink with the given arguments, which
    // convert to the callback's own parameter types (so a literal 0 may stand
    // for a pointer, and a value is passed as the callback takes it).
    template <class R, class... Params>
    void FireEvent(R (IEvt::*callback)(Params...), std::type_identity_t<Params>... args) {
        typename Base::_CallStackCounter guard(this, Base::_CallStackCounter::kMayBeReleased);
        for (IEvent* sink : Snapshot()) {
            if (m_mapSinks.count(sink))
                (static_cast<IEvt*>(sink)->*callback)(args...);
        }
    }

    size_t EventSinkCount() const noexcept { return m_mapSinks.size(); }

private:
    // Sinks in ascending address order (std::map of pointers orders by
    // address). Taking the entries front to back matches popping the lowest.
    std::vector<IEvent*> Snapshot() const {
        std::vector<IEvent*> sinks;
        sinks.reserve(m_mapSinks.size());
        for (const auto& entry : m_mapSinks) sinks.push_back(entry.first);
        return sinks;
    }

    std::map<IEvent*, int> m_mapSinks;
};

}  // namespace Qorva
