// The transport suite logs into its own temporary file, never into
// build/bin/log; TCPTestLogText reads what has been written so far.
#pragma once
#include <string>

namespace QorvaTest {

std::string TCPTestLogText();

}  // namespace QorvaTest
