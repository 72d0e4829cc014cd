/*
 * Reads and writes whole files as raw bytes; a file that cannot be opened reads as empty, and
 * writing replaces the old content.
 */
#include "tests/support/test_support.h"

#include <fstream>
#include <sstream>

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

}  // namespace QorvaTest
