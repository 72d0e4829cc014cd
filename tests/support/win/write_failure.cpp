/*
 * Opens the existing file with read sharing only, so the system refuses others write or delete
 * access until the destructor closes the handle; the size argument is ignored.
 */
#include "tests/support/write_failure.h"

#include "platform/file.h"
#include "platform/handle.h"

namespace QorvaTest {

struct WriteFailure::State {
    HANDLE file;
};

WriteFailure::WriteFailure(const std::u16string& path, size_t)
    : m_state(new State{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr)}) {}

WriteFailure::~WriteFailure() {
    if (m_state->file != INVALID_HANDLE_VALUE)
        CloseHandle(m_state->file);
    delete m_state;
}

}  // namespace QorvaTest
