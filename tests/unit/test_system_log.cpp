// The system log: records wait in order for a slow log reader, callers never wait, and
// whatever has to be dropped is counted in a record of its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "SystemLog.h"

namespace {

using Clock = std::chrono::steady_clock;

class SystemLogTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zymsyslog.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::string path = m_dir + "/log.sock";
        m_reader = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(m_reader, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(bind(m_reader, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        setenv("ZYM_SYSLOG_SOCKET", path.c_str(), 1);
        // Debug lines go to the log only under the service manager.
        setenv("NOTIFY_SOCKET", (m_dir + "/notify.sock").c_str(), 1);
    }
    void TearDown() override {
        close(m_reader);
        unsetenv("NOTIFY_SOCKET");
        std::filesystem::remove_all(m_dir);
    }

    // Reads datagrams until done(received) holds; fails naming what came after 30 s.
    template <typename Done>
    void ReadUntil(Done done, const char* awaited) {
        auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd readable{m_reader, POLLIN, 0};
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) != 1) {
                std::string last = m_received.empty() ? "nothing" : m_received.back();
                FAIL() << "waited 30 s for " << awaited << "; got " << m_received.size()
                       << " records, the last: " << last;
            }
            // Everything that is there, before looking again.
            char buffer[4096];
            ssize_t length;
            while ((length = recv(m_reader, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
                m_received.emplace_back(buffer, static_cast<size_t>(length));
            }
        }
    }

    std::string m_dir;
    int m_reader = -1;
    std::vector<std::string> m_received;
};

// Record counts the drop notices give, e.g. "12 event records and 4736 debug lines dropped".
struct Dropped {
    size_t events = 0;
    size_t debugLines = 0;
    size_t notices = 0;
};

Dropped CountDropped(const std::vector<std::string>& records) {
    static const std::regex kNotice(
        R"(^<28>\w{3} [ \d]\d \d\d:\d\d:\d\d \S+\[\d+\]: (?:(\d+) event records(?: and |(?= dropped)))?(?:(\d+) debug lines)? dropped: the system log could not take them$)");
    Dropped dropped;
    for (const std::string& record : records) {
        std::smatch match;
        if (std::regex_match(record, match, kNotice)) {
            ++dropped.notices;
            if (match[1].matched) {
                dropped.events += std::stoul(match[1]);
            }
            if (match[2].matched) {
                dropped.debugLines += std::stoul(match[2]);
            }
        }
    }
    return dropped;
}

// The numbers of the records whose text is "<what> <n>", in arrival order.
std::vector<int> Numbers(const std::vector<std::string>& records, const std::string& what) {
    std::vector<int> numbers;
    std::string marker = ": " + what + " ";
    for (const std::string& record : records) {
        size_t at = record.find(marker);
        if (at != std::string::npos) {
            numbers.push_back(std::stoi(record.substr(at + marker.size())));
        }
    }
    return numbers;
}

TEST_F(SystemLogTest, RecordFormatAndPriorities) {
    struct Case {
        platform::EventType type;
        const char* expected;
    };
    const Case cases[] = {
        {platform::EventType::kCritical, "<26>"},
        {platform::EventType::kError, "<27>"},
        {platform::EventType::kWarning, "<28>"},
        {platform::EventType::kInformation, "<30>"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(platform::WriteEventRecord("ZymTest", c.type, 110, "Create RaidSet\n"));
    }
    platform::WriteDebugOutput("ZymTrace", "a debug line\n");
    ReadUntil([&] { return m_received.size() == 5; }, "four event records and a debug line");
    // "<pri>Mmm dd hh:mm:ss ident[pid]: text", the text without its line end.
    const std::string stamp = R"(\w{3} [ \d]\d \d\d:\d\d:\d\d )";
    const std::string pid = "\\[" + std::to_string(getpid()) + "\\]: ";
    const char* names[] = {"critical", "error", "warning", "information"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(m_received[i]);
        std::string expected =
            cases[i].expected + stamp + "ZymTest" + pid + "event 110 " + names[i] + ": Create RaidSet";
        EXPECT_TRUE(std::regex_match(m_received[i], std::regex(expected)));
    }
    EXPECT_TRUE(
        std::regex_match(m_received[4], std::regex("<31>" + stamp + "ZymTrace" + pid + "a debug line")))
        << m_received[4];
}

// The log reader stops reading while a flood of debug lines and a few event records are
// written: nobody waits, and once the reader goes on every event record arrives in order,
// the debug lines that found no room are counted, and nothing is lost without a count.
TEST_F(SystemLogTest, StalledReaderLosesNoEventRecord) {
    constexpr int kEvents = 20;
    constexpr int kDebugLinesPerEvent = 250;
    auto started = Clock::now();
    int debugLine = 0;
    for (int event = 1; event <= kEvents; ++event) {
        for (int i = 0; i < kDebugLinesPerEvent; ++i) {
            platform::WriteDebugOutput("ZymTrace", "debug " + std::to_string(++debugLine));
        }
        EXPECT_TRUE(platform::WriteEventRecord("ZymTest", platform::EventType::kWarning, 110,
                                               "event " + std::to_string(event)));
    }
    auto took = Clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(2)) << "writers waited for the stalled log reader";

    ReadUntil(
        [&] {
            Dropped dropped = CountDropped(m_received);
            return Numbers(m_received, "event 110 warning: event").size() == kEvents &&
                   Numbers(m_received, "debug").size() + dropped.debugLines == static_cast<size_t>(debugLine);
        },
        "20 event records, and every debug line either received or counted as dropped");

    std::vector<int> events = Numbers(m_received, "event 110 warning: event");
    for (int n = 0; n < kEvents; ++n) {
        EXPECT_EQ(events[n], n + 1) << "event records out of order";
    }
    std::vector<int> debugLines = Numbers(m_received, "debug");
    EXPECT_TRUE(std::is_sorted(debugLines.begin(), debugLines.end())) << "debug lines out of order";
    Dropped dropped = CountDropped(m_received);
    EXPECT_GE(dropped.notices, 1u);
    EXPECT_EQ(dropped.events, 0u);
    EXPECT_GT(dropped.debugLines, 0u);
    EXPECT_EQ(platform::FlushSystemLog(std::chrono::seconds(10)), 0u);
}

// Debug lines gather for a moment before they are sent, but a lone one is not held back
// for company, and an event record written among them keeps its place.
TEST_F(SystemLogTest, GatheredDebugLinesKeepTheirPlace) {
    platform::WriteDebugOutput("ZymTrace", "debug 1");
    ReadUntil([&] { return m_received.size() == 1; }, "the lone debug line");
    for (int n = 2; n <= 40; n += 2) {
        platform::WriteDebugOutput("ZymTrace", "debug " + std::to_string(n));
        EXPECT_TRUE(platform::WriteEventRecord("ZymTest", platform::EventType::kWarning, 110,
                                               "debug " + std::to_string(n + 1)));
    }
    ReadUntil([&] { return Numbers(m_received, "debug").size() == 41; }, "41 lines and records");
    std::vector<int> order = Numbers(m_received, "debug");
    for (int n = 0; n < 41; ++n) {
        EXPECT_EQ(order[n], n + 1) << "debug lines and event records out of order";
    }
}

// Past the queue's bound even event records are dropped, but each one is counted, the
// caller learns it, and the ones that were queued all arrive in order.
TEST_F(SystemLogTest, EventRecordsBeyondTheBoundAreCounted) {
    constexpr int kEvents = 6000;
    int queued = 0;
    std::vector<int> expected;
    for (int n = 1; n <= kEvents; ++n) {
        if (platform::WriteEventRecord("ZymTest", platform::EventType::kError, 7,
                                       "record " + std::to_string(n))) {
            ++queued;
            expected.push_back(n);
        }
    }
    EXPECT_LT(queued, kEvents) << "the queue has no bound";
    EXPECT_GT(queued, 1000) << "the queue holds too few event records";
    ReadUntil(
        [&] {
            return Numbers(m_received, "event 7 error: record").size() + CountDropped(m_received).events ==
                   static_cast<size_t>(kEvents);
        },
        "6000 event records, received or counted as dropped");
    EXPECT_EQ(Numbers(m_received, "event 7 error: record"), expected);
    EXPECT_EQ(CountDropped(m_received).events, static_cast<size_t>(kEvents - queued));
}

// A flush with a reader that takes nothing comes back after its timeout, telling how many
// records still wait; they are delivered once the reader reads.
TEST_F(SystemLogTest, FlushIsBoundedAndTellsWhatIsLeft) {
    for (int n = 1; n <= 50; ++n) {
        EXPECT_TRUE(platform::WriteEventRecord("ZymTest", platform::EventType::kInformation, 1,
                                               "record " + std::to_string(n)));
    }
    auto started = Clock::now();
    size_t left = platform::FlushSystemLog(std::chrono::milliseconds(200));
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    EXPECT_GT(left, 0u) << "a reader that reads nothing took every record";
    ReadUntil([&] { return Numbers(m_received, "event 1 information: record").size() == 50; },
              "the 50 records");
    EXPECT_EQ(platform::FlushSystemLog(std::chrono::seconds(10)), 0u);
}

// Records for a log socket nobody serves cannot be delivered; they cost the caller no
// wait, and the log hears how many were lost as soon as it can be reached again.
TEST_F(SystemLogTest, RecordsForAMissingLogAreCountedWhenItIsBack) {
    const std::string live = m_dir + "/log.sock";
    setenv("ZYM_SYSLOG_SOCKET", (m_dir + "/missing.sock").c_str(), 1);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_TRUE(platform::WriteEventRecord("ZymTest", platform::EventType::kError, 5, "lost"));
    }
    EXPECT_EQ(platform::FlushSystemLog(std::chrono::seconds(10)), 0u)
        << "records for a missing log still wait";
    setenv("ZYM_SYSLOG_SOCKET", live.c_str(), 1);
    EXPECT_TRUE(platform::WriteEventRecord("ZymTest", platform::EventType::kError, 5, "back"));
    ReadUntil([&] { return m_received.size() == 2; }, "the drop count and the record");
    EXPECT_EQ(CountDropped({m_received[0]}).events, 3u) << m_received[0];
    EXPECT_NE(m_received[1].find("event 5 error: back"), std::string::npos) << m_received[1];
}

