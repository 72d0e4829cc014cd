// Writes an enciphered settings file the way an operator does: the XML text
// beside the target, then `qcfg encrypt` on it. Free of the library, so the
// benchmarks can use it too.
#pragma once
#include <string>

namespace QorvaTest {

// Empty on success, else what went wrong. The plain XML file is removed.
std::string EncipherWithQcfg(const std::string& qcfgPath, const std::string& xml,
                             const std::string& target);

}  // namespace QorvaTest
