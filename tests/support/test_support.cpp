// The Linux form; test_support_win.cpp is the Windows one.
#if !defined(_WIN32)
#include "tests/support/test_support.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/message.h"

namespace QorvaTest {

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

bool PumpUntil(const std::function<bool()>& done, int limitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return done();
        QvPumpMessages(static_cast<unsigned>(left.count()));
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
#endif
