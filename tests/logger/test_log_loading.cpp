// How the library finds its log component: the one-time load of
// <module directory>/Qorva/log.so, the line format handed to WriteLog, and
// what happens without a library, an export or a component. Each test runs
// in its own process, because the load happens once per process.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "log_test_support.h"
#include "platform/last_error.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "platform/wstring.h"
#include "runtime/log_help.h"

namespace Qorva {
namespace {

namespace fs = std::filesystem;
using qvtest::ReadLines;
using qvtest::SharedTempDir;

class CLogUser : public TLogHelp<CLogUser> {};

// The log library's file in <module directory>/Qorva.
#if defined(_WIN32)
constexpr const char* kLogLibraryFile = "log.dll";
#else
constexpr const char* kLogLibraryFile = "log.so";
#endif

// Puts `library` in place as <dir>/Qorva/log.so (log.dll) when given, has the
// recording library write to <dir>/record.txt and makes <dir> the module
// directory. Runs in the child.
bool PrepareModuleDirectory(const fs::path& dir, const char* library) {
    std::error_code error;
    if (library) {
        fs::create_directories(dir / "Qorva", error);
        fs::copy_file(library, dir / "Qorva" / kLogLibraryFile,
                      fs::copy_options::overwrite_existing, error);
        if (error) {
            std::fprintf(stderr, "copy failed: %s\n", error.message().c_str());
            return false;
        }
    }
    setenv("QORVA_TEST_LOG_RECORD", (dir / "record.txt").string().c_str(), 1);
    return QvSetModuleDirectory(QvFromUtf8Lossy(dir.string()).c_str());
}

// Writes "<pid> <tid>" of the calling thread to <dir>/ids.txt.
void RecordIds(const fs::path& dir) {
    std::ofstream(dir / "ids.txt", std::ios::app)
        << GetCurrentProcessId() << " " << GetCurrentThreadId() << "\n";
}

std::string Prefix(const std::string& ids) {
    std::istringstream in(ids);
    std::string pid, tid;
    in >> pid >> tid;
    return "[P" + pid + "][T" + tid + "]";
}

TEST(LogLoading, LinesReachTheComponentInTheirFormat) {
    SharedTempDir dir;
    auto child = [&] {
        if (!PrepareModuleDirectory(dir.path(), QV_RECORDING_LOG))
            return 1;
        RecordIds(dir.path());
        SetLastError(1234);
        CLogUser::LogError(u"[Dir][CDirInfo::Initialize] x=%d s=%s h=%hs", 5, u"w\u00f6rld",
                           "narrow");
        if (GetLastError() != 1234) {
            std::fprintf(stderr, "last error changed to %lu\n",
                         static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        CLogUser::LogInfo(u"info %08x", 0x1A);
        CLogUser::LogTrace(u"trace %u%%", 7u);
        QvWriteLog(LOG_LEVEL_INFO, u"free function");
        // A library that does not say which levels it writes gets every one.
        if (!QvLogLevelWanted(LOG_LEVEL_TRACE))
            return 1;
        return QvLogComponentPresent() ? 0 : 1;
    };
    QV_EXPECT_CHILD_SUCCEEDS(child);

    std::vector<std::string> ids = ReadLines(dir.path() / "ids.txt");
    ASSERT_EQ(ids.size(), 1u);
    const std::string p = Prefix(ids[0]);
    std::vector<std::string> expected = {
        "C 33554448 361",
        "W 0 300 " + p + "[Dir][CDirInfo::Initialize] x=5 s=w\xc3\xb6rld h=narrow\\n",
        "W 0 500 " + p + "info 0000001a\\n",
        "W 0 800 " + p + "trace 7%\\n",
        "W 0 500 " + p + "free function\\n",
    };
    EXPECT_EQ(ReadLines(dir.path() / "record.txt"), expected);
}

TEST(LogLoading, LongLinesAreCutAt1023Characters) {
    SharedTempDir dir;
    auto child = [&] {
        if (!PrepareModuleDirectory(dir.path(), QV_RECORDING_LOG))
            return 1;
        RecordIds(dir.path());
        size_t prefix = ("[P" + std::to_string(GetCurrentProcessId()) + "][T" +
                         std::to_string(GetCurrentThreadId()) + "]")
                            .size();
        CLogUser::LogInfo(u"%s", std::u16string(2000, u'a').c_str());
        CLogUser::LogInfo(std::u16string(1500, u'b').c_str());  // the format itself is too long
        // With its newline the line is exactly 1023 characters; one more cuts the newline.
        CLogUser::LogInfo(u"%s", std::u16string(1023 - prefix - 1, u'c').c_str());
        CLogUser::LogInfo(u"%s", std::u16string(1023 - prefix, u'd').c_str());
        return 0;
    };
    QV_EXPECT_CHILD_SUCCEEDS(child);

    std::vector<std::string> ids = ReadLines(dir.path() / "ids.txt");
    ASSERT_EQ(ids.size(), 1u);
    const std::string p = Prefix(ids[0]);
    std::vector<std::string> expected = {
        "C 33554448 361",
        "W 0 500 " + p + std::string(1023 - p.size(), 'a'),
        "W 0 500 " + p + std::string(1023 - p.size(), 'b'),
        "W 0 500 " + p + std::string(1023 - p.size() - 1, 'c') + "\\n",
        "W 0 500 " + p + std::string(1023 - p.size(), 'd'),
    };
    EXPECT_EQ(ReadLines(dir.path() / "record.txt"), expected);
}

TEST(LogLoading, ConcurrentWritersShareOneComponent) {
    SharedTempDir dir;
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    auto child = [&] {
        if (!PrepareModuleDirectory(dir.path(), QV_RECORDING_LOG))
            return 1;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&dir, t] {
                RecordIds(dir.path());
                for (int i = 0; i < kLines; ++i) CLogUser::LogTrace(u"writer %d line %d", t, i);
            });
        }
        for (std::thread& thread : threads) thread.join();
        return 0;
    };
    QV_EXPECT_CHILD_SUCCEEDS(child);

