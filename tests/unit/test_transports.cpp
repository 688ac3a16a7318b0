// The miniport and SAS transports against a driver played in-process on the device channel.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "DeviceChannel.h"
#include "WinZymIoctlInterface.h"

namespace {

// Header and data of one driver request, and what the driver answers.
struct DriverCall {
    SrbIoControl header;
    std::vector<uint8_t> data;
};
struct DriverAnswer {
    uint32_t returnCode = 1;
    std::vector<uint8_t> data;
    // When set, Serve stops and closes its connection without sending a reply, so the transport
    // sees the device go away in the middle of a transaction.
    bool hangUp = false;  // the device goes away instead of answering
};

// Plays the driver on a Unix sequenced-packet socket named scsi0 inside a fresh temporary
// directory. The environment variables point the code under test at that directory. A background
// thread serves a single connection, one request record and one reply record at a time.
class FakeDriver {
public:
    using Handler = std::function<DriverAnswer(const DriverCall&)>;

    // The environment is set and the socket is listening before any transport is built, because
    // each test creates its driver first. Only scsi0 is bound, so Open(1) has nothing to reach.
    explicit FakeDriver(Handler handler) : m_handler(std::move(handler)) {
        char pattern[] = "/tmp/zymdrv-XXXXXX";
        m_root = mkdtemp(pattern);
        setenv("ZYM_DEVICE_ROOT", m_root.c_str(), 1);
        setenv("ZYM_IPC_DIR", (m_root + "/ipc").c_str(), 1);
        m_listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = m_root + "/scsi0";
        // The path is the 18-character directory plus "/scsi0", 24 characters in all, which fits
        // in sun_path.
        std::strcpy(address.sun_path, path.c_str());
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listener, 4);
        m_thread = std::thread([this] { Serve(); });
    }
    // Shutting down the listener makes a pending accept fail, so the join returns even if no
    // transport ever connected. Each test declares its transport after the driver, so the
    // transport is destroyed first; closing its connection makes recv return 0 and ends Serve.
    ~FakeDriver() {
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
        std::system(("rm -rf " + m_root).c_str());
    }

