// The log library's component: settings, UTF-8 lines, level filter,
// rotation, concurrent writers and a queue that never holds a caller up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include "log_test_support.h"
#include "logger/log_component.h"
#include "logger/log_settings.h"
#include "logger/utf8_text.h"

namespace Qorva {
namespace {

using qvtest::ReadLines;
using qvtest::SharedTempDir;

// "YYYY-MM-DD HH:MM:SS.mmm " opens every line (24 characters).
bool HasTimestamp(const std::string& line) {
    // A 'd' stands for a digit, and other characters must match as they are, including the closing
    // space. The array also holds the terminator, so sizeof less one gives the 24 characters
    // compared.
    static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd ";
    // Shorter lines are refused first, which keeps line[i] in range in the loop.
    if (line.size() < sizeof(kShape) - 1)
        return false;
    for (size_t i = 0; i + 1 < sizeof(kShape); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        // Only the shape is checked, not the calendar: a month of 99 would pass, a letter in a
        // digit's place would not.
        if (kShape[i] == 'd' ? !digit : line[i] != kShape[i])
            return false;
    }
    return true;
}

TEST(LogSettings, ParsesTheLevelSetting) {
    // The whole text has to be a number, apart from blanks around it: "12x" gives the default 800,
    // not 12. A negative number is kept, while one too large for an int falls back to 800.
    struct Case {
        const char* text;
        int level;
    } cases[] = {{"500", 500},  {" 300 ", 300}, {"800", 800}, {"0", 0},   {nullptr, 800},
                 {"", 800},     {"abc", 800},   {"12x", 800}, {"-1", -1}, {"99999999999", 800},
                 {"300\t", 300}};
    for (const Case& c : cases) {
        EXPECT_EQ(ParseLogLevel(c.text), c.level) << (c.text ? c.text : "(null)");
    }
}

TEST(LogSettings, FileDefaultsToTheLogFolderOfTheModuleDirectory) {
#if defined(_WIN32)
    const char* const moduleDir = "C:\\game";
    const char* const defaultFile = "C:\\game\\log\\qorva.log";
#else
    const char* const moduleDir = "/opt/game";
    const char* const defaultFile = "/opt/game/log/qorva.log";
#endif
    // The environment is read on each call, so the test can change it between calls and see the
    // effect at once.
    unsetenv("QORVA_LOG_FILE");
    EXPECT_EQ(LogSettingsFromEnvironment(moduleDir).filePath, defaultFile);
    // An empty variable counts as unset and does not yield an empty path.
    setenv("QORVA_LOG_FILE", "", 1);
    EXPECT_EQ(LogSettingsFromEnvironment(moduleDir).filePath, defaultFile);
    setenv("QORVA_LOG_FILE", "/var/tmp/x.log", 1);
    setenv("QORVA_LOG_LEVEL", "300", 1);
    LogSettings settings = LogSettingsFromEnvironment(moduleDir);
    EXPECT_EQ(settings.filePath, "/var/tmp/x.log");
    EXPECT_EQ(settings.maxLevel, 300);
    // The environment belongs to the whole process, so values left behind would reach later tests.
    unsetenv("QORVA_LOG_FILE");
    unsetenv("QORVA_LOG_LEVEL");
}

TEST(LogText, ConvertsUtf16ToUtf8AndReplacesLoneSurrogates) {
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"abc", "abc"},
        {u"w\u00f6rld", "w\xc3\xb6rld"},
        {u"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"},
        {std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd"},
        {u"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8Lossy(c.in), c.out);
}

// The fixture does not create "sub" itself, and Settings and Lines must name the same path.
class LogComponentTest : public ::testing::Test {
protected:
    LogSettings Settings(int level = 800) {
        LogSettings settings;
        settings.filePath = (m_dir.path() / "sub" / "qorva.log").string();
        settings.maxLevel = level;
        return settings;
    }
    // Call this after Shutdown: lines pass through a queue, so earlier the file may still lack
    // some.
    std::vector<std::string> Lines() { return ReadLines(m_dir.path() / "sub" / "qorva.log"); }

    SharedTempDir m_dir;
};

TEST_F(LogComponentTest, HasComponentSemanticsAndLivesOnAfterRelease) {
    CLogComponent log(Settings());
    ASSERT_TRUE(log.IsOpen());
    EXPECT_EQ(log.GetComponentID(), 0x2000010);
    EXPECT_EQ(log.GetComponentVersion(), 1);
    EXPECT_EQ(log.GetAutoRelease(), 0);
    log.SetAutoRelease(1);
    EXPECT_EQ(log.GetAutoRelease(), 1);
    log.Reserved5();
    // The component lives on the stack, so Release must not delete it, even with auto release
    // switched on.
    log.Release(0);
    log.Release(1);
    EXPECT_EQ(log.WriteLog(0, 300, u"still here\n"), 1);
    log.Shutdown();
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(LogComponentTest, WritesUtf8LinesAndDropsLevelsAboveTheSetting) {
    // The limit is inclusive: with 500 set, levels 300 and 500 are accepted (1) and 800 is refused
    // (0).
    CLogComponent log(Settings(500));
    EXPECT_EQ(log.WriteLog(0, 300, u"[P1][T2]error w\u00f6rld\n"), 1);
    EXPECT_EQ(log.WriteLog(0, 500, u"[P1][T2]info \u4e2d\n"), 1);
    EXPECT_EQ(log.WriteLog(0, 800, u"[P1][T2]trace\n"), 0);
    EXPECT_EQ(log.WriteLog(0, 300, nullptr), 0);
    log.Shutdown();
    // A write after Shutdown is refused; the count of two below shows that it left nothing in the
    // file.
    EXPECT_EQ(log.WriteLog(0, 300, u"after shutdown\n"), 0);

    std::vector<std::string> lines = Lines();
    // This must be an ASSERT, because the checks below index both lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(HasTimestamp(lines[0])) << lines[0];
    EXPECT_TRUE(HasTimestamp(lines[1])) << lines[1];
    EXPECT_EQ(lines[0].substr(24), "300 [P1][T2]error w\xc3\xb6rld");
    EXPECT_EQ(lines[1].substr(24), "500 [P1][T2]info \xe4\xb8\xad");
}

TEST_F(LogComponentTest, FileThatCannotBeOpenedMeansNoLogging) {
    // A plain file stands where a folder is needed, so opening fails whatever rights the user has.
    // The temporary stream closes at the end of the statement, before the component starts.
    std::ofstream(m_dir.path() / "plain") << "a file, not a folder";
    LogSettings settings;
    settings.filePath = (m_dir.path() / "plain" / "qorva.log").string();
    CLogComponent log(settings);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.WriteLog(0, 300, u"lost\n"), 0);
    // Shutdown must also return when no file was ever opened.
    log.Shutdown();
}

TEST_F(LogComponentTest, RotatesBySizeKeepingTheConfiguredNumberOfFiles) {
    LogSettings settings = Settings();
    // A line takes about 68 bytes: 24 for the timestamp, 4 for "500 ", 39 of text and the line
    // end. That makes 14 lines per file, so 100 lines need more than the three files kept.
    settings.maxFileBytes = 1000;
    settings.rotatedFiles = 2;
    CLogComponent log(settings);
    for (int i = 0; i < 100; ++i)
        log.WriteLog(0, 500, u"[P1][T1]a line of some forty characters\n");
    log.Shutdown();
    EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "sub" / "qorva.log"));
    EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "sub" / "qorva.1.log"));
    EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "sub" / "qorva.2.log"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "sub" / "qorva.3.log"));
    EXPECT_LE(std::filesystem::file_size(m_dir.path() / "sub" / "qorva.log"), 1000u);
}

