// The server object run in-process with controllers that a fake prober finds: port
// plan, duplicate removal, the root monitor summary and the manager's discovery.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "CConfigFile.h"
#include "CZymHttpProxyServer.h"
#include "MonitorClient.h"
#include "Sockets.h"
#include "ZymFrame.h"

namespace {

// The identity a fake controller reports; setting readable to false makes its system-info read
// fail.
struct FakeIdentity {
    std::string name;
    std::string serial;
    uint8_t mac[6];
    bool readable = true;
};

class FakeController : public CBaseControllerInfo {
public:
    explicit FakeController(FakeIdentity identity) : m_identity(std::move(identity)) {}
    // Fills a zeroed system-info record with the name at byte 104 (at most 8 bytes), the serial at
    // byte 40 (at most 16) and the MAC at byte 152, then returns 0. An unreadable fake returns 5
    // and leaves the record untouched.
    int GetSystemInfo(uint8_t* record) override {
        if (!m_identity.readable) {
            return 5;
        }
        std::memset(record, 0, kSystemInfoSize);
        std::memcpy(record + 104, m_identity.name.data(), std::min<size_t>(8, m_identity.name.size()));
        std::memcpy(record + 40, m_identity.serial.data(), std::min<size_t>(16, m_identity.serial.size()));
        std::memcpy(record + 152, m_identity.mac, 6);
        return 0;
    }
    // Keeps the address the server hands over as dotted text, so a test can see that it was set.
    int SetHostAddress(uint32_t address) override {
        hostAddress = platform::FormatIPv4(address);
        return 0;
    }
    // Counts starts without starting any threads.
    bool StartThreads() override {
        ++started;
        return true;
    }
    // Counts stops and marks the controller stopped.
    void StopThreads() override {
        ++stopped;
        state = kControllerStop;
    }

