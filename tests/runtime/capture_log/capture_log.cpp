// A log library for tests: its log component appends every line, as
// "<level>|<UTF-8 text>", to the file named by QORVA_TEST_LOG_CAPTURE (read
// for each line; unset means the line is dropped). Built as Qorva/log.so in
// a test module directory; a test points the module directory there.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "logger/utf8_text.h"
#include "qorva_log.h"

namespace {

class CCaptureLog final : public Qorva::ILogComponent {
public:
    int GetComponentID() override { return Qorva::LogComponentID; }
    int GetComponentVersion() override { return 1; }
    void Release(int) override {}
    int GetAutoRelease() override { return 0; }
    void SetAutoRelease(int) override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}

    int WriteLog(int, int level, const char16_t* text) override {
        if (!text)
            return 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        const char* path = std::getenv("QORVA_TEST_LOG_CAPTURE");
        if (!path || !*path)
            return 0;
        const std::string line = std::to_string(level) + "|" + Qorva::Utf16ToUtf8Lossy(text);
        FILE* file = std::fopen(path, "ab");
        if (!file)
            return 0;
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
        return 1;
    }

private:
    std::mutex m_mutex;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) Qorva::IComponent* CreateComponent(
    int componentID, unsigned) {
    static CCaptureLog component;
    return componentID == Qorva::LogComponentID ? &component : nullptr;
}
