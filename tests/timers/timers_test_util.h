// Shared by the timer and thread tests: the suite's own log file.
#pragma once
#include <string>

namespace TimersTest {

// Everything the log library wrote in this process so far (the suite points
// QORVA_LOG_FILE at a temporary file at load and writes every level).
std::string LogText();

}  // namespace TimersTest
