/*
 * Caps how large a file this process can write while the object lives, then puts the old limit and
 * signal handler back.
 */
#include "tests/support/write_failure.h"

#include <sys/resource.h>

#include <csignal>

namespace QorvaTest {

struct WriteFailure::State {
    rlimit old;
    sighandler_t oldHandler;
};

WriteFailure::WriteFailure(const std::u16string&, size_t limitBytes) : m_state(new State) {
    getrlimit(RLIMIT_FSIZE, &m_state->old);
    // Left at its default, SIGXFSZ would end the process; ignored, the oversized write fails with
    // EFBIG.
    m_state->oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_state->old;
    limit.rlim_cur = limitBytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

WriteFailure::~WriteFailure() {
    setrlimit(RLIMIT_FSIZE, &m_state->old);
    signal(SIGXFSZ, m_state->oldHandler);
    delete m_state;
}

}  // namespace QorvaTest