    // Serve fills this in before it answers each request, so every call the transport waited on is
    // already here when Transact returns.
    std::vector<DriverCall> calls;  // read after the transport is done

private:
    // The loop ends on a closed connection, a record that does not decode, or a handler that asks
    // to hang up.
    void Serve() {
        int connection = accept(m_listener, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        // Each recv takes one whole record from the sequenced-packet socket. The buffer is sized
        // to the largest record the device channel allows.
        std::vector<uint8_t> record(platform::kDeviceChannelMaxRecord);
        for (;;) {
            ssize_t length = recv(connection, record.data(), record.size(), 0);
            platform::DeviceRequest request;
            if (length <= 0 ||
                !platform::DecodeDeviceRequest(record.data(), static_cast<size_t>(length), request)) {
                break;
            }
            DriverCall call;
            std::memcpy(&call.header, request.input.data(), sizeof(SrbIoControl));
            // The data is cut to the smaller of the header's length field and the bytes that
            // actually follow the header. For example, a length of 4132 with 4132 bytes after the
            // header gives 4132 bytes of data.
            call.data.assign(
                request.input.begin() + sizeof(SrbIoControl),
                request.input.begin() + sizeof(SrbIoControl) +
                    std::min<size_t>(call.header.length, request.input.size() - sizeof(SrbIoControl)));
            calls.push_back(call);
            DriverAnswer answer = m_handler(call);
            if (answer.hangUp) {
                break;
            }
            // The reply echoes the request header, control code included. Only the return code and
            // the length of the answer data are replaced.
            SrbIoControl header = call.header;
            header.returnCode = answer.returnCode;
            header.length = static_cast<uint32_t>(answer.data.size());
            platform::DeviceReply reply;
            // The device channel always reports success here. The driver's verdict travels in the
            // header's returnCode instead.
            reply.success = true;
            reply.output.assign(sizeof(header) + answer.data.size(), 0);
            std::memcpy(reply.output.data(), &header, sizeof(header));
            if (!answer.data.empty()) {
                std::memcpy(reply.output.data() + sizeof(header), answer.data.data(), answer.data.size());
            }
            std::vector<uint8_t> encoded = platform::EncodeDeviceReply(reply);
            // MSG_NOSIGNAL makes a peer that has already closed produce an error instead of a
            // SIGPIPE that would end the test process.
            send(connection, encoded.data(), encoded.size(), MSG_NOSIGNAL);
        }
        close(connection);
    }

    Handler m_handler;
    std::string m_root;
    int m_listener = -1;
    std::thread m_thread;
};

// The probe code gets the chosen answer. Any other code gets return code 1 and no data.
DriverAnswer Probe(const DriverCall& call, uint32_t probeCode, uint32_t answer = zym::kSrbPresent) {
    return {call.header.controlCode == probeCode ? answer : 1, {}};
}

// Reply chunks handed out one read at a time.
struct Replies {
    std::vector<std::vector<uint8_t>> chunks;
    size_t next = 0;
    // Once the chunks are used up, every further read gets empty data.
    std::vector<uint8_t> Next() { return next < chunks.size() ? chunks[next++] : std::vector<uint8_t>{}; }
};

// This stands in for the expected-length callback. It returns -1 (not enough bytes yet) below 3
// bytes, and a total length of 7 once 3 or more bytes have arrived.
int32_t SevenAfterThree(uint8_t*, int32_t count) {
    return count >= 3 ? 7 : -1;
}

TEST(TransportTest, ProbeAnswerDecidesTheOpen) {
    // Only 63 opens the device; 62 is refused.
    for (uint32_t answer : {62u, 63u}) {
        FakeDriver driver([&](const DriverCall& call) { return Probe(call, zym::kMiniportProbe, answer); });
        WinZymMSRIoctlInterface transport;
        EXPECT_EQ(transport.Open(0), answer == 63) << answer;
        EXPECT_FALSE(transport.Open(1));  // no such device
    }
}

TEST(TransportTest, MiniportChunksTheRequestAndCountsEveryReplyByte) {
    Replies replies{{{1, 2, 3}, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13}}};
    FakeDriver driver([&](const DriverCall& call) -> DriverAnswer {
        if (call.header.controlCode == zym::kMiniportRead) {
            return {1, replies.Next()};
        }
        return Probe(call, zym::kMiniportProbe);
    });
    WinZymMSRIoctlInterface transport;
    ASSERT_TRUE(transport.Open(0));
    // A request of 1032 bytes must go out as two writes, one of 1031 bytes and one of 1 byte.
    std::vector<uint8_t> request(1032, 0xAB);
    std::vector<uint8_t> reply(64);
    ZymIoRequest io;
    io.sendData = request.data();
    io.sendLength = 1032;
    io.recvData = reply.data();
    io.recvCapacity = 64;
    io.expectedLength = SevenAfterThree;
    // The miniport returns all 13 bytes it read (3 + 10), not the 7 the callback announced.
    // reply[12] holding 13 shows that the second chunk landed directly after the first.
    EXPECT_EQ(transport.Transact(io), 13);
    EXPECT_EQ(reply[12], 13);

    std::vector<size_t> writes;
    std::vector<uint32_t> codes;
    for (const DriverCall& call : driver.calls) {
        codes.push_back(call.header.controlCode);
        if (call.header.controlCode == zym::kMiniportWrite) {
            writes.push_back(call.data.size());
        }
    }
    EXPECT_EQ(writes, (std::vector<size_t>{1031, 1}));
    // The two resets come first, in this order.
    ASSERT_GE(codes.size(), 3u);
    // codes[0] is the probe sent by Open.
    EXPECT_EQ(codes[1], zym::kMiniportFirstReset);
    EXPECT_EQ(codes[2], zym::kMiniportSecondReset);
}

// The first poll yields 3 bytes, for which the callback answers 7. The second poll yields 10 more,
// the transport stops there and returns the expected 7.
TEST(TransportTest, SasCutsTheRequestAndReturnsTheExpectedLength) {
    Replies replies{{{1, 2, 3}, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13}}};
    FakeDriver driver([&](const DriverCall& call) -> DriverAnswer {
        if (call.header.controlCode == zym::kMiniportRead) {
            return {1, replies.Next()};
        }
        return Probe(call, zym::kSasProbe);
    });
    WinZymSASIoctlInterface transport;
    ASSERT_TRUE(transport.Open(0));
    std::vector<uint8_t> request(5000, 0xCD);
    std::vector<uint8_t> reply(64);
    ZymIoRequest io;
    io.sendData = request.data();
    io.sendLength = 5000;
    io.recvData = reply.data();
    io.recvCapacity = 64;
    io.expectedLength = SevenAfterThree;
    EXPECT_EQ(transport.Transact(io), 7);
    int polls = 0;
    for (const DriverCall& call : driver.calls) {
        if (call.header.controlCode == zym::kMiniportRead) {
            ++polls;
            // Every SAS read request carries 4132 bytes of data, whatever the size of the request
            // it follows.
            EXPECT_EQ(call.data.size(), 4132u);
        }
    }
    EXPECT_EQ(polls, 2);
}