// The writer thread takes no process signals: a stop request (SIGTERM) must reach the
// thread that waits for it, not the writer, whichever thread wrote the first record.
TEST_F(SystemLogTest, WriterThreadBlocksStopSignals) {
    sigset_t stop, previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stop, &previous);
    EXPECT_TRUE(platform::WriteEventRecord("ZymTest", platform::EventType::kInformation, 1, "started"));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_EQ(platform::FlushSystemLog(std::chrono::seconds(10)), 0u);

    std::string blocked;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "zym-syslog") {
            continue;
        }
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0) {
                blocked = line.substr(7);
            }
        }
    }
    ASSERT_FALSE(blocked.empty()) << "no thread named zym-syslog";
    unsigned long long mask = std::stoull(blocked, nullptr, 16);
    EXPECT_NE(mask & (1ull << (SIGTERM - 1)), 0u) << "SigBlk:" << blocked;
    EXPECT_NE(mask & (1ull << (SIGINT - 1)), 0u) << "SigBlk:" << blocked;
}

// A forked child has no writer thread of its own: its records go straight to the log, and
// it ends without waiting for the parent's writer.
TEST_F(SystemLogTest, ForkedChildWritesAndEnds) {
    EXPECT_TRUE(platform::WriteEventRecord("ZymTest", platform::EventType::kInformation, 1, "parent"));
    ASSERT_EQ(platform::FlushSystemLog(std::chrono::seconds(10)), 0u);
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool written = platform::WriteEventRecord("ZymTest", platform::EventType::kInformation, 1, "child");
        exit(written ? 0 : 1);  // with the destructors of a normal end
    }
    int status = 0;
    pid_t ended = 0;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the forked child did not end within 30 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ReadUntil([&] { return m_received.size() == 2; }, "the parent's and the child's record");
    EXPECT_NE(m_received[0].find("[" + std::to_string(getpid()) + "]: event 1 information: parent"),
              std::string::npos)
        << m_received[0];
    EXPECT_NE(m_received[1].find("[" + std::to_string(child) + "]: event 1 information: child"),
              std::string::npos)
        << m_received[1];
}

}  // namespace