    std::string hostAddress;
    int started = 0;
    int stopped = 0;

private:
    FakeIdentity m_identity;
};

std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Binds port 0 on loopback so the kernel picks an unused port, reads back which one it picked, and
// closes the socket so the server can bind that port.
uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class ServerTest : public ::testing::Test {
protected:
    // Each test gets its own directory and configuration file. The configuration singleton is
    // cleared and pointed at that file, so nothing from an earlier test carries over.
    void SetUp() override {
        char pattern[] = "/tmp/zymserver-XXXXXX";
        m_dir = std::string(mkdtemp(pattern)) + "/";
        m_port = FreePort();
        // The fixed SNMPPort of 16100 is the base of the per-controller SNMP ports checked below.
        std::ofstream(m_dir + "zymhttpsrv.conf") << "[GENERAL]\nHTTPPort=" << m_port << "\nSNMPPort=16100\n";
        CConfigFile::Instance().Clear();
        CConfigFile::Instance().SetPath(m_dir + "zymhttpsrv.conf");
        m_server.SetProgramDirectory(m_dir);
    }
    void TearDown() override {
        m_server.Stop();
        // Removing both probers keeps one test's fakes out of the next test's scan.
        CControllerSet::RegisterProber(kKindPciMiniport, nullptr);
        CControllerSet::RegisterProber(kKindNvme, nullptr);
        std::system(("rm -rf " + m_dir).c_str());
    }

    // Makes the miniport scan find the given controllers at probe addresses 0, 1, ...
    std::vector<std::shared_ptr<FakeController>> Install(std::vector<FakeIdentity> identities, int kind) {
        std::vector<std::shared_ptr<FakeController>> controllers;
        for (auto& identity : identities) {
            controllers.push_back(std::make_shared<FakeController>(identity));
        }
        // The prober holds its own copy of the list, so the fakes live as long as it stays
        // registered. Adapter n gives the n-th fake, and any adapter past the end gives nullptr.
        // Registering again for a kind replaces the earlier prober, which the rescan test relies
        // on.
        CControllerSet::RegisterProber(kind, [controllers](int, int adapter, int, int) -> ControllerPtr {
            return adapter < static_cast<int>(controllers.size()) ? controllers[adapter] : nullptr;
        });
        return controllers;
    }

    std::string m_dir;
    uint16_t m_port = 0;
    CZymHttpProxyServer m_server;
};

TEST_F(ServerTest, ScanNumbersControllersAndDropsDuplicatesAndUnreadable) {
    auto miniport = Install({{"ZYM-1880", "SER00001", {0, 1, 2, 3, 4, 5}},
                             {"ZYM-1880", "SER00002", {0, 1, 2, 3, 4, 6}},
                             {"ZYM-1880", "SER00003", {0, 1, 2, 3, 4, 7}, false}},
                            kKindPciMiniport);
    // The first controller again, over NVMe: same name, serial and MAC.
    auto nvme =
        Install({{"ZYM-1880", "SER00001", {0, 1, 2, 3, 4, 5}}, {"ZYM-2000", "SER00009", {9, 9, 9, 9, 9, 9}}},
                kKindNvme);
    ASSERT_TRUE(m_server.Start());
    ASSERT_EQ(m_server.GetState(), kServerRunning);

    std::vector<ControllerPtr> running = m_server.GetControllers();
    // Three of the five probed controllers run. The unreadable third miniport fake is dropped. The
    // first NVMe fake matches miniport 0 on name, serial and MAC, so it is dropped as a duplicate.
    // The NVMe fake that stays comes after both miniport ones.
    ASSERT_EQ(running.size(), 3u);
    EXPECT_EQ(running[0], miniport[0]);
    EXPECT_EQ(running[1], miniport[1]);
    EXPECT_EQ(running[2], nvme[1]);
    // Ports follow the scan index n. The proxy port is HTTPPort plus n plus 1, which leaves
    // HTTPPort itself for configuration. Monitor ports start at 7891, and SNMP ports start at the
    // configured 16100.
    for (size_t n = 0; n < running.size(); ++n) {
        EXPECT_EQ(running[n]->index, static_cast<int>(n));
        EXPECT_EQ(running[n]->httpProxyPort, m_port + n + 1);
        EXPECT_EQ(running[n]->monitorPort, 7891 + n);
        EXPECT_EQ(running[n]->snmpPort, 16100 + n);
        EXPECT_EQ(running[n]->state, kControllerRunning);
        EXPECT_EQ(running[n]->server, &m_server);
    }
    EXPECT_EQ(running[0]->GetKind(), kKindPciMiniport);
    EXPECT_EQ(running[2]->GetKind(), kKindNvme);
    EXPECT_FALSE(miniport[0]->hostAddress.empty());
    // The duplicate is never started.
    EXPECT_EQ(nvme[0]->started, 0);

    std::string log = ReadAll(m_dir + "errorlog");
    // The MAC is logged as its bytes joined by dashes, without padding.
    EXPECT_NE(log.find("Add Controller: ModelName = ZYM-1880, Serial = SER00001, MacAddress = 0-1-2-3-4-5\n"),
              std::string::npos);
    EXPECT_NE(log.find("[3] Controller(s) found.\n"), std::string::npos);

    // The manager's view through the root monitor.
    ServiceSummary summary;
    // The root monitor on loopback answers with the server's port plan; the last argument bounds
    // the wait.
    ASSERT_TRUE(DiscoverControllers("127.0.0.1", summary, 500));
    EXPECT_EQ(summary.configurationPort, m_port);
    EXPECT_EQ(summary.firstProxyPort, m_port + 1);
    EXPECT_EQ(summary.firstMonitorPort, 7891);
    // The fakes start no monitor threads, so no controller answers its kind.
    EXPECT_TRUE(summary.controllers.empty());

    // After a stop, each controller's threads have been stopped once, the list is empty and the
    // root monitor no longer answers.
    m_server.Stop();
    EXPECT_EQ(miniport[0]->stopped, 1);
    EXPECT_EQ(m_server.GetControllerCount(), 0u);
    EXPECT_FALSE(DiscoverControllers("127.0.0.1", summary, 300));
}

TEST_F(ServerTest, NoScanFlagTurnsOnPciAndRescanRenumbers) {
    // SetUp's file has no Scan keys; Start writes them back with PCI scanning on and the other two
    // off.
    auto controllers = Install({{"ZYM-1880", "SER1", {1, 1, 1, 1, 1, 1}}}, kKindPciMiniport);
    ASSERT_TRUE(m_server.Start());
    std::string config = ReadAll(m_dir + "zymhttpsrv.conf");
    EXPECT_NE(config.find("ScanPci=YES\nScanRs232=NO\nScanInband=NO\n"), std::string::npos);
    EXPECT_EQ(m_server.GetControllerCount(), 1u);

    // A second controller appears: a rescan picks it up without a server restart.
    Install({{"ZYM-1880", "SER0", {0, 0, 0, 0, 0, 0}}, {"ZYM-1880", "SER1", {1, 1, 1, 1, 1, 1}}},
            kKindPciMiniport);
    // Stopping and starting only the devices rescans with the newly registered prober while the
    // server keeps running. The old fake is stopped once, and the list now holds two controllers,
    // the second on HTTPPort plus 2.
    m_server.StopDevices();
    m_server.StartDevices();
    std::vector<ControllerPtr> running = m_server.GetControllers();
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[1]->httpProxyPort, m_port + 2);
    EXPECT_EQ(controllers[0]->stopped, 1);
    EXPECT_EQ(m_server.GetState(), kServerRunning);
}

