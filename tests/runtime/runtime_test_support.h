// Shared pieces of the runtime tests: a temporary directory, capture of the
// debug output (QORVA_DEBUG_OUTPUT) and of log lines (the capture log
// library, see capture_log/capture_log.cpp), and the test components.
#pragma once
#include <string>
#include <vector>

#include "runtime/component.h"
#include "runtime/event.h"

namespace QorvaTest {

// A directory made with mkdtemp, removed with its files at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFileText(const std::string& path);  // empty when missing

// Sends the debug output to a file for its lifetime; Text() is what arrived.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    std::string Text() const { return ReadFileText(m_file); }
    const std::string& FilePath() const { return m_file; }

private:
    TempDir m_dir;
    std::string m_file;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// Sends the lines of the capture log library to a file for its lifetime.
// Each line arrives as "<level>|<text>" (the text ends in "\n"). Present()
// is false when the log library could not be loaded in this process.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string Text() const { return ReadFileText(m_file); }
    static bool Present();

private:
    TempDir m_dir;
    std::string m_file;
};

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
        QORVA_CALL_GUARD();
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
        QORVA_CALL_GUARD();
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

// Splits text into lines, each keeping its "\n".
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace QorvaTest
