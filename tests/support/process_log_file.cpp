// Linked into every test program (see qorva_test): before main, the process
// gets its own temporary QORVA_LOG_FILE, so whatever it logs through the real
// log library never lands in build/bin/log. A file already chosen (by the
// caller, or by a parent test process) is kept. The folder goes at exit.
#include <stdlib.h>

#include <memory>

#include "tests/support/test_support.h"

namespace {

struct ProcessLogFile {
    ProcessLogFile() {
        const char* chosen = getenv("QORVA_LOG_FILE");
        if (chosen && *chosen)
            return;
        dir = std::make_unique<QorvaTest::TempDir>();
        setenv("QORVA_LOG_FILE", dir->File("qorva.log").c_str(), 1);
    }
    std::unique_ptr<QorvaTest::TempDir> dir;
};

const ProcessLogFile g_processLogFile;

}  // namespace
