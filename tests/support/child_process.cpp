/*
 * Reads the port out of a child's announcement line, taking the number after the last colon so
 * that colons inside the address do not matter.
 */
#include "tests/support/child_process.h"

#include <cstdlib>

namespace QorvaTest {

int ListeningPort(const std::string& line) {
    const std::string prefix = "listening on ";
    if (line.compare(0, prefix.size(), prefix) != 0)
        return 0;
    size_t colon = line.rfind(':');
    if (colon == std::string::npos)
        return 0;
    return std::atoi(line.c_str() + colon + 1);
}

}  // namespace QorvaTest