TEST_F(ServerTest, PortsAndBindingAddressAreWrittenBack) {
    // Replaces SetUp's file before Start with an empty SNMPPort, a binding address and an SMTP
    // port.
    std::ofstream(m_dir + "zymhttpsrv.conf")
        << "[GENERAL]\nHTTPPort=" << m_port << "\nSNMPPort=\nBindingIp=10.254.254.254\nSMTPPort=587\n";
    ASSERT_TRUE(m_server.Start());
    std::string config = ReadAll(m_dir + "zymhttpsrv.conf");
    EXPECT_NE(config.find("SNMPPort=170\n"), std::string::npos);
    EXPECT_NE(config.find("BindingIp=0.0.0.0\n"), std::string::npos);
    EXPECT_NE(config.find("SMTPPort=587\n"), std::string::npos);
    EXPECT_EQ(m_server.GetSmtpPort(), 587);
    EXPECT_EQ(m_server.GetBindingAddress(), 0u);
}

// Where the configuration thread is held. Shared, so a thread still inside it while the
// server is torn down uses nothing of the server's derived part.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;

    // Marks the gate held, wakes any WaitHeld, then blocks the calling thread until Release.
    void Hold() {
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    }
    // False when Hold was not reached within 20 seconds, so a stuck test fails instead of hanging.
    bool WaitHeld() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return held; });
    }
    // Because released is set under the lock, a Hold that starts after this returns at once.
    void Release() {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
};

// A server whose configuration thread can be held inside its accept loop, as a stuck log
// write would hold it, with a short stop wait.
class HeldServer : public CZymHttpProxyServer {
public:
    // m_rootThreadWait bounds how long Stop waits for the server's root threads; here it takes the
    // test's short value.
    HeldServer(std::shared_ptr<Gate> gate, std::chrono::milliseconds wait) : m_gate(std::move(gate)) {
        m_rootThreadWait = wait;
    }
    // The local copy of the pointer keeps the Gate alive while this thread is blocked in Hold,
    // even if this object is destroyed meanwhile. Once released, the thread goes on to the normal
    // handling.
    void ConfigConnectionAccepted(uint32_t peer) override {
        std::shared_ptr<Gate> gate = m_gate;
        gate->Hold();
        CZymHttpProxyServer::ConfigConnectionAccepted(peer);
    }

private:
    std::shared_ptr<Gate> m_gate;
};

