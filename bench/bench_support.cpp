/*
 * Helpers without shared state: the writers report success as a bool, and the readers sample /proc
 * afresh on each call.
 */
#include "bench/bench_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/enciphered_file.h"

namespace BenchSupport {

int CountFromEnvironment(const char* name, int fallback) {
    const char* value = getenv(name);
    return value && *value ? atoi(value) : fallback;
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    return static_cast<bool>(file);
}

bool Encipher(const std::string& xml, const std::string& target) {
    return QorvaTest::EncipherWithQcfg(QORVA_QCFG_PATH, xml, target).empty();
}

long RssKib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second field of statm counts resident pages, so 300 pages of 4096 bytes give 1200 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int CountEntries(const char* dir) {
    namespace fs = std::filesystem;
    int count = 0;
    std::error_code code;
    // The error_code forms end the count instead of throwing. For /proc/self/fd the count includes
    // the descriptor this iteration holds open.
    for (auto it = fs::directory_iterator(dir, code); !code && it != fs::directory_iterator();
         it.increment(code)) {
        ++count;
    }
    return count;
}

}  // namespace BenchSupport
