// The gate in front of the site and the proxy ports, on a loopback listener: what it
// closes at once, who gives way at its limits, and that complete requests wait their turn.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "HttpGate.h"
#include "Sockets.h"
#include "gtest/gtest.h"

namespace {

TEST(HttpGateTest, RequestsThatCanNeverComplete) {
    struct Case {
        const char* bytes;
        bool never;
    } cases[] = {
        {"G", false},
        {"GET", false},
        {"GET / HTTP/1.1\r\nHost: x\r\n", false},
        {"POS", false},
        {"POST /x HTTP/1.1\r\nContent-Length: 9\r\n\r\nab\n\ncd", false},  // the body may hold anything
        {"HEAD / HTTP/1.1\r\n\r\n", true},
        {"OPTIONS * HTTP/1.1\r\n", true},
        {"get / HTTP/1.1\r\n", true},  // the method test is case-sensitive
        {"\x16\x03\x01", true},        // a TLS hello on a plain port
        {"GET /\r\n", true},           // HTTP/0.9: the request line is all there is
        {"GET / HTTP/1.1\nHost: x\n\n", true},
        {"GET / HTTP/1.1\r\nHost: x\r\n\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(RequestCanNeverComplete(c.bytes, std::char_traits<char>::length(c.bytes)), c.never);
    }
}

// A gate on an ephemeral loopback port, run on its own thread; served requests are
// answered "OK" unless the test holds the workers.
class GateFixture : public ::testing::Test {
protected:
    void Start(HttpGateLimits limits) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        socklen_t length = sizeof(address);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ASSERT_EQ(listen(m_listener, 511), 0);
        HttpGateHooks hooks;
        hooks.serve = [this](CAcceptedRequest& connection) {
            {
                std::unique_lock<std::mutex> guard(m_lock);
                ++m_serving;
                m_changed.notify_all();
                m_changed.wait(guard, [this] { return !m_hold; });
                --m_serving;
            }
            std::string answer = "OK " + std::to_string(connection.request.size());
            (void)platform::Send(connection.socket, answer.data(), answer.size());
        };
        m_gate = std::make_unique<CHttpGate>(limits, std::move(hooks));
        m_thread = std::thread([this] { m_gate->Run(m_listener); });
    }

    void TearDown() override {
        Hold(false);
        if (m_thread.joinable()) {
            shutdown(m_listener, SHUT_RDWR);
            m_thread.join();
            EXPECT_TRUE(m_gate->WaitForWorkers(std::chrono::seconds(30))) << "workers still busy after 30 s";
        }
        close(m_listener);
        for (int fd : m_clients) {
            close(fd);
        }
    }

    int Connect() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        timeval timeout{30, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        m_clients.push_back(fd);
        return fd;
    }

    static void SendText(int fd, const std::string& text) {
        ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }

    // Everything the gate sent until it closed (or 30 s passed).
    static std::string ReadAll(int fd) {
        std::string all;
        char piece[256];
        for (;;) {
            ssize_t count = recv(fd, piece, sizeof(piece), 0);
            if (count <= 0) {
                return all;
            }
            all.append(piece, static_cast<size_t>(count));
        }
    }

    void Hold(bool hold) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hold = hold;
        m_changed.notify_all();
    }

    bool WaitServing(int count) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(30), [&] { return m_serving == count; });
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::unique_ptr<CHttpGate> m_gate;
    std::thread m_thread;
    std::vector<int> m_clients;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_hold = false;
    int m_serving = 0;
};

TEST_F(GateFixture, OldestWaitingConnectionGivesWayToANewcomer) {
    HttpGateLimits limits;
    limits.maxWaiting = 4;
    Start(limits);
    std::vector<int> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(Connect());
        SendText(idle.back(), "GET / HT");  // each is certainly accepted once its bytes are read
    }
    int fresh = Connect();
    SendText(fresh, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ReadAll(fresh), "OK 18");
    // The first idle connection made room; the others still wait.
    EXPECT_EQ(ReadAll(idle[0]), "");
    SendText(idle[3], "TP/1.1\r\n\r\n");
    EXPECT_EQ(ReadAll(idle[3]), "OK 18");
}

TEST_F(GateFixture, CompleteRequestsBeyondTheWorkersWaitTheirTurn) {
    HttpGateLimits limits;
    limits.maxBusy = 1;
    Start(limits);
    Hold(true);
    int first = Connect();
    SendText(first, "GET /1 HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(WaitServing(1)) << "the first request never reached a worker";
    int second = Connect();
    SendText(second, "GET /22 HTTP/1.1\r\n\r\n");
    Hold(false);
    EXPECT_EQ(ReadAll(first), "OK 19");
    EXPECT_EQ(ReadAll(second), "OK 20");
}

TEST_F(GateFixture, BytesHeldByWaitingRequestsAreBounded) {
    HttpGateLimits limits;
    limits.requestLimit = 1 << 20;
    limits.maxBufferedBytes = 100000;
    Start(limits);
    std::string head = "POST /x HTTP/1.1\r\nContent-Length: 80000\r\n\r\n";
    int clients[2] = {Connect(), Connect()};
    SendText(clients[0], head + std::string(60000, 'a'));
    SendText(clients[1], head + std::string(60000, 'b'));
    // Whichever pushed the total past the bound was closed (it reads end of stream); the
    // other still waits for the rest of its body.
    pollfd watch[2] = {{clients[0], POLLIN, 0}, {clients[1], POLLIN, 0}};
    ASSERT_EQ(poll(watch, 2, 30000), 1) << "expected exactly one of the two to be closed within 30 s";
    int closed = (watch[0].revents & POLLIN) ? 0 : 1;
    EXPECT_EQ(ReadAll(clients[closed]), "");
    int small = Connect();
    SendText(small, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ReadAll(small), "OK 18");
    int survivor = clients[1 - closed];
    SendText(survivor, std::string(20000, 'c'));
    EXPECT_EQ(ReadAll(survivor), "OK " + std::to_string(head.size() + 80000));
}

// What the server relies on at exit: after Run has returned, a request still being served
// keeps the gate unfinished, and the unbounded wait returns only once it has ended.
TEST_F(GateFixture, StoppedGateIsFinishedOnlyAfterItsLastWorker) {
    Start(HttpGateLimits());
    Hold(true);
    int client = Connect();
    SendText(client, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(WaitServing(1)) << "the request never reached a worker";
    shutdown(m_listener, SHUT_RDWR);
    m_thread.join();
    EXPECT_FALSE(m_gate->Finished()) << "finished while a worker still served";
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        m_gate->WaitForWorkers();
        waited = true;
    });
    EXPECT_FALSE(waited.load()) << "the wait returned while a worker still served";
    Hold(false);
    waiter.join();
    EXPECT_TRUE(m_gate->Finished());
    EXPECT_EQ(m_gate->BusyCount(), 0u);
}

}  // namespace
