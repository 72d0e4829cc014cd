// A log library for tests: its log component appends every line, as
// "<level>|<UTF-8 text>", to the file named by QORVA_TEST_LOG_CAPTURE (read
// for each line; unset means the line is dropped). Built as Qorva/log.so in
// a test module directory; a test points the module directory there.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "qorva_log.h"

namespace {

void AppendUtf8(std::string* out, const char16_t* text) {
    for (size_t i = 0; text[i]; ++i) {
        unsigned c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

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
        std::string line = std::to_string(level) + "|";
        AppendUtf8(&line, text);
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
