// What the benchmarks that run whole fetches share: counts from the
// environment, files for the module directory, and the process's own
// resident size, descriptors and threads.
#pragma once
#include <string>

namespace BenchSupport {

// The number in the environment variable, or fallback when it is unset or empty.
int CountFromEnvironment(const char* name, int fallback);

bool WriteText(const std::string& path, const std::string& text);
// The XML enciphered into target by qcfg (QORVA_QCFG_PATH).
bool Encipher(const std::string& xml, const std::string& target);

long RssKib();                      // from /proc/self/statm
int CountEntries(const char* dir);  // e.g. /proc/self/fd, /proc/self/task

}  // namespace BenchSupport