TEST(TransportTest, BudgetsEndSilentAndRefusingDrivers) {
    struct Case {
        uint32_t timeoutMs;
        bool refuseWrites;
        int expected;
    } cases[] = {
        {0, false, kTransportNoReply}, {50, false, kTransportNoReply}, {50, true, kTransportNotWritten}};
    for (const Case& c : cases) {
        FakeDriver driver([&](const DriverCall& call) -> DriverAnswer {
            if (call.header.controlCode == zym::kMiniportWrite) {
                return {c.refuseWrites ? 0u : 1u, {}};
            }
            if (call.header.controlCode == zym::kMiniportRead) {
                return {1, {}};
            }
            return Probe(call, zym::kMiniportProbe);
        });
        WinZymMSRIoctlInterface transport;
        ASSERT_TRUE(transport.Open(0));
        // This is a short frame: prefix, length 1, payload 13, and checksum 01 + 00 + 13 = 14.
        uint8_t request[7] = {0x5E, 0x01, 0x61, 0x01, 0x00, 0x13, 0x14};
        uint8_t reply[64];
        ZymIoRequest io;
        io.timeoutMs = c.timeoutMs;
        io.sendData = request;
        io.sendLength = 7;
        io.recvData = reply;
        io.recvCapacity = 64;
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(transport.Transact(io), c.expected) << c.timeoutMs;
        auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_LT(elapsed, std::chrono::seconds(5));
    }
}

// A controller removed while a command runs: the transaction fails at once instead of
// spending its minute of budget on a device that is gone.
TEST(TransportTest, RemovedDeviceEndsTheTransactionAtOnce) {
    // Every call except the probe hangs up, so the first write ends the connection. Transact must
    // return a negative result within 1 s although its budget is 60000 ms.
    FakeDriver driver([](const DriverCall& call) -> DriverAnswer {
        if (call.header.controlCode == zym::kMiniportProbe) {
            return Probe(call, zym::kMiniportProbe);
        }
        return {1, {}, true};
    });
    WinZymMSRIoctlInterface transport;
    ASSERT_TRUE(transport.Open(0));
    uint8_t request[7] = {0x5E, 0x01, 0x61, 0x01, 0x00, 0x13, 0x14};
    uint8_t reply[64];
    ZymIoRequest io;
    io.timeoutMs = 60000;
    io.sendData = request;
    io.sendLength = 7;
    io.recvData = reply;
    io.recvCapacity = 64;
    auto started = std::chrono::steady_clock::now();
    EXPECT_LT(transport.Transact(io), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(TransportTest, ReplyLargerThanTheReceiveBufferFails) {
    FakeDriver driver([&](const DriverCall& call) -> DriverAnswer {
        if (call.header.controlCode == zym::kMiniportRead) {
            // A frame that claims more than the transport can hold, delivered without end.
            std::vector<uint8_t> chunk(1031, 0);
            chunk[0] = 0x5E;
            chunk[1] = 0x01;
            chunk[2] = 0x61;
            chunk[3] = 0xFF;
            chunk[4] = 0xFF;
            chunk[7] = 0x10;
            return {1, chunk};
        }
        return Probe(call, zym::kMiniportProbe);
    });
    WinZymMSRIoctlInterface transport;
    ASSERT_TRUE(transport.Open(0));
    // The checksum of this frame is 01 + 00 + 16 = 17.
    uint8_t request[7] = {0x5E, 0x01, 0x61, 0x01, 0x00, 0x16, 0x17};
    std::vector<uint8_t> reply(kTransportReceiveBuffer);
    ZymIoRequest io;
    io.sendData = request;
    io.sendLength = 7;
    io.recvData = reply.data();
    io.recvCapacity = static_cast<int>(reply.size());
    io.expectedLength = [](uint8_t* bytes, int32_t count) -> int32_t {
        // The callback answers -1 until the prefix, the FF FF marker and all three length bytes
        // are in, that is 9 bytes. After that it gives the 24-bit length plus the 6 framing bytes.
        return count < 9 ? -1 : (bytes[5] | (bytes[6] << 8) | (bytes[7] << 16)) + 6;
    };
    EXPECT_EQ(transport.Transact(io), kTransportFailed);
}

}  // namespace
