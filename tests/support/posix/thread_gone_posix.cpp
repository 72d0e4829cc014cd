#include <unistd.h>

#include <string>

#include "platform/message.h"
#include "tests/support/thread_gone.h"

namespace QorvaTest {

unsigned long SystemThreadId() {
    return static_cast<unsigned long>(gettid());
}

bool WaitForThreadGone(unsigned long id, int limitMs) {
    // The end shows only in /proc: look again every few milliseconds while
    // pumping.
    const std::string task = "/proc/self/task/" + std::to_string(id);
    for (int waited = 0; waited < limitMs; waited += 5) {
        if (access(task.c_str(), F_OK) != 0)
            return true;
        QvPumpMessages(5);
    }
    return access(task.c_str(), F_OK) != 0;
}

}  // namespace QorvaTest
