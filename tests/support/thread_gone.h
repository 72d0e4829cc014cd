// Whether a thread of this process has ended, for tests of detached workers
// whose end shows in no message.
#pragma once

namespace QorvaTest {

// The calling thread's id as the system knows it (Linux: the task id).
unsigned long SystemThreadId();
// Waits, dispatching the calling thread's messages meanwhile, until the
// thread is gone; false after limitMs.
bool WaitForThreadGone(unsigned long id, int limitMs = 10000);

}  // namespace QorvaTest