// Connects to the configuration port; true when the connection was accepted.
bool ConnectTo(uint16_t port, int& fd) {
    // fd is set even when connect fails, so the caller closes it either way.
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

TEST_F(ServerTest, StopWaitsForAStuckRootThreadOnlyUpToItsBound) {
    auto gate = std::make_shared<Gate>();
    auto server = std::make_unique<HeldServer>(gate, std::chrono::milliseconds(1000));
    server->SetProgramDirectory(m_dir);
    ASSERT_TRUE(server->Start());
    int client = -1;
    // Connecting makes the configuration thread accept the connection and enter Hold. WaitHeld
    // confirms it got there before Stop is timed.
    ASSERT_TRUE(ConnectTo(m_port, client)) << "configuration port " << m_port << " did not accept";
    ASSERT_TRUE(gate->WaitHeld()) << "waited 20 s for the configuration thread to take the connection";

    auto began = std::chrono::steady_clock::now();
    // Stop returns 1 here, where the wait for the held thread ran out. The state still becomes
    // stopped, and the log records both the timeout and the stop.
    EXPECT_EQ(server->Stop(), 1);
    auto took = std::chrono::steady_clock::now() - began;
    // 15 s leaves room for a slow machine but still fails a Stop that waited on the held thread.
    EXPECT_LT(took, std::chrono::seconds(15)) << "Stop waited for the stuck thread instead of its 1 s bound";
    EXPECT_EQ(server->GetState(), kServerStop);
    std::string log = ReadAll(m_dir + "errorlog");
    EXPECT_NE(log.find("Server: WaitForMultipleObjects Timeout.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Server has stopped\n"), std::string::npos) << log;

    // The thread, let go, goes on using the server; the server's destructor waits for it
    // (a sanitizer build sees any use after release), and it closes the socket it kept.
    gate->Release();
    // Release lets the held thread finish, and the reset then runs the destructor, which waits for
    // that thread. Only after that does the configuration port stop listening.
    server.reset();
    int again = -1;
    EXPECT_FALSE(ConnectTo(m_port, again)) << "the configuration port still listens";
    close(again);
    close(client);
}

// A socket of the given type bound to `source` (any 127/8 address is this host), with
// receive timeouts, so a missing answer fails the test instead of hanging it.
int SocketFrom(int type, const char* source) {
    // The port stays 0 in the address, so the kernel picks the local port while the source address
    // is fixed.
    int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, source, &address.sin_addr);
    // A failed socket or bind is recorded as a test failure, but the descriptor is still returned.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ADD_FAILURE() << "cannot bind a socket to " << source;
    }
    // The 10 s receive timeout bounds every recv on this socket, including the loop in GetFrom.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

