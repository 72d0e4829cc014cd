// Shared pieces of the runtime tests: the test components, registered at
// load, with the recording log library's folder as the module directory
// (the temporary directory and the captures are in tests/support).
#pragma once
#include <string>
#include <vector>

#include "runtime/component.h"
#include "runtime/event.h"
#include "tests/support/capture.h"
#include "tests/support/test_support.h"

namespace QorvaTest {

// Component IDs of the test components (registered at load).
constexpr int kPlainTestID = 9001;
constexpr int kPersistentTestID = 9002;
constexpr int kNullFactoryTestID = 9003;  // its factory gives nothing
constexpr int kProducerTestID = 9004;

struct Counters {
    int finalReleases = 0;
    int destroyed = 0;
};
Counters& PlainCounters();
Counters& ProducerCounters();

class ITestComponent : public Qorva::IComponent {
public:
    // Slot 8: a guarded operation that calls back `callback(context)`.
    virtual void RunGuarded(void (*callback)(void* context), void* context) = 0;
};

class CTestComponent
    : public Qorva::TComponentImpl<ITestComponent, CTestComponent, kPlainTestID, 1, 0> {
public:
    ~CTestComponent() override { ++PlainCounters().destroyed; }
    void RunGuarded(void (*callback)(void*), void* context) override {
        _CallStackCounter guard(this);
        callback(context);
    }
    // The protected slot, for the tests.
    int WorkPath(LPCWSTR path, LPWSTR out, int outSize) { return GetWorkPath(path, out, outSize); }

protected:
    void FinalRelease() override { ++PlainCounters().finalReleases; }
};

class CTestPersistent
    : public Qorva::TComponentImpl<ITestComponent, CTestPersistent, kPersistentTestID, 1, 1> {
public:
    void RunGuarded(void (*callback)(void*), void* context) override {
        _CallStackCounter guard(this);
        callback(context);
    }

protected:
    void FinalRelease() override {}
};

class ITestEvent : public Qorva::IEvent {
public:
    virtual void OnNone() = 0;              // slot 1
    virtual void OnOne(int a) = 0;          // slot 2
    virtual int OnTwo(int a, DWORD b) = 0;  // slot 3
};

class ITestProducer : public Qorva::IComponent, public Qorva::IEventProducer {
public:
    virtual void FireNone() = 0;
    virtual void FireOne(int a) = 0;
    virtual void FireTwo(int a, DWORD b) = 0;
};

class CTestProducer
    : public Qorva::IEventProducerImpl<
          ITestEvent, Qorva::TComponentImpl<ITestProducer, CTestProducer, kProducerTestID, 1, 0>> {
public:
    ~CTestProducer() override { ++ProducerCounters().destroyed; }
    void FireNone() override { FireEvent(&ITestEvent::OnNone); }
    void FireOne(int a) override { FireEvent(&ITestEvent::OnOne, a); }
    void FireTwo(int a, DWORD b) override { FireEvent(&ITestEvent::OnTwo, a, b); }
    size_t SinkCount() const { return EventSinkCount(); }

protected:
    void FinalRelease() override { ++ProducerCounters().finalReleases; }
};

}  // namespace QorvaTest
