// Log file lines and debug trace lines: formats, level gates and where they go.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "CConfigFile.h"
#include "CDebugX.h"
#include "CLog.h"

namespace {

// Tests cover the log file writer and the debug tracer. LogTest gives each test its own temporary
// directory holding a config file and a log path. It points the shared CConfigFile singleton at
// that config, so the LogLevel setting a test writes decides which CLog levels reach the file. The
// CLog cases check the line format, the level gates, the recreation of a deleted file, unwritable
// targets and the 2047-character cut. The CDebugX cases check level names, the threshold and
// output-mode limits, and which flagged traces also go to the event-log reporter.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Collects the variable arguments into a va_list for CDebugX::FormatLine, and ends the list only
// after the call has used it.
std::string FormatTrace(unsigned level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = CDebugX::FormatLine(level, format, arguments);
    va_end(arguments);
    return text;
}

class LogTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of the pattern array in place. The empty config is written
    // first, so every test starts with the default gates: levels 1 to 3 written.
    void SetUp() override {
        char pattern[] = "/tmp/zymlog-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_config = m_dir + "/zymhttpsrv.conf";
        m_logPath = m_dir + "/errorlog";
        WriteConfig("");
        m_log.SetFileName(m_logPath);
    }
    void TearDown() override { std::system(("rm -rf " + m_dir).c_str()); }

    // Clearing the singleton before pointing it at the file stops settings from an earlier test or
    // case from carrying over, since the instance is shared by all tests.
    void WriteConfig(const std::string& text) {
        std::ofstream(m_config) << text;
        CConfigFile::Instance().Clear();
        CConfigFile::Instance().SetPath(m_config);
    }

    std::string m_dir, m_config, m_logPath;
    CLog m_log;
};

TEST_F(LogTest, LineFormatCarriesTimeAndPaddedLevelName) {
    WriteConfig("[GENERAL]\nLogLevel=4\n");
    struct Case {
        int level;
        const char* name;
    } cases[] = {{1, "ERROR        "}, {2, "WARNING      "}, {3, "INFORMATIONAL"}, {4, "INFORMATIONAL2"}};
    for (const Case& c : cases) {
        int written = m_log.WriteLog(c.level, "value %d\n", 42);
        EXPECT_GT(written, 0);
    }
    std::istringstream lines(ReadAll(m_logPath));
    std::string line;
    for (const Case& c : cases) {
        ASSERT_TRUE(std::getline(lines, line));
        // Expects the date, the time, the quoted level name and the message; getline has already
        // dropped the newline. Names are padded to 13 characters, for example "ERROR" plus 8
        // spaces, while the 14-character INFORMATIONAL2 gets no padding.
        std::regex pattern(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} ")" + std::string(c.name) +
                           R"(" value 42$)");
        EXPECT_TRUE(std::regex_match(line, pattern)) << line;
    }
}

TEST_F(LogTest, LevelGates) {
    struct Case {
        const char* config;
        // Level 0 is never written. An empty LogLevel= writes nothing, and "9x" lets level 4
        // through just as LogLevel=4 does.
        bool written[5];  // by level 0..4
    } cases[] = {
        {"", {false, true, true, true, false}},
        {"[GENERAL]\nLogLevel=0\n", {false, false, false, false, false}},
        {"[GENERAL]\nLogLevel=2\n", {false, true, true, false, false}},
        {"[GENERAL]\nLogLevel=4\n", {false, true, true, true, true}},
        {"[GENERAL]\nLogLevel=\n", {false, false, false, false, false}},
        {"[GENERAL]\nLogLevel=9x\n", {false, true, true, true, true}},
    };
    for (const Case& c : cases) {
        WriteConfig(c.config);
        for (int level = 0; level <= 4; ++level) {
            // Removing the file before each write means access() sees only what this one call
            // created.
            unlink(m_logPath.c_str());
            int written = m_log.WriteLog(level, "x\n");
            EXPECT_EQ(written > 0, c.written[level]) << c.config << " level " << level;
            EXPECT_EQ(access(m_logPath.c_str(), F_OK) == 0, c.written[level])
                << c.config << " level " << level;
        }
    }
}