sockaddr_in LoopbackPort(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Waits up to 20 s for the count of refusals on the port to reach `expected`.
::testing::AssertionResult RefusalsReach(CBaseHttpProxyServer& server, uint16_t port, uint64_t expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    uint64_t seen = server.ClientAdmission().RefusedCount(port);
    // Polls every 5 ms until the count reaches expected or 20 s pass.
    while (seen < expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seen = server.ClientAdmission().RefusedCount(port);
    }
    // Only an exact match passes: more refusals than expected also fail.
    if (seen == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "waited 20 s for " << expected << " refusals on port " << port << ", counted " << seen;
}

// One GET on a connection from `source`: the answer, empty when the connection was closed
// without one.
std::string GetFrom(const char* source, uint16_t port, const std::string& path) {
    int fd = SocketFrom(SOCK_STREAM, source);
    sockaddr_in target = LoopbackPort(port);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0) {
        std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n;
        // Reads until the server closes (0), an error occurs, or the 10 s receive timeout set by
        // SocketFrom runs out.
        while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

TEST_F(ServerTest, HostsOutsideTheAllowlistGetNoAnswerAndAreCounted) {
    std::ofstream(m_dir + "zymhttpsrv.conf")
        << "[GENERAL]\nHTTPPort=" << m_port << "\nSNMPPort=16100\nAllowedClients=127.0.0.1\n";
    ASSERT_TRUE(m_server.Start());
    const std::vector<uint8_t> request = BuildFrame({kMonitorServiceSummary});
    sockaddr_in monitor = LoopbackPort(kMonitorBasePort);

    int outsider = SocketFrom(SOCK_DGRAM, "127.0.0.2");
    int insider = SocketFrom(SOCK_DGRAM, "127.0.0.1");
    ASSERT_EQ(sendto(outsider, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&monitor),
                     sizeof(monitor)),
              static_cast<ssize_t>(request.size()));
    // Waiting for the refusal before the insider sends fixes the order in which the monitor sees
    // the two datagrams.
    ASSERT_TRUE(RefusalsReach(m_server, kMonitorBasePort, 1));
    ASSERT_EQ(sendto(insider, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&monitor),
                     sizeof(monitor)),
              static_cast<ssize_t>(request.size()));
    const uint8_t emptySummary[kSummarySize] = {};
    // Only the length of the answer is compared: that of a framed empty summary of kSummarySize
    // bytes.
    const ssize_t summaryFrameSize = static_cast<ssize_t>(BuildFrame(emptySummary, kSummarySize).size());
    uint8_t answer[64];
    EXPECT_EQ(recv(insider, answer, sizeof(answer), 0), summaryFrameSize)
        << "the allowed host got no service summary";
    // One thread serves the port in order: an answer to the outsider would be queued by now.
    EXPECT_EQ(recv(outsider, answer, sizeof(answer), MSG_DONTWAIT), -1) << "the refused host was answered";
    close(outsider);
    close(insider);

    // An HTTP connection from the refused host is closed without an answer and adds one refusal on
    // the site's port.
    EXPECT_EQ(GetFrom("127.0.0.2", m_port, "/"), "") << "the site answered a refused host";
    EXPECT_TRUE(RefusalsReach(m_server, m_port, 1));
    std::string page = GetFrom("127.0.0.1", m_port, "/title.htm");
    // rfind from position 0 checks that the answer starts with the status line.
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_EQ(page.find("role=\"alert\""), std::string::npos)
        << "only this host may connect: nothing to warn of";

    std::string log = ReadAll(m_dir + "errorlog");
    // The log names the admitted clients and counts refusals per port; the monitor base port shows
    // as 7890.
    EXPECT_NE(log.find("Clients admitted: 127.0.0.1/32\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Refused 1 datagram on port 7890 from hosts not in AllowedClients"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Refused 1 connection on port " + std::to_string(m_port)), std::string::npos) << log;
}

TEST_F(ServerTest, OpenPortsAreWarnedOfInTheLogAndOnTheTitlePage) {
    ASSERT_TRUE(m_server.Start());
    std::string page = GetFrom("127.0.0.2", m_port, "/title.htm");
    EXPECT_NE(page.find("role=\"alert\""), std::string::npos) << page;
    EXPECT_NE(page.find("reachable from other hosts without a login"), std::string::npos) << page;
    EXPECT_NE(page.find("The monitor ports and the SNMP relay accept commands from other hosts"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("ZymHTTP Configurations</td>"), std::string::npos) << "the banner itself stays";
    std::string log = ReadAll(m_dir + "errorlog");
    EXPECT_NE(log.find("Clients admitted: anyone\n"), std::string::npos) << log;
    EXPECT_NE(log.find("The monitor ports and the SNMP relay accept commands from other hosts"),
              std::string::npos)
        << log;
}

TEST(FrameTest, AcceptedDatagramsAndManagerAnswers) {
    // A frame built around one command byte gives exactly the bytes of the first case, which both
    // checks accept.
    std::vector<uint8_t> summary = BuildFrame({0xF4});
    EXPECT_EQ(summary, (std::vector<uint8_t>{0x5E, 0x01, 0x61, 0x01, 0x00, 0xF4, 0xF5}));
    struct Case {
        std::vector<uint8_t> bytes;
        bool accepted;
        bool validAnswer;
    } cases[] = {
        {{0x5E, 0x01, 0x61, 0x01, 0x00, 0xF4, 0xF5}, true, true},
        {{0x5E, 0x01, 0x61, 0x01, 0x00, 0xF4, 0xF6}, false, false},
        {{0x5E, 0x01, 0x62, 0x01, 0x00, 0xF4, 0xF5}, false, false},
        {{0x5E, 0x01, 0x61, 0x01, 0x00}, false, false},
        // The service ignores the length field; the manager does not.
        {{0x5E, 0x01, 0x61, 0x05, 0x00, 0xF4, 0xF9}, true, false},
        {{0x5E, 0x01, 0x61, 0xFF, 0xFF, 0xF4, 0xF2}, true, false},
        // Extra bytes after a well-formed answer are tolerated by the manager.
        {{0x5E, 0x01, 0x61, 0x01, 0x00, 0x02, 0x03, 0x00}, false, true},
    };
    // Each case runs through both the service's datagram check and the manager's answer check.
    // Changing the last or the third byte, or cutting the frame short, fails both.
    for (const Case& c : cases) {
        EXPECT_EQ(IsAcceptedDatagram(c.bytes.data(), c.bytes.size()), c.accepted);
        EXPECT_EQ(IsValidAnswer(c.bytes.data(), c.bytes.size()), c.validAnswer);
    }
}

TEST(FrameTest, ExchangeCopiesOnlyWellFormedAnswers) {
    platform::SocketHandle responder = platform::CreateUdpSocket();
    uint32_t loopback = 0;
    ASSERT_TRUE(platform::ParseIPv4("127.0.0.1", loopback));
    ASSERT_TRUE(platform::BindIPv4(responder, loopback, 0));
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    getsockname(responder, reinterpret_cast<sockaddr*>(&bound), &length);
    uint16_t port = ntohs(bound.sin_port);

    // Only the first reply is well-formed. The second differs from it only in the last byte, and
    // the third is two unrelated bytes.
    std::vector<std::vector<uint8_t>> replies = {
        {0x5E, 0x01, 0x61, 0x01, 0x00, 0x01, 0x02},
        {0x5E, 0x01, 0x61, 0x01, 0x00, 0x01, 0x03},
        {0xAA, 0xBB},
    };
    // Answers exactly three requests in order, one reply each, sent back to whoever sent the
    // request.
    std::thread server([&] {
        for (const auto& reply : replies) {
            uint8_t buffer[64];
            platform::DatagramPeer peer;
            if (platform::ReceiveDatagram(responder, buffer, sizeof(buffer), peer) > 0) {
                EXPECT_GE(platform::SendDatagram(responder, reply.data(), reply.size(), peer), 0);
            }
        }
    });
    std::vector<uint8_t> request = BuildFrame({0xD0});
    for (size_t i = 0; i < replies.size(); ++i) {
        // Preloaded with 0x77, so a rejected reply shows up as an unchanged buffer.
        std::vector<uint8_t> answer = {0x77};
        size_t received = MonitorExchange("127.0.0.1", port, request.data(), request.size(), answer, 2000);
        // The returned count is the reply's full size even when the reply is rejected; only a
        // well-formed reply replaces the buffer's contents.
        EXPECT_EQ(received, replies[i].size());
        EXPECT_EQ(answer, i == 0 ? replies[0] : std::vector<uint8_t>{0x77});
    }
    server.join();
    platform::ShutdownAndClose(responder);
}

// A UDP port held by another socket, with or without address reuse on its side, fails the
// bind: two services never split one port's datagrams between them.
TEST(UdpSocketTest, PortHeldElsewhereFailsTheBind) {
    uint32_t loopback = 0;
    ASSERT_TRUE(platform::ParseIPv4("127.0.0.1", loopback));
    // In both passes the holder sets SO_REUSEADDR explicitly, to 0 or 1, binds port 0 and reads
    // back the port the kernel gave it.
    for (bool holderReuses : {false, true}) {
        SCOPED_TRACE(holderReuses ? "holder sets address reuse" : "holder without address reuse");
        int holder = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(holder, 0);
        int on = holderReuses ? 1 : 0;
        ASSERT_EQ(setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)), 0);
        ASSERT_TRUE(platform::BindIPv4(holder, loopback, 0));
        sockaddr_in bound{};
        socklen_t length = sizeof(bound);
        ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&bound), &length), 0);

        platform::SocketHandle second = platform::CreateUdpSocket();
        ASSERT_NE(second, platform::kInvalidSocket);
        // A second socket binding that same port must fail with address in use, whichever way the
        // holder set reuse.
        EXPECT_FALSE(platform::BindIPv4(second, loopback, ntohs(bound.sin_port)));
        EXPECT_EQ(platform::SocketLastError(), platform::kSocketAddressInUse);
        platform::ShutdownAndClose(second);
        close(holder);
    }
}

}  // namespace
