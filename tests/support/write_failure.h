// Makes the atomic writes of the file layer fail for its lifetime, so a test
// can show that a failed write keeps the old file whole and leaves nothing
// behind. Linux: the process may write at most `limitBytes` to any file (a
// full disk part way through the temporary copy). Windows: the file at `path`
// is held open, as another reader would, and the system refuses to replace
// it.
#pragma once
#include <cstddef>
#include <string>

namespace QorvaTest {

class WriteFailure {
public:
    WriteFailure(const std::u16string& path, size_t limitBytes);
    ~WriteFailure();
    WriteFailure(const WriteFailure&) = delete;
    WriteFailure& operator=(const WriteFailure&) = delete;

private:
    struct State;
    State* m_state;
};

}  // namespace QorvaTest