TEST_F(LogTest, DeletedFileIsRecreatedAndUnwritableTargetsAreSkipped) {
    EXPECT_GT(m_log.WriteLog(1, "first\n"), 0);
    unlink(m_logPath.c_str());
    EXPECT_GT(m_log.WriteLog(1, "second\n"), 0);
    EXPECT_NE(ReadAll(m_logPath).find("second"), std::string::npos);
    EXPECT_EQ(ReadAll(m_logPath).find("first"), std::string::npos);

    CLog directory;
    directory.SetFileName(m_dir + "/");  // an event log without a file name
    // Each unusable target makes WriteLog return 0 instead of failing.
    EXPECT_EQ(directory.WriteLog(1, "x\n"), 0);
    CLog missing;
    missing.SetFileName(m_dir + "/no/such/dir/log");
    EXPECT_EQ(missing.WriteLog(1, "x\n"), 0);
    CLog unnamed;
    EXPECT_EQ(unnamed.WriteLog(1, "x\n"), 0);
}

TEST_F(LogTest, LongLinesAreCutAt2047Characters) {
    std::string text(5000, 'a');
    // A 5000-character message comes back as 2047 both in the return value and in the file size,
    // so no newline or other byte is added after the cut.
    int written = m_log.WriteLog(1, "%s", text.c_str());
    EXPECT_EQ(written, 2047);
    EXPECT_EQ(ReadAll(m_logPath).size(), 2047u);
}

// The high bits do not change the name: 0x10000003 and 0x30000003 format as ERROR, 0x20000002 as
// WARNING.
TEST(TraceTest, LineTextNamesTheLevel) {
    struct Case {
        unsigned level;
        const char* expected;
    } cases[] = {
        {0, "[DISABLE]: t 1"},        {1, "[INFO]: t 1"},           {2, "[WARNING]: t 1"},
        {3, "[ERROR]: t 1"},          {0x10000003, "[ERROR]: t 1"}, {0x20000002, "[WARNING]: t 1"},
        {0x30000003, "[ERROR]: t 1"}, {0x10000001, "[INFO]: t 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatTrace(c.level, "t %d", 1), c.expected);
    }
}

TEST(TraceTest, ThresholdModeAndEventLogFlag) {
    char pattern[] = "/tmp/zymtrace-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string path = dir + "/zymhttpsrv.debug";
    CDebugX trace;
    EXPECT_FALSE(trace.OpenDebugFile(""));
    ASSERT_TRUE(trace.OpenDebugFile(path));
    EXPECT_EQ(trace.GetOutputMode(), CDebugX::kDebugFile);

    trace.SetThreshold(2);
    // With the threshold at 2, the values 0, 4 and -1 are refused and leave it at 2. Mode 6 is
    // refused in the same way.
    for (int refused : {0, 4, -1}) {
        trace.SetThreshold(refused);
        EXPECT_EQ(trace.GetThreshold(), 2);
    }
    trace.SetOutputMode(6);
    EXPECT_EQ(trace.GetOutputMode(), CDebugX::kDebugFile);

    std::vector<std::string> events;
    trace.SetEventLogReporter([&](const std::string& text) { events.push_back(text); });
    // Level 1 is below the threshold, so it is not in the file. The 0x10000000-flagged info line
    // still reaches the reporter, though it does not reach the file.
    trace.Trace(1, "below threshold\n");
    trace.Trace(2, "warning line\n");
    trace.Trace(0x10000003, "flagged %s\n", "error");
    trace.Trace(0x10000001, "flagged info\n");
    trace.Trace(0, "never\n");

    EXPECT_EQ(ReadAll(path), "[WARNING]: warning line\n[ERROR]: flagged error\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "[ERROR]: flagged error\n");
    EXPECT_EQ(events[1], "[INFO]: flagged info\n");

    // A mode without an output suppresses the trace but not the event log.
    trace.SetOutputMode(5);
    trace.Trace(0x10000003, "silent\n");
    EXPECT_EQ(ReadAll(path).find("silent"), std::string::npos);
    EXPECT_EQ(events.size(), 3u);
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
