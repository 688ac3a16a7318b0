// Messages from the service to the tray manager over the message pipe.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "MessagePipe.h"
#include "ServicePipe.h"

namespace {

// Each test gets a fresh directory from mkdtemp and exports it as ZYM_IPC_DIR before anything in
// the test computes a pipe path; TearDown closes the listener if Listen opened one and removes the
// directory with everything in it.
class ServicePipeTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the six X characters in place, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/zympipe.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The last argument 1 overwrites a value an earlier test left in the environment.
        setenv("ZYM_IPC_DIR", m_dir.c_str(), 1);
    }
    void TearDown() override {
        if (m_listener >= 0) {
            close(m_listener);
        }
        std::filesystem::remove_all(m_dir);
    }
    // The tray manager's end: one instance, serving one client at a time.
    void Listen() {
        // SOCK_SEQPACKET keeps message boundaries, so the single recv in Receive yields one whole
        // message as the writer sent it.
        m_listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = platform::MessagePipePath(kServicePipeName);
        // Copying at most sizeof(sun_path) - 1 bytes into the zero-filled address leaves the last
        // byte as the terminating zero.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // Backlog 1 matches a manager that serves one client at a time; the queueing tests below
        // start more writers than that at once.
        ASSERT_EQ(listen(m_listener, 1), 0);
    }
    // The next message; none when no writer connects within 30 s.
    std::vector<uint8_t> Receive() {
        // poll returns 1 only when a connection is waiting; a timeout (0) or an error (-1) gives
        // an empty vector, which the tests see as a size mismatch.
        pollfd connecting{m_listener, POLLIN, 0};
        if (poll(&connecting, 1, 30000) != 1) {
            return {};
        }
        int client = accept(m_listener, nullptr, nullptr);
        std::vector<uint8_t> message(1024);
        ssize_t length = recv(client, message.data(), message.size(), 0);
        close(client);
        // A failed or empty recv leaves an empty message instead of resizing by a negative length.
        message.resize(length > 0 ? static_cast<size_t>(length) : 0);
        return message;
    }
    std::string m_dir;
    int m_listener = -1;
};

// Reads the 4-byte length at offset 4 in host byte order; memcpy avoids an unaligned read. The
// tests check the layout as 4 zero bytes, this length, then the text from offset 8.
uint32_t LengthField(const std::vector<uint8_t>& message) {
    uint32_t length;
    std::memcpy(&length, message.data() + 4, 4);
    return length;
}

TEST_F(ServicePipeTest, MessageLayoutAndLongTextCut) {
    Listen();
    // The prefix "2026-1-2  3:4:5 " is 16 characters, so the formatted text is 616 characters and
    // is cut to 511: the prefix plus 495 of these x characters, then a zero at offset 8 + 511.
    const std::string text(600, 'x');
    std::thread writer(
        [&] { EXPECT_EQ(SendPipeMessage(nullptr, "%s %s", "2026-1-2  3:4:5", text.c_str()), 1); });
    std::vector<uint8_t> message = Receive();
    writer.join();
    ASSERT_EQ(message.size(), kPipeMessageSize);
    EXPECT_EQ(std::vector<uint8_t>(message.begin(), message.begin() + 4), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(LengthField(message), 511u);
    const std::string received(reinterpret_cast<const char*>(message.data()) + 8, 511);
    EXPECT_EQ(received, "2026-1-2  3:4:5 " + text.substr(0, 511 - 16));
    EXPECT_EQ(message[8 + 511], 0);
}

// Listen is not called, so nothing is bound at the pipe path; the send has to fail with -1 within
// 500 ms instead of waiting for a manager.
TEST_F(ServicePipeTest, NoManagerMeansAnImmediateFailure) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SendPipeMessage(nullptr, "%s", "Controller has been removed"), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
}

TEST_F(ServicePipeTest, WritersAtTheSameMomentQueue) {
    Listen();
    std::vector<std::thread> writers;
    for (int n = 0; n < 3; ++n) {
        writers.emplace_back([n] { EXPECT_EQ(SendPipeMessage(nullptr, "message %d", n), 1); });
    }
    std::vector<std::string> texts;
    for (int n = 0; n < 3; ++n) {
        std::vector<uint8_t> message = Receive();
        ASSERT_EQ(message.size(), kPipeMessageSize);
        texts.emplace_back(reinterpret_cast<const char*>(message.data()) + 8, LengthField(message));
        // Each pause keeps the remaining writers waiting for their turn while the manager is busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a slow manager
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // The threads may connect in any order, so only the set of texts is compared.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"message 0", "message 1", "message 2"}));
}

// Writers of several controllers at once, and a manager slow enough that the last ones
// wait far longer than one busy wait: every wait sees the manager take other messages,
// so nobody gives up and every message arrives.
TEST_F(ServicePipeTest, EveryWriterOfASlowManagerGetsThrough) {
    Listen();
    constexpr int kWriters = 10;
    // Passed to each writer as its wait; ten messages at 300 ms apiece take about 3 s, so the last
    // writers wait longer than this bound.
    constexpr int kBusyWaitMs = 2000;
    std::vector<std::thread> writers;
    for (int n = 0; n < kWriters; ++n) {
        writers.emplace_back([n] {
            std::vector<uint8_t> message = BuildPipeMessage(("controller " + std::to_string(n)).c_str());
            EXPECT_TRUE(
                platform::WriteMessagePipe(kServicePipeName, message.data(), message.size(), kBusyWaitMs))
                << "controller " << n << " gave up";
        });
    }
    std::vector<std::string> texts;
    auto started = std::chrono::steady_clock::now();
    for (int n = 0; n < kWriters; ++n) {
        std::vector<uint8_t> message = Receive();
        // A short message means Receive waited its 30 s without a writer; stopping here avoids
        // another 30 s wait for each remaining message.
        if (message.size() != kPipeMessageSize) {
            ADD_FAILURE() << "waited 30 s for message " << n + 1 << " of " << kWriters << ", got "
                          << message.size() << " bytes";
            break;
        }
        texts.emplace_back(reinterpret_cast<const char*>(message.data()) + 8, LengthField(message));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a slow manager
    }
    // The slow manager has to outlast a single wait, or the test proves nothing.
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kBusyWaitMs));
    for (std::thread& writer : writers) {
        writer.join();
    }
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> expected;
    for (int n = 0; n < kWriters; ++n) {
        expected.push_back("controller " + std::to_string(n));
    }
    EXPECT_EQ(texts, expected);
}

}  // namespace
