// The debug output's capture on Linux: the layer writes it to the file
// QORVA_DEBUG_OUTPUT names.
#include <stdlib.h>

#include "tests/support/capture.h"

namespace QorvaTest {

DebugCapture::DebugCapture() : m_dir(std::in_place), m_file(m_dir->File("debug.txt")) {
    Start();
}

DebugCapture::DebugCapture(const std::string& file) : m_file(file) {
    Start();
}

void DebugCapture::Start() {
    if (const char* previous = getenv("QORVA_DEBUG_OUTPUT")) {
        m_previous = previous;
        m_hadPrevious = true;
    }
    setenv("QORVA_DEBUG_OUTPUT", m_file.c_str(), 1);
}

DebugCapture::~DebugCapture() {
    if (m_hadPrevious)
        setenv("QORVA_DEBUG_OUTPUT", m_previous.c_str(), 1);
    else
        unsetenv("QORVA_DEBUG_OUTPUT");
}

}  // namespace QorvaTest
