// Shared by the timer and thread tests: the suite's own log file.
#pragma once
#include <string>

namespace TimersTest {

// Everything the log library wrote in this process so far (the suite points
// QORVA_LOG_FILE at a temporary file at load and writes every level).
std::string LogText();

// Waits up to limitMs for `text` to reach the log file (the log library
// writes on a thread of its own); true when it arrived.
bool WaitForLogText(const std::string& text, int limitMs = 10000);

}  // namespace TimersTest
