// What every test suite shares: a temporary directory, pumping the calling
// thread's messages until a condition holds, and the process's thread and
// descriptor counts for checks that nothing outlives its component.
#pragma once
#include <stdlib.h>

#include <functional>
#include <string>

#if defined(_WIN32)
// The POSIX environment calls the tests use, over the Windows runtime's
// (which keeps its own copy and the process's in step, for children too).
inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name))
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}
inline int unsetenv(const char* name) {
    return _putenv_s(name, "") == 0 ? 0 : -1;
}
#endif

namespace QorvaTest {

// The one temporary directory of the tests: made with mkdtemp (in /tmp, or
// in `parent`), removed with everything in it at the end (read-only files
// included) by the process that made it, never by a forked child.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::string& parent);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Name() const { return m_path.substr(m_path.rfind('/') + 1); }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // The Windows-shaped form of a path inside: "\tmp\qv_test_x\name".
    std::u16string Wide(const std::string& name = "") const;

private:
    std::string m_path;
    int m_owner;  // the process that made it
};

std::string ReadFileText(const std::string& path);  // empty when missing
bool WriteFileText(const std::string& path, const std::string& text);
// Waits (on file-system events, not sleeps) until the file holds `text`, for
// files written by another thread such as the log library's; true when found.
bool WaitForFileText(const std::string& path, const std::string& text, int limitMs = 10000);

// Dispatches the calling thread's messages and timers until done() is true
// or limitMs have passed; true when done() held. Waits on the queue, waking
// every kPumpRecheckMs to look at done() again: many conditions are set by
// another thread (a peer's accepted connection, a worker gone) that posts
// nothing, and only a message would wake the wait otherwise.
constexpr int kPumpRecheckMs = 2;
bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000);
// Dispatches for exactly ms milliseconds (to show that nothing arrives).
void PumpFor(int ms);

// Threads and open descriptors of this process, from /proc/self.
int ThreadCount();
int DescriptorCount();

}  // namespace QorvaTest
