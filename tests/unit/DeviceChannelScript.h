// Literal device-channel records and the two ends that play them: a device that expects
// a script of request records and answers with its reply records, and a client that sends
// the literal requests to the simulator's device server. Records are written as
// docs/device-channel.md lays them out (magic, control code, capacity, length, input).
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Controller.h"
#include "DeviceRoot.h"
#include "DeviceServer.h"
#include "LiteralBytes.h"
#include "Profile.h"

struct Exchange {
    const char* what;
    Bytes request;
    Bytes reply;
};

// Generous: a device that does not answer within this is broken, not slow.
constexpr int kReplyWaitSeconds = 10;

inline Bytes LittleEndian32(size_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// ZDCQ, then control code and output capacity as hex, then the input's length and bytes.
inline Bytes RequestRecord(const char* codeAndCapacity, const Bytes& input) {
    return Cat({Hex("5A444351"), Hex(codeAndCapacity), LittleEndian32(input.size()), input});
}

// ZDCR, then success and error as hex, then the output's length and bytes.
inline Bytes ReplyRecord(const char* successAndError, const Bytes& output) {
    return Cat({Hex("5A444352"), Hex(successAndError), LittleEndian32(output.size()), output});
}

constexpr char kSucceeded[] = "01000000 00000000";

inline sockaddr_un UnixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    return address;
}

inline void BoundReceives(int fd) {
    timeval wait{kReplyWaitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
}

// Every request a scripted far end received equals the script's, and as many arrived as
// the script holds.
inline void ExpectRequestsFollowScript(const std::vector<Bytes>& received,
                                       const std::vector<Exchange>& script) {
    EXPECT_EQ(received.size(), script.size()) << "requests received against requests in the script";
    for (size_t i = 0; i < received.size() && i < script.size(); ++i) {
        EXPECT_EQ(received[i], script[i].request)
            << script[i].what << ": " << FirstDifference(received[i], script[i].request);
    }
}

// A device that expects the script's requests and answers with its replies; it hangs up
// once the script is done or a request differs, so a client never waits on it.
class ScriptedDevice {
public:
    ScriptedDevice(const std::string& path, std::vector<Exchange> script) : m_script(std::move(script)) {
        m_listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address = UnixAddress(path);
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
        EXPECT_EQ(listen(m_listener, 4), 0);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedDevice() {
        Finish();
        close(m_listener);
    }

    // Compares what arrived with the script; call once the client is done.
    void ExpectScriptFollowed() {
        Finish();
        ExpectRequestsFollowScript(m_received, m_script);
    }

private:
    void Finish() {
        shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void Serve() {
        int connection = accept(m_listener, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        BoundReceives(connection);
        Bytes record(262144);
        for (const Exchange& exchange : m_script) {
            ssize_t length = recv(connection, record.data(), record.size(), 0);
            if (length <= 0) {
                break;
            }
            m_received.emplace_back(record.begin(), record.begin() + length);
            if (m_received.back() != exchange.request) {
                break;
            }
            send(connection, exchange.reply.data(), exchange.reply.size(), MSG_NOSIGNAL);
        }
        close(connection);
    }

    std::vector<Exchange> m_script;
    std::vector<Bytes> m_received;
    int m_listener = -1;
    std::thread m_thread;
};

// Plays the literal requests to the simulator's device for the profile's first
// attachment, found at deviceName, and checks every reply.
inline void ExpectSimulatorAnswers(const std::string& profileText, const std::string& deviceName,
                                   const std::vector<Exchange>& conversation) {
    DeviceRoot root;
    std::vector<zymsim::ControllerProfile> profiles;
    std::string error;
    ASSERT_TRUE(zymsim::LoadProfileText(profileText, profiles, error)) << error;
    ASSERT_EQ(profiles.size(), 1u);
    auto controller = std::make_shared<zymsim::CController>(profiles[0]);
    zymsim::CDeviceServer server(controller, profiles[0].Attachments().front(), false);
    ASSERT_TRUE(server.Start(error)) << error;

    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address = UnixAddress(root.Entry(deviceName));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << deviceName;
    BoundReceives(fd);
    Bytes record(262144);
    for (const Exchange& exchange : conversation) {
        ASSERT_EQ(send(fd, exchange.request.data(), exchange.request.size(), 0),
                  static_cast<ssize_t>(exchange.request.size()))
            << exchange.what;
        ssize_t length = recv(fd, record.data(), record.size(), 0);
        ASSERT_GT(length, 0) << exchange.what << ": no reply within " << kReplyWaitSeconds << " s";
        Bytes reply(record.begin(), record.begin() + length);
        EXPECT_EQ(reply, exchange.reply) << exchange.what << ": " << FirstDifference(reply, exchange.reply);
    }
    close(fd);
    server.Stop();
}
