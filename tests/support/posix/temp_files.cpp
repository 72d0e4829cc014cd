// The temporary directories and the file watch of the test support, on
// Linux.
#include <ftw.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/wstring.h"
#include "tests/support/test_support.h"

namespace QorvaTest {

TempDir::TempDir() : TempDir("/tmp") {}

TempDir::TempDir(const std::string& parent) : m_owner(getpid()) {
    std::string pattern = parent + "/qv_test_XXXXXX";
    if (mkdtemp(pattern.data()))
        m_path = pattern;
}

TempDir::~TempDir() {
    // A forked child (a death test's) ends with its parent's objects: only
    // the process that made the directory removes it.
    if (m_path.empty() || getpid() != m_owner)
        return;
    nftw(
        m_path.c_str(),
        [](const char* p, const struct stat*, int, FTW*) {
            chmod(p, 0755);
            return 0;
        },
        16, FTW_PHYS);
    nftw(
        m_path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::u16string TempDir::Wide(const std::string& name) const {
    std::u16string w = QvFromUtf8Lossy(name.empty() ? m_path : File(name));
    for (char16_t& c : w)
        if (c == u'/')
            c = u'\\';
    return w;
}

bool WaitForFileText(const std::string& path, const std::string& text, int limitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    // Watch the folder: the file may not exist yet.
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0)
        inotify_add_watch(watch, folder.empty() ? "." : folder.c_str(), IN_MODIFY | IN_CREATE);
    bool found = false;
    for (;;) {
        if (ReadFileText(path).find(text) != std::string::npos) {
            found = true;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || watch < 0)
            break;
        pollfd ready{watch, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) > 0) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
    }
    if (watch >= 0)
        close(watch);
    return found;
}

}  // namespace QorvaTest
