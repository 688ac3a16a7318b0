// How the tray manager meets the service: the process check, the monitor discovery and
// status poll, and the message pipe served to the service's writer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ControllerPoller.h"
#include "ManagerRows.h"
#include "MessagePipe.h"
#include "PipeServer.h"
#include "ProcessList.h"
#include "ServicePipe.h"
#include "ZymFrame.h"

namespace {

namespace fs = std::filesystem;

// Same pattern as the helper in the rows tests: a unique directory from mkdtemp, removed together
// with its contents when the object goes out of scope.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/zymgui.XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(m_path); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A /proc look-alike: one directory per process with an exe link, or only a comm file
// for processes whose link may not be read.
class FakeProc {
public:
    // The exe symlink may point at a path that does not exist, because only the link text is read,
    // as with a deleted binary. Leaving exe empty models a process whose link cannot be read. comm
    // ends with a newline, as the kernel writes it.
    void Process(const std::string& pid, const std::string& exe, const std::string& comm = "") {
        fs::create_directories(m_dir.Path() + "/" + pid);
        if (!exe.empty()) {
            fs::create_symlink(exe, m_dir.Path() + "/" + pid + "/exe");
        }
        if (!comm.empty()) {
            std::ofstream(m_dir.Path() + "/" + pid + "/comm") << comm << "\n";
        }
    }
    const std::string& Root() const { return m_dir.Path(); }

private:
    TempDir m_dir;
};

// A match needs the whole base name of the exe link, compared without regard to case, and a
// trailing " (deleted)" is ignored. When a link exists it decides alone, so pid 106 is not found
// despite its comm. Without a link, comm decides. Directories with non-numeric names are skipped.
// Each case builds a fresh FakeProc that holds only that one process.
TEST(GuiProcessCheck, WholeExecutableNameOnly) {
    const struct {
        const char* pid;
        const char* exe;
        const char* comm;
        bool found;
    } cases[] = {
        {"100", "/opt/zym/ZymHttpSrvGUI", "ZymHttpSrvGUI", false},  // the manager itself
        {"101", "/opt/zym/ZymHttpSr", "ZymHttpSr", false},
        {"102", "/tmp/ZymHttpSrv.bak", "ZymHttpSrv.bak", false},
        {"103", "/opt/zym/ZymHttpSrv", "ZymHttpSrv", true},
        {"104", "/opt/zym/zymhttpsrv", "zymhttpsrv", true},
        {"105", "/opt/zym/ZymHttpSrv (deleted)", "ZymHttpSrv", true},
        {"106", "/usr/bin/python3", "ZymHttpSrv", false},  // the link decides when it can be read
        {"107", "", "ZymHttpSrv", true},                   // another user's process
        {"108", "", "ZymHttpSrvGUI", false},
        {"self", "/opt/zym/ZymHttpSrv", "", false},  // not a process directory
    };
    for (const auto& c : cases) {
        FakeProc proc;
        proc.Process(c.pid, c.exe, c.comm);
        EXPECT_EQ(gui::IsProcessRunning("ZymHttpSrv", proc.Root()), c.found) << c.pid;
    }
    EXPECT_FALSE(gui::IsProcessRunning("ZymHttpSrv", "/nonexistent/proc"));
}

// The scan must pass over entries that do not match, such as init and the manager itself, and
// still find the service that is added later.
TEST(GuiProcessCheck, AmongOthers) {
    FakeProc proc;
    proc.Process("1", "/sbin/init");
    proc.Process("20", "/opt/zym/ZymHttpSrvGUI");
    EXPECT_FALSE(gui::IsProcessRunning("ZymHttpSrv", proc.Root()));
    proc.Process("31", "/opt/zym/ZymHttpSrv");
    EXPECT_TRUE(gui::IsProcessRunning("ZymHttpSrv", proc.Root()));
}

// The service's monitor ports on loopback: the root monitor on a port of its own and one
// monitor per controller on consecutive ports. Listed ports do not answer.
class FakeMonitors {
public:
    // Binding the root to port 0 lets the kernel pick a free port. The controller monitors need
    // consecutive ports, so candidate bases from 42000 are tried in steps of 97. A base that
    // cannot bind every port has its partial set closed before the next base is tried.
    explicit FakeMonitors(std::vector<int> kinds, uint16_t firstProxyPort = 82) : m_kinds(std::move(kinds)) {
        m_root = Bind(0);
        for (uint16_t base = 42000; m_monitors.empty() && base < 60000; base += 97) {
            std::vector<int> monitors;
            for (size_t i = 0; i < m_kinds.size(); ++i) {
                int fd = Bind(static_cast<uint16_t>(base + i));
                if (fd < 0) {
                    break;
                }
                monitors.push_back(fd);
            }
            if (monitors.size() == m_kinds.size()) {
                m_monitors = monitors;
                m_firstMonitor = base;
            } else {
                for (int fd : monitors) {
                    close(fd);
                }
            }
        }
        // The root's answer is built from these bytes: the controller count, then the first proxy
        // port low byte first, then the first monitor port low byte first, then four zero bytes.
        // For example, proxy port 82 gives 0x52 followed by 0x00.
        m_summary = {static_cast<uint8_t>(m_kinds.size()),
                     static_cast<uint8_t>(firstProxyPort & 0xFF),
                     static_cast<uint8_t>(firstProxyPort >> 8),
                     static_cast<uint8_t>(m_firstMonitor & 0xFF),
                     static_cast<uint8_t>(m_firstMonitor >> 8),
                     0,
                     0,
                     0,
                     0};
        // The thread starts last, because Serve and Answer read the sockets, m_kinds and m_summary
        // without taking the lock.
        m_thread = std::thread([this] { Serve(); });
    }
    // m_stop is set before the join. Serve wakes every 20 ms, so the join returns within about one
    // poll interval, and the sockets are closed only once no thread can use them.
    ~FakeMonitors() {
        m_stop = true;
        m_thread.join();
        close(m_root);
        for (int fd : m_monitors) {
            close(fd);
        }
    }
    uint16_t RootPort() const { return PortOf(m_root); }
    uint16_t FirstMonitorPort() const { return m_firstMonitor; }
    // A silenced port still receives requests but drops them without answering. The lock is needed
    // because Answer checks this set on the serving thread.
    void Silence(uint16_t port, bool silent) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (silent) {
            m_silent.insert(port);
        } else {
            m_silent.erase(port);
        }
    }

private:
    // Creates a UDP socket bound to loopback on the given port. It returns -1 when the port cannot
    // be bound, for example when it is taken, and closes the socket in that case.
    static int Bind(uint16_t port) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // Reads the bound port back. This is how the kernel-chosen root port is found, and how Answer
    // identifies which port a request came in on.
    static uint16_t PortOf(int fd) {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    // Index 0 of waits is always the root, and index i above 0 is the monitor for m_kinds[i - 1].
    // Answer depends on this order. The 20 ms timeout lets the loop see m_stop even when no
    // requests arrive.
    void Serve() {
        std::vector<pollfd> waits{{m_root, POLLIN, 0}};
        for (int fd : m_monitors) {
            waits.push_back({fd, POLLIN, 0});
        }
        while (!m_stop) {
            if (poll(waits.data(), waits.size(), 20) <= 0) {
                continue;
            }
            for (size_t i = 0; i < waits.size(); ++i) {
                if ((waits[i].revents & POLLIN) != 0) {
                    Answer(waits[i].fd, i);
                }
            }
        }
    }
    // Reads one datagram. Requests shorter than 6 bytes, or on a silenced port, get no answer.
    // Byte 5 of the request selects the reply: 0xF4 on the root returns the summary frame, and on
    // a controller monitor 0xD0 returns {1} while 0xD1 returns that controller's kind. Any other
    // request gets a zero-length datagram back.
    void Answer(int fd, size_t index) {
        uint8_t request[64];
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        ssize_t length =
            recvfrom(fd, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (length < 6 || m_silent.count(PortOf(fd)) != 0) {
                return;
            }
        }
        std::vector<uint8_t> answer;
        if (index == 0 && request[5] == 0xF4) {
            answer = BuildFrame(m_summary.data(), m_summary.size());
        } else if (index > 0 && request[5] == 0xD0) {
            answer = BuildFrame({1});
        } else if (index > 0 && request[5] == 0xD1) {
            answer = BuildFrame({static_cast<uint8_t>(m_kinds[index - 1])});
        }
        sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }

    std::vector<int> m_kinds;
    std::vector<uint8_t> m_summary;
    int m_root = -1;
    std::vector<int> m_monitors;
    uint16_t m_firstMonitor = 0;
    std::mutex m_lock;
    std::set<uint16_t> m_silent;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Kept short because silent monitors cost one full timeout per exchange.
constexpr int kShortTimeoutMs = 200;

// The comparable part of a controller. It leaves out monitorPort so that whole lists can be
// compared in a single EXPECT_EQ.
struct Entry {
    int kind;
    uint16_t proxyPort;
    bool running;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(const ServiceSummary& summary) {
    std::vector<Entry> entries;
    for (const MonitoredController& c : summary.controllers) {
        entries.push_back({c.kind, c.proxyPort, c.running});
    }
    return entries;
}

class GuiDiscovery : public testing::Test {
protected:
    // previous carries what earlier rounds knew about each controller into the new summary. The
    // return value is the number of controllers found.
    int Discover(FakeMonitors& monitors, const ServiceSummary& previous, ServiceSummary& summary) {
        return gui::DiscoverControllerSet("127.0.0.1", monitors.RootPort(), kShortTimeoutMs, previous,
                                          summary, m_stop);
    }
    std::atomic<bool> m_stop{false};
};

// Controllers keep the order the root announces. Proxy ports run on consecutively from 82 and
// monitor ports from the first monitor port, so the third controller's monitor is the first
// monitor port + 2. The configuration port is 81.
TEST_F(GuiDiscovery, EveryAnnouncedControllerWithItsKindAndPorts) {
    FakeMonitors monitors({1, 4, 5});
    ServiceSummary summary;
    ASSERT_EQ(Discover(monitors, ServiceSummary(), summary), 3);
    EXPECT_EQ(summary.firstProxyPort, 82);
    EXPECT_EQ(summary.configurationPort, 81);
    EXPECT_EQ(Entries(summary), (std::vector<Entry>{{1, 82, true}, {4, 83, true}, {5, 84, true}}));
    EXPECT_EQ(summary.controllers[2].monitorPort, monitors.FirstMonitorPort() + 2);
}

// A controller that stops answering stays in its slot, marked stopped, and keeps the kind from
// previous. PollControllerSet updates the running flags in place and does not drop rows. The same
// silence seen with no previous state gives kUnknownKind, and once the monitor answers again, the
// next poll marks it running.
TEST_F(GuiDiscovery, SilentControllerKeepsItsRowKindAndPort) {
    FakeMonitors monitors({1, 4, 5});
    ServiceSummary first;
    ASSERT_EQ(Discover(monitors, ServiceSummary(), first), 3);

    // The middle one stops answering: it stays in place, stopped, with the kind it had;
    // the one after it keeps its own port.
    monitors.Silence(static_cast<uint16_t>(monitors.FirstMonitorPort() + 1), true);
    ServiceSummary second;
    ASSERT_EQ(Discover(monitors, first, second), 3);
    EXPECT_EQ(Entries(second), (std::vector<Entry>{{1, 82, true}, {4, 83, false}, {5, 84, true}}));
    gui::PollControllerSet("127.0.0.1", kShortTimeoutMs, second, m_stop);
    EXPECT_EQ(Entries(second), (std::vector<Entry>{{1, 82, true}, {4, 83, false}, {5, 84, true}}));

    // Seen for the first time while silent: its kind is not known yet.
    ServiceSummary fresh;
    ASSERT_EQ(Discover(monitors, ServiceSummary(), fresh), 3);
    EXPECT_EQ(fresh.controllers[1].kind, gui::kUnknownKind);

    // Back again.
    monitors.Silence(static_cast<uint16_t>(monitors.FirstMonitorPort() + 1), false);
    gui::PollControllerSet("127.0.0.1", kShortTimeoutMs, second, m_stop);
    EXPECT_TRUE(second.controllers[1].running);
}

// The summary is preset with a port. The discovery must still report 0, reset firstProxyPort to 0
// and leave no controllers, so stale output is overwritten rather than kept.
TEST_F(GuiDiscovery, NoSummaryNoControllers) {
    FakeMonitors monitors({1, 1});
    monitors.Silence(monitors.RootPort(), true);
    ServiceSummary summary;
    summary.firstProxyPort = 82;
    EXPECT_EQ(Discover(monitors, ServiceSummary(), summary), 0);
    EXPECT_EQ(summary.firstProxyPort, 0);
    EXPECT_TRUE(summary.controllers.empty());
}

TEST(GuiPoller, WaitRoundFindsTheControllersOnlyWithTheServiceRunning) {
    FakeMonitors monitors({2, 5});
    FakeProc proc;
    TempDir dir;
    std::ofstream(dir.Path() + "/zymhttpsrv.conf") << "[GENERAL]\nBindingIp=0.0.0.0\n";

    std::mutex lock;
    std::condition_variable arrived;
    std::vector<gui::PollResult> results;
    gui::PollSettings settings;
    settings.serviceConfigPath = dir.Path() + "/zymhttpsrv.conf";
    settings.serviceExecutable = "ZymHttpSrv";
    settings.procRoot = proc.Root();
    settings.rootMonitorPort = monitors.RootPort();
    settings.exchangeTimeoutMs = kShortTimeoutMs;
    settings.firstWaitMs = 10;
    settings.retryWaitMs = 10;
    // The results are guarded by lock and signalled through arrived, so next() can wait for the
    // callback to deliver.
    gui::CControllerPoller poller(settings, [&](gui::PollResult result) {
        std::lock_guard<std::mutex> guard(lock);
        results.push_back(std::move(result));
        arrived.notify_all();
    });
    // Waits up to 10 s for a result beyond those already seen when next() was called, then returns
    // the newest one.
    auto next = [&] {
        std::unique_lock<std::mutex> guard(lock);
        const size_t seen = results.size();
        EXPECT_TRUE(arrived.wait_for(guard, std::chrono::seconds(10), [&] { return results.size() > seen; }));
        return results.back();
    };

    poller.RequestWait(3);
    gui::PollResult none = next();
    EXPECT_EQ(none.waitTries, 3);
    EXPECT_EQ(none.count, 0);
    EXPECT_FALSE(none.serviceRunning);
    EXPECT_TRUE(none.summary.controllers.empty());

    proc.Process("4242", "/opt/zym/ZymHttpSrv");
    poller.RequestWait(3);
    gui::PollResult found = next();
    EXPECT_EQ(found.count, 2);
    EXPECT_TRUE(found.serviceRunning);
    EXPECT_EQ(found.host, "127.0.0.1");
    EXPECT_EQ(Entries(found.summary), (std::vector<Entry>{{2, 82, true}, {5, 83, true}}));

    poller.RequestStatus();
    gui::PollResult status = next();
    EXPECT_EQ(status.waitTries, 0);
    EXPECT_EQ(Entries(status.summary), (std::vector<Entry>{{2, 82, true}, {5, 83, true}}));
}

// Every monitor is silent, so a full round would take about 8 × 500 ms. Destroying the poller 300
// ms into the round must finish within 1.5 s, which means stopping cuts short the exchanges that
// are still waiting.
TEST(GuiPoller, StopDoesNotWaitForAWholeRound) {
    FakeMonitors monitors({1, 1, 1, 1});
    for (uint16_t i = 0; i < 4; ++i) {
        monitors.Silence(static_cast<uint16_t>(monitors.FirstMonitorPort() + i), true);
    }
    FakeProc proc;
    proc.Process("7", "/opt/zym/ZymHttpSrv");
    gui::PollSettings settings;
    settings.serviceExecutable = "ZymHttpSrv";
    settings.procRoot = proc.Root();
    settings.rootMonitorPort = monitors.RootPort();
    settings.exchangeTimeoutMs = 500;  // a round: 4 kind and 4 alive queries unanswered
    auto poller = std::make_unique<gui::CControllerPoller>(settings, [](gui::PollResult) {});
    poller->RequestStatus();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto started = std::chrono::steady_clock::now();
    poller.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

class GuiPipe : public testing::Test {
protected:
    // ZYM_IPC_DIR is set before MessagePipePath is called, so the path computed for the pipe can
    // follow this test's own temporary directory.
    void SetUp() override {
        setenv("ZYM_IPC_DIR", m_dir.Path().c_str(), 1);
        m_path = platform::MessagePipePath(kServicePipeName);
    }
    // Start can return before the server is listening, so the loop checks IsListening for up to
    // 200 × 5 ms = 1 s before asserting.
    void Serve(int idleTimeoutMs = 10000) {
        m_server = std::make_unique<gui::CPipeServer>(
            m_path,
            [this](const std::string& text) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_texts.push_back(text);
                m_arrived.notify_all();
            },
            idleTimeoutMs);
        ASSERT_TRUE(m_server->Start());
        for (int i = 0; i < 200 && !m_server->IsListening(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(m_server->IsListening());
    }
    // Returns whatever has arrived once count texts are there or the timeout passes. A shortfall
    // then shows up in the caller's comparison rather than here.
    std::vector<std::string> WaitForTexts(size_t count, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_texts.size() >= count; });
        return m_texts;
    }

    TempDir m_dir;
    std::string m_path;
    std::unique_ptr<gui::CPipeServer> m_server;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::string> m_texts;
};

// SendPipeMessage returns 1 for each delivered message. The messages arrive as separate texts, and
// the 600-character one is cut to 255.
TEST_F(GuiPipe, ServiceMessagesArriveOneByOneAndLongOnesAreCut) {
    Serve();
    const std::string longText(600, 'q');
    EXPECT_EQ(SendPipeMessage(nullptr, "%s", "Controller has been removed"), 1);
    EXPECT_EQ(SendPipeMessage(nullptr, "%s", longText.c_str()), 1);
    std::vector<std::string> texts = WaitForTexts(2);
    EXPECT_EQ(texts, (std::vector<std::string>{"Controller has been removed", std::string(255, 'q')}));
}

// Six writers start at once. Their arrival order is not fixed, so the texts are sorted before
// comparing.
TEST_F(GuiPipe, WritersAtTheSameMomentAllArrive) {
    Serve();
    std::vector<std::thread> writers;
    for (int i = 0; i < 6; ++i) {
        writers.emplace_back([i] { EXPECT_EQ(SendPipeMessage(nullptr, "writer %d", i), 1); });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    std::vector<std::string> texts = WaitForTexts(6);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"writer 0", "writer 1", "writer 2", "writer 3", "writer 4",
                                               "writer 5"}));
}

// With a 200 ms idle timeout, this raw connection sends nothing at all. A later message must still
// arrive within 3 s, so a silent client cannot hold the pipe.
TEST_F(GuiPipe, SilentClientDoesNotHoldThePipe) {
    Serve(200);
    int idle = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(SendPipeMessage(nullptr, "%s", "after the idle one"), 1);
    EXPECT_EQ(WaitForTexts(1, 3000), (std::vector<std::string>{"after the idle one"}));
    close(idle);
}

// A socket file bound and then closed is left on the path, and Serve must take the path over. Stop
// must finish within 1 s and remove the path, after which SendPipeMessage returns -1 because
// nothing is listening.
TEST_F(GuiPipe, LeftoverSocketIsReplacedAndStopRemovesThePipe) {
    // What a manager that was killed leaves behind.
    int stale = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(stale);

    Serve();
    EXPECT_EQ(SendPipeMessage(nullptr, "%s", "hello"), 1);
    EXPECT_EQ(WaitForTexts(1), (std::vector<std::string>{"hello"}));

    auto started = std::chrono::steady_clock::now();
    m_server->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_EQ(SendPipeMessage(nullptr, "%s", "nobody"), -1);
}

}  // namespace
