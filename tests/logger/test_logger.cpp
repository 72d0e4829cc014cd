// The log library's component: settings, UTF-8 lines, level filter,
// rotation, concurrent writers, and a full queue that holds a caller up
// only while its writer moves and counts the lines it had to drop.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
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
    // In the shape a d matches one digit and every other character matches itself. The array's
    // size counts the closing NUL, so both the length check and the loop leave that one out and
    // look at 24 characters.
    static const char kShape[] = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < sizeof(kShape) - 1)
        return false;
    for (size_t i = 0; i + 1 < sizeof(kShape); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (kShape[i] == 'd' ? !digit : line[i] != kShape[i])
            return false;
    }
    return true;
}

TEST(LogSettings, ParsesTheLevelSetting) {
    // Text that is not wholly a number gives 800, as do null, the empty string and a number too
    // large for an int: "12x" is not read as 12. Blanks and tabs around the number are accepted,
    // and so is a negative value: "-1" stays -1.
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
    // A value inherited from the shell would win over the default, so the variable is cleared
    // first. Set but empty must then give the same path as not set at all.
    unsetenv("QORVA_LOG_FILE");
    EXPECT_EQ(LogSettingsFromEnvironment(moduleDir).filePath, defaultFile);
    setenv("QORVA_LOG_FILE", "", 1);
    EXPECT_EQ(LogSettingsFromEnvironment(moduleDir).filePath, defaultFile);
    setenv("QORVA_LOG_FILE", "/var/tmp/x.log", 1);
    setenv("QORVA_LOG_LEVEL", "300", 1);
    LogSettings settings = LogSettingsFromEnvironment(moduleDir);
    EXPECT_EQ(settings.filePath, "/var/tmp/x.log");
    EXPECT_EQ(settings.maxLevel, 300);
    // The environment belongs to the whole process, so values left here would reach later tests
    // that read these settings.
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

// Each test gets a new fixture and with it a new folder. Nothing here creates "sub", so the tests
// that read their lines back also rely on the component creating the missing folder of its file.
class LogComponentTest : public ::testing::Test {
protected:
    // The setting is the highest level still written, so the default of 800 lets the 300, 500 and
    // 800 used here through.
    LogSettings Settings(int level = 800) {
        LogSettings settings;
        settings.filePath = (m_dir.path() / "sub" / "qorva.log").string();
        settings.maxLevel = level;
        return settings;
    }
    // Call this after Shutdown, when the queued lines have been written out. A file that does not
    // exist reads as no lines.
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
    // The component is a local variable, so Release must not delete it, whatever its argument. The
    // line written afterwards has to be accepted and must turn up in the file.
    log.Release(0);
    log.Release(1);
    EXPECT_EQ(log.WriteLog(0, 300, u"still here\n"), 1);
    log.Shutdown();
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(LogComponentTest, WritesUtf8LinesAndDropsLevelsAboveTheSetting) {
    // WriteLog returns 1 for a line it takes and 0 for one it refuses. With 500 as the limit,
    // level 800 is refused, and so are a null text and any line after Shutdown, which leaves two
    // lines from five calls.
    CLogComponent log(Settings(500));
    EXPECT_EQ(log.WriteLog(0, 300, u"[P1][T2]error w\u00f6rld\n"), 1);
    EXPECT_EQ(log.WriteLog(0, 500, u"[P1][T2]info \u4e2d\n"), 1);
    EXPECT_EQ(log.WriteLog(0, 800, u"[P1][T2]trace\n"), 0);
    EXPECT_EQ(log.WriteLog(0, 300, nullptr), 0);
    log.Shutdown();
    EXPECT_EQ(log.WriteLog(0, 300, u"after shutdown\n"), 0);

    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(HasTimestamp(lines[0])) << lines[0];
    EXPECT_TRUE(HasTimestamp(lines[1])) << lines[1];
    // The timestamp takes 24 characters, then come the level, a space and the text. The caller's
    // own newline ends the line, and no blank line follows it.
    EXPECT_EQ(lines[0].substr(24), "300 [P1][T2]error w\xc3\xb6rld");
    EXPECT_EQ(lines[1].substr(24), "500 [P1][T2]info \xe4\xb8\xad");
}

TEST_F(LogComponentTest, FileThatCannotBeOpenedMeansNoLogging) {
    // A regular file stands where the path needs a folder, so the open fails whatever rights the
    // user running the test has. WriteLog and Shutdown must still be callable on the component
    // that results.
    std::ofstream(m_dir.path() / "plain") << "a file, not a folder";
    LogSettings settings;
    settings.filePath = (m_dir.path() / "plain" / "qorva.log").string();
    CLogComponent log(settings);
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.WriteLog(0, 300, u"lost\n"), 0);
    log.Shutdown();
}

TEST_F(LogComponentTest, RotatesBySizeKeepingTheConfiguredNumberOfFiles) {
    LogSettings settings = Settings();
    settings.maxFileBytes = 1000;
    settings.rotatedFiles = 2;
    CLogComponent log(settings);
    // A line takes 68 bytes: 24 for the timestamp, 4 for the level and its space, 39 of text and
    // the newline. At most 14 fit in 1000 bytes, so 100 lines need at least eight files, far more
    // than the current one and the two rotated ones that may remain.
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
        // The writer number t is captured by value because the loop changes it while the threads
        // run. The log is shared by reference, so it must outlive the join below.
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) {
                std::string text = "writer " + std::to_string(t) + " line " + std::to_string(i);
                // Copying char by char into UTF-16 is correct only because the text is plain
                // ASCII.
                std::u16string wide(text.begin(), text.end());
                log.WriteLog(0, 800, (wide + u"\n").c_str());
            }
        });
    }
    // The writers have to finish first, since a line that arrives after Shutdown is refused.
    for (std::thread& thread : threads) thread.join();
    log.Shutdown();

    std::set<std::string> seen;
    for (const std::string& line : Lines()) {
        int writer = -1;
        int index = -1;
        // The %c catches anything left after the index: a clean line fills two fields, while one
        // with part of another glued to it fills three and fails.
        char end = 0;
        EXPECT_TRUE(HasTimestamp(line) && std::sscanf(line.c_str() + 24, "800 writer %d line %d%c",
                                                      &writer, &index, &end) == 2)
            << line;
        // The timestamp is cut off before the comparison, because the same line written twice
        // could carry two different times.
        EXPECT_TRUE(seen.insert(line.substr(24)).second) << "twice: " << line;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(LogComponentTest, FullQueueHoldsWritersUntilThereIsRoomSoNothingIsLostAtLevel500) {
    constexpr int kThreads = 4;
    constexpr int kLines = 5000;
    LogSettings settings = Settings(500);
    settings.queueLines = 16;  // far fewer than the burst: writers wait all the time
    // A writer that moves makes room long before this: no line may be lost.
    settings.queueWait = std::chrono::seconds(10);
    CLogComponent log(settings);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) {
                std::string text = "writer " + std::to_string(t) + " line " + std::to_string(i);
                std::u16string wide(text.begin(), text.end());
                log.WriteLog(0, 500, (wide + u"\n").c_str());
                // These lines are above the limit and must leave no trace in the file: one that
                // got through would start with 800 and fail the scan below.
                log.WriteLog(0, 800, u"a trace above the level\n");
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    log.Shutdown();

    // Lines of different writers may mix in any order, but those of one writer must keep theirs.
    // next[w] is the index that writer w has to show next.
    int next[kThreads] = {};
    for (const std::string& line : Lines()) {
        int writer = -1;
        int index = -1;
        ASSERT_TRUE(HasTimestamp(line) &&
                    std::sscanf(line.c_str() + 24, "500 writer %d line %d", &writer, &index) == 2)
            << line;
        // The number comes from the file and is used as an array index below, so it is checked
        // first.
        ASSERT_TRUE(writer >= 0 && writer < kThreads) << line;
        EXPECT_EQ(index, next[writer]) << "out of order or lost before: " << line;
        next[writer] = index + 1;
    }
    // Lines lost at the end of a writer's run have no successor to reveal the gap, so the final
    // counts are compared too.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "writer " << t;
}

#if !defined(_WIN32)
// A log file that holds its writer up: a FIFO that nobody reads until
// Release, so the writer blocks once the pipe is full.
class StuckFile {
public:
    explicit StuckFile(const std::filesystem::path& path) : m_path(path) {
        // Without O_NONBLOCK this open would wait for a writer. Having a reader in place also lets
        // the log open its end without waiting, and its writes then fill the pipe instead of
        // failing for want of a reader.
        if (mkfifo(path.c_str(), 0600) == 0)
            m_reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    }
    // The drain thread uses the descriptor, so it is joined before the close. It ends when the log
    // closes its end of the pipe, so the StuckFile must be declared before the component and thus
    // be destroyed after it.
    ~StuckFile() {
        if (m_drain.joinable())
            m_drain.join();
        if (m_reader >= 0)
            close(m_reader);
    }
    bool Ready() const { return m_reader >= 0; }
    std::string Path() const { return m_path.string(); }

    // Reads from now on, until the writer closes the file. Once only.
    void Release() {
        // A second call does nothing while the drain thread is still to be joined. Once Lines has
        // joined it, a further call starts another thread, which meets the end of the file and
        // stops.
        if (m_drain.joinable() || m_reader < 0)
            return;
        m_drain = std::thread([this] {
            // The descriptor was opened non-blocking, and an empty pipe would then fail the read
            // with EAGAIN and end the loop early. Blocking reads wait for data and return 0 once
            // no writer has the pipe open, so Release belongs after the component has opened the
            // file.
            fcntl(m_reader, F_SETFL, fcntl(m_reader, F_GETFL) & ~O_NONBLOCK);
            char buffer[65536];
            for (ssize_t n; (n = read(m_reader, buffer, sizeof buffer)) != 0;) {
                if (n > 0)
                    m_text.append(buffer, static_cast<size_t>(n));
                else if (errno != EINTR)
                    break;
            }
        });
    }
    // What was read; call after the component has shut down.
    std::vector<std::string> Lines() {
        // The drain thread fills m_text without a lock, so the text may be read only after this
        // join. Release must have been called before, as there is no thread to join otherwise.
        m_drain.join();
        std::vector<std::string> lines;
        std::istringstream in(m_text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    std::filesystem::path m_path;
    int m_reader = -1;
    std::thread m_drain;
    std::string m_text;
};

// Declared after the log component, so it is destroyed first: a test that
// ends before its Release still frees the writer, and the component's
// shutdown does not wait on a full pipe for ever.
class ReleaseAtEnd {
public:
    explicit ReleaseAtEnd(StuckFile& file) : m_file(file) {}
    ~ReleaseAtEnd() { m_file.Release(); }
    ReleaseAtEnd(const ReleaseAtEnd&) = delete;
    ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;

private:
    StuckFile& m_file;
};

// A generous bound for a loop that waits on the writer thread.
constexpr auto kWriterBound = std::chrono::seconds(20);

// The count of "N lines were dropped: the log queue was full", or -1.
long DroppedCount(const std::string& line) {
    static const char kText[] = " lines were dropped: the log queue was full";
    unsigned long count = 0;
    // Rebuilding the whole text from the number rejects anything extra. "500 12 lines were
    // dropped..." scans as 500 but differs from "500 lines were dropped...", so a count line with
    // a level in front gives -1.
    if (!HasTimestamp(line) || !line.ends_with(kText) ||
        std::sscanf(line.c_str() + 24, "%lu", &count) != 1 ||
        line.substr(24) != std::to_string(count) + kText)
        return -1;
    return static_cast<long>(count);
}

TEST_F(LogComponentTest, StuckWriterHoldsTheCallerOnceAndTheGapIsCountedInItsPlace) {
    StuckFile file(m_dir.path() / "stuck.log");
    ASSERT_TRUE(file.Ready()) << std::strerror(errno);
    LogSettings settings;
    settings.filePath = file.Path();
    settings.queueLines = 16;
    settings.queueWait = std::chrono::milliseconds(200);
    CLogComponent log(settings);
    ReleaseAtEnd release(file);
    ASSERT_TRUE(log.IsOpen());

    // Lines of about 1 KiB fill the pipe after a few dozen.
    const std::string pad(1000, 'x');
    constexpr int kBurst = 2000;
    int queued = 0;
    auto start = std::chrono::steady_clock::now();
    // If every refused line waited its own 200 ms, 2000 lines could take about 400 seconds. The
    // bound stops such a burst soon after 20 seconds, and the elapsed time check below then fails.
    for (int i = 0; i < kBurst && std::chrono::steady_clock::now() - start < kWriterBound; ++i) {
        std::string text = "burst " + std::to_string(i) + " " + pad + "\n";
        queued += log.WriteLog(0, 500, std::u16string(text.begin(), text.end()).c_str());
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, settings.queueWait);
    // One wait, not one per dropped line (that would be minutes).
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    // How many lines the pipe holds depends on the system, so only the limits are checked: at
    // least the 16 the queue has room for, and fewer than the whole burst.
    EXPECT_GE(queued, 16);
    EXPECT_LT(queued, kBurst);

    // Freed, the writer catches up; lines are refused until there is room.
    file.Release();
    int refused = 0;
    const auto freed = std::chrono::steady_clock::now();
    bool taken = false;
    while (!taken && std::chrono::steady_clock::now() - freed < kWriterBound) {
        taken = log.WriteLog(0, 500, u"after the gap\n") != 0;
        // Each refused attempt is itself a lost line, so the log's own count has to include it.
        refused += taken ? 0 : 1;
    }
    ASSERT_TRUE(taken) << "the freed writer never made room";
    log.Shutdown();

    std::vector<std::string> lines = file.Lines();
    // The two extra lines are the count and the line after the gap. With 90 lines queued and 3
    // attempts refused, the file has 92 lines, and lines[90] reports 2000 - 90 + 3 = 1913 dropped.
    ASSERT_EQ(lines.size(), static_cast<size_t>(queued) + 2);
    for (int i = 0; i < queued; ++i) {
        std::string expected = "500 burst " + std::to_string(i) + " " + pad;
        ASSERT_TRUE(HasTimestamp(lines[i]) && lines[i].substr(24) == expected) << lines[i];
    }
    EXPECT_EQ(DroppedCount(lines[queued]), kBurst - queued + refused) << lines[queued];
    EXPECT_EQ(lines[queued + 1].substr(24), "500 after the gap");
}

TEST_F(LogComponentTest, LinesLostAtTheEndAreCountedWhenTheLogShutsDown) {
    StuckFile file(m_dir.path() / "stuck.log");
    ASSERT_TRUE(file.Ready()) << std::strerror(errno);
    LogSettings settings;
    settings.filePath = file.Path();
    settings.queueLines = 4;
    settings.queueWait = std::chrono::milliseconds(50);
    CLogComponent log(settings);
    ReleaseAtEnd release(file);
    const std::string filler = "filler " + std::string(4000, 'y') + "\n";
    const std::u16string line(filler.begin(), filler.end());
    int queued = 0;
    int dropped = 0;
    const auto start = std::chrono::steady_clock::now();
    // The loop runs until ten lines are lost, however many the pipe and the queue take first. The
    // time bound ends it if the writer never gets stuck.
    while (dropped < 10 && std::chrono::steady_clock::now() - start < kWriterBound) {
        if (log.WriteLog(0, 300, line.c_str()))
            ++queued;
        else
            ++dropped;
    }
    ASSERT_EQ(dropped, 10) << "the stuck writer kept taking lines";
    // Shutdown writes out what is queued, which cannot finish on a full pipe, so the reader has to
    // start first.
    file.Release();
    log.Shutdown();

    std::vector<std::string> lines = file.Lines();
    // No line is accepted after the ten lost ones, so no later write can bring the count into the
    // file. Shutdown has to add it, as the one line after those queued.
    ASSERT_EQ(lines.size(), static_cast<size_t>(queued) + 1);
    EXPECT_EQ(DroppedCount(lines.back()), 10) << lines.back();
}
#endif

}  // namespace
}  // namespace Qorva
