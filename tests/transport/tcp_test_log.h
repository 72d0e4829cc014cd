// The log file the test support chose for this test program. The log library
// writes from a queue of its own, so a line shows up in the file a little
// after it was logged: wait for it.
#pragma once
#include <string>

namespace QorvaTest {

std::string TCPTestLogText();
// True once the log file holds `text`, false after limitMs.
bool TCPWaitForLogText(const std::string& text, int limitMs = 5000);

}  // namespace QorvaTest
