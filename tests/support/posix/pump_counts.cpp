// Pumping and the process's counts, Linux form: the layer's host pump, and
// /proc/self.
#include <dirent.h>

#include <algorithm>
#include <chrono>

#include "platform/message.h"
#include "tests/support/test_support.h"

namespace QorvaTest {

// The wait for messages is cut into short ones: a condition another thread
// sets without posting anything is seen within kPumpRecheckMs, not only when
// the next message (or the limit) comes.
bool PumpUntil(const std::function<bool()>& done, int limitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return done();
        const auto wait = std::min<std::chrono::milliseconds::rep>(left.count(), kPumpRecheckMs);
        QvPumpMessages(static_cast<unsigned>(wait));
    }
    return true;
}

void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

namespace {

int CountEntries(const char* dir) {
    DIR* d = opendir(dir);
    if (!d)
        return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

}  // namespace

int ThreadCount() {
    return CountEntries("/proc/self/task");
}

// One less for the descriptor opendir holds while counting.
int DescriptorCount() {
    return CountEntries("/proc/self/fd") - 1;
}

}  // namespace QorvaTest