    std::vector<std::string> records = ReadLines(dir.path() / "record.txt");
    EXPECT_EQ(std::count(records.begin(), records.end(), "C 33554448 361"), 1);
    std::set<std::string> prefixes;
    for (const std::string& ids : ReadLines(dir.path() / "ids.txt")) prefixes.insert(Prefix(ids));
    EXPECT_EQ(prefixes.size(), static_cast<size_t>(kThreads));
    int lines = 0;
    for (const std::string& record : records) {
        if (record[0] != 'W')
            continue;
        ++lines;
        size_t end = record.find(']', record.find("[T")) + 1;
        EXPECT_TRUE(prefixes.count(record.substr(8, end - 8))) << record;
        EXPECT_NE(record.find("writer "), std::string::npos) << record;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

TEST(LogLoading, NullComponentMeansNoLoggingAndTheExportIsAskedAgainPerLine) {
    SharedTempDir dir;
    auto child = [&] {
        if (!PrepareModuleDirectory(dir.path(), QV_NULL_COMPONENT_LOG))
            return 1;
        for (int i = 0; i < 3; ++i) CLogUser::LogError(u"line %d", i);
        return QvLogComponentPresent() ? 1 : 0;
    };
    QV_EXPECT_CHILD_SUCCEEDS(child);
    // Three lines and the presence check: four requests, no line written.
    std::vector<std::string> expected(4, "C 33554448 361");
    EXPECT_EQ(ReadLines(dir.path() / "record.txt"), expected);
}

TEST(LogLoading, MissingExportMissingOrBrokenLibraryMeanNoLogging) {
    struct Case {
        const char* name;
        const char* library;  // null: nothing in place
        bool garbage;         // a file that is no library at all
    } cases[] = {{"no export", QV_NO_EXPORT_LOG, false},
                 {"no library", nullptr, false},
                 {"broken library", nullptr, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedTempDir dir;
        auto child = [&] {
            if (!PrepareModuleDirectory(dir.path(), c.library))
                return 1;
            if (c.garbage) {
                fs::create_directories(dir.path() / "Qorva");
                std::ofstream(dir.path() / "Qorva" / kLogLibraryFile) << "not a shared object";
            }
            SetLastError(77);
            for (int i = 0; i < 3; ++i) CLogUser::LogError(u"dropped %d", i);
            return (!QvLogComponentPresent() && GetLastError() == 77) ? 0 : 1;
        };
        QV_EXPECT_CHILD_SUCCEEDS(child);
        EXPECT_FALSE(fs::exists(dir.path() / "record.txt"));
    }
}

TEST(LogLoading, TheLoadIsTriedOncePerProcess) {
    SharedTempDir dir;
    auto child = [&] {
        if (!PrepareModuleDirectory(dir.path(), nullptr))
            return 1;
        CLogUser::LogError(u"before the library is there");
        // The library that appears later is not loaded by this process.
        if (!PrepareModuleDirectory(dir.path(), QV_RECORDING_LOG))
            return 1;
        CLogUser::LogError(u"after");
        return QvLogComponentPresent() ? 1 : 0;
    };
    QV_EXPECT_CHILD_SUCCEEDS(child);
    EXPECT_FALSE(fs::exists(dir.path() / "record.txt"));
}

TEST(LogLoading, RealLibraryWritesUtf8LinesToTheDefaultFileFilteredByLevel) {
    SharedTempDir dir;
    auto child = [&] {
        unsetenv("QORVA_LOG_FILE");
        setenv("QORVA_LOG_LEVEL", "500", 1);
        if (!PrepareModuleDirectory(dir.path(), QV_REAL_LOG))
            return 1;
        RecordIds(dir.path());
        CLogUser::LogError(u"error \u4e2d\u6587 %d", 300);
        CLogUser::LogInfo(u"info %s", u"w\u00f6rld");
        CLogUser::LogTrace(u"trace is filtered out");
        // The library says which levels it writes, so costly lines are not built.
        if (!QvLogLevelWanted(LOG_LEVEL_INFO) || QvLogLevelWanted(LOG_LEVEL_TRACE))
            return 2;
        return 0;  // the lines are written out at exit
    };
    QV_EXPECT_CHILD_SUCCEEDS(child);

    std::vector<std::string> ids = ReadLines(dir.path() / "ids.txt");
    ASSERT_EQ(ids.size(), 1u);
    const std::string p = Prefix(ids[0]);
    std::vector<std::string> lines = ReadLines(dir.path() / "log" / "qorva.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(24), "300 " + p + "error \xe4\xb8\xad\xe6\x96\x87 300");
    EXPECT_EQ(lines[1].substr(24), "500 " + p + "info w\xc3\xb6rld");
}

}  // namespace
}  // namespace Qorva
