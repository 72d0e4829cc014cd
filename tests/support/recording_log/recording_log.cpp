// A log library for tests: its component records every WriteLog call, and
// the library every CreateComponent call, as lines appended to the file named
// by QORVA_TEST_LOG_RECORD:
//   C <componentID> <creatorID>
//   W <channel> <level> <text as UTF-8, "\n" written as the two characters \n>
// RECORDING_MODE 1 builds a library whose CreateComponent gives null;
// RECORDING_MODE 2 one without the export.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "logger/utf8_text.h"
#include "qorva_log.h"

#ifndef RECORDING_MODE
#define RECORDING_MODE 0
#endif

namespace {

std::mutex g_lock;

void Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_lock);
    const char* path = std::getenv("QORVA_TEST_LOG_RECORD");
    if (!path)
        return;
    if (FILE* file = std::fopen(path, "ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fputc('\n', file);
        std::fclose(file);
    }
}

class CRecordingLog final : public Qorva::ILogComponent {
public:
    int GetComponentID() override { return Qorva::LogComponentID; }
    int GetComponentVersion() override { return 1; }
    void Release(int) override {}
    int GetAutoRelease() override { return 0; }
    void SetAutoRelease(int) override {}
    void Reserved5() override {}
    void Reserved6() override {}
    void Reserved7() override {}
    int WriteLog(int channel, int level, const char16_t* text) override {
        std::string escaped;
        for (char c : Qorva::Utf16ToUtf8Lossy(text ? text : u"")) {
            if (c == '\n') {
                escaped += "\\n";
            } else {
                escaped += c;
            }
        }
        Record("W " + std::to_string(channel) + " " + std::to_string(level) + " " + escaped);
        return 1;
    }
};

}  // namespace

#if RECORDING_MODE != 2
extern "C" __attribute__((visibility("default"))) Qorva::IComponent* CreateComponent(
    int componentID, unsigned creatorID) {
    Record("C " + std::to_string(componentID) + " " + std::to_string(creatorID));
#if RECORDING_MODE == 1
    return nullptr;
#else
    static CRecordingLog instance;
    return componentID == Qorva::LogComponentID ? &instance : nullptr;
#endif
}
#else
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
    return 0;
}
#endif