TEST_F(LogComponentTest, ConcurrentWritersEachLineWholeAndOnce) {
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    LogSettings settings = Settings();
    settings.queueLines = kThreads * kLines;  // room for all: nothing may be dropped here
    CLogComponent log(settings);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The number t is captured by value because the loop goes on changing it; log may be a
        // reference because the threads are joined before it goes away.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) {
                std::string text = "writer " + std::to_string(t) + " line " + std::to_string(i);
                // Copying char by char into UTF-16 is right only because the text is plain ASCII.
                std::u16string wide(text.begin(), text.end());
                log.WriteLog(0, 800, (wide + u"\n").c_str());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    log.Shutdown();

    std::set<std::string> seen;
    for (const std::string& line : Lines()) {
        int writer = -1;
        int index = -1;
        char end = 0;
        // The final %c catches glued lines: a whole line gives exactly 2 conversions, while
        // anything after the second number makes it 3.
        EXPECT_TRUE(HasTimestamp(line) && std::sscanf(line.c_str() + 24, "800 writer %d line %d%c",
                                                      &writer, &index, &end) == 2)
            << line;
        // The timestamp is left out of the key, so a line written twice at different times is
        // still noticed.
        EXPECT_TRUE(seen.insert(line.substr(24)).second) << "twice: " << line;
    }
    // Together with the check for duplicates, 8 * 2000 = 16000 distinct lines mean that none was
    // lost.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(LogComponentTest, FullQueueDropsLinesInsteadOfBlockingAndSaysSo) {
    constexpr int kThreads = 4;
    constexpr int kLines = 20000;
    LogSettings settings = Settings();
    // Eight places for 80000 lines make a full queue very likely, but the final sum also holds if
    // nothing is dropped.
    settings.queueLines = 8;
    CLogComponent log(settings);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log] {
            for (int i = 0; i < kLines; ++i) log.WriteLog(0, 800, u"burst\n");
        });
    }
    for (std::thread& thread : threads) thread.join();
    log.Shutdown();

    size_t written = 0;
    size_t dropped = 0;
    for (const std::string& line : Lines()) {
        if (line.ends_with(" 800 burst")) {
            ++written;
        } else {
            unsigned long count = 0;
            // sscanf returns 1 as soon as the number is read, even if the words after it differ;
            // the find below checks the wording.
            ASSERT_TRUE(HasTimestamp(line) &&
                        std::sscanf(line.c_str() + 24, "%lu lines were dropped", &count) == 1)
                << line;
            ASSERT_NE(line.find("lines were dropped: the log queue was full"), std::string::npos);
            // The count is assigned, not added: if there are several notices, the last one has to
            // carry the full total.
            dropped = count;
        }
    }
    EXPECT_EQ(written + dropped, static_cast<size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace Qorva
