// The serial, SCSI pass-through and NVMe pass-through transports against devices played
// in-process: pseudo-terminals for the lines, device-channel sockets for the rest.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "CZymlib.h"
#include "DeviceChannel.h"
#include "DeviceRoot.h"
#include "PassThroughRecords.h"
#include "SerialPort.h"
#include "UnixSocket.h"
#include "WinCommInterface.h"
#include "WinPassThroughInterface.h"
#include "ZymFrame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A device on the device channel whose answers come from a function; every request is
// kept for the test to look at.
class FakeDevice {
public:
    using Handler = std::function<platform::DeviceReply(const platform::DeviceRequest&)>;

    // The listener must exist before the serving thread starts polling it. A failed listen is
    // recorded as a test failure, but construction still goes on.
    FakeDevice(const DeviceRoot& root, const std::string& name, Handler handler)
        : m_handler(std::move(handler)) {
        std::string error;
        EXPECT_TRUE(platform::ListenAt(root.Entry(name), m_listener, m_identity, error)) << error;
        m_thread = std::thread([this] { Serve(); });
    }
    // The stop signal wakes the poll in Serve. Joining before the members are destroyed keeps the
    // thread from touching them afterwards.
    ~FakeDevice() {
        m_stop.Signal();
        m_thread.join();
    }

    // Returns a copy taken under the lock, because the serving thread keeps appending while the
    // test reads.
    std::vector<platform::DeviceRequest> Requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    // Each round rebuilds the poll set as stop pipe, listener, then the connections in vector
    // order. That is why entry i from 2 on maps to connections[i - 2]. Each readable connection
    // gets at most one request answered per round.
    void Serve() {
        std::vector<platform::CFd> connections;
        for (;;) {
            std::vector<pollfd> fds = {{m_stop.ReadEnd(), POLLIN, 0}, {m_listener.Get(), POLLIN, 0}};
            for (const platform::CFd& connection : connections) {
                fds.push_back({connection.Get(), POLLIN, 0});
            }
            // Any event on the stop pipe ends the thread, and so does a failed poll.
            if (poll(fds.data(), fds.size(), -1) < 0 || fds[0].revents != 0) {
                return;
            }
            if (fds[1].revents != 0) {
                // The new connection is only added to the poll set in the next round.
                connections.push_back(platform::AcceptFrom(m_listener));
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    Answer(connections[i - 2]);
                }
            }
        }
    }

    // Reads one record from the connection. A hang-up (length 0), a read error or an undecodable
    // record resets the connection instead of answering it.
    void Answer(platform::CFd& connection) {
        std::vector<uint8_t> record(platform::kDeviceChannelMaxRecord);
        long length = platform::ReceiveRecord(connection.Get(), record);
        platform::DeviceRequest request;
        if (length <= 0 ||
            !platform::DecodeDeviceRequest(record.data(), static_cast<size_t>(length), request)) {
            connection.Reset();
            return;
        }
        {
            // The request is logged before the handler runs, so a test sees it even if the
            // handler's answer never arrives.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
        }
        // The handler runs on the serving thread, outside the lock, so any state it captures is
        // shared with the test thread.
        std::vector<uint8_t> reply = platform::EncodeDeviceReply(m_handler(request));
        // A client that hung up before its reply is for the test itself to notice.
        (void)platform::SendRecord(connection.Get(), reply.data(), reply.size());
    }

    Handler m_handler;
    platform::CFd m_listener;
    platform::FileIdentity m_identity;
    platform::CWakePipe m_stop;
    std::mutex m_mutex;
    std::vector<platform::DeviceRequest> m_requests;
    // Declared last, so it is destroyed first and every member the thread uses outlives it.
    std::thread m_thread;
};

// Builds a successful device reply carrying output as its data.
platform::DeviceReply Answer(Bytes output) {
    platform::DeviceReply reply;
    reply.success = true;
    reply.output = std::move(output);
    return reply;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes Frame(Bytes payload) {
    return BuildFrame(payload.data(), payload.size());
}

// The inquiry reply of a device whose product text is given.
Bytes InquiryReply(const std::string& product) {
    // The record is 44 bytes with the product text at its start, cut to 28 bytes. Everything after
    // it stays zero.
    Bytes record(44, 0);
    std::memcpy(record.data(), product.data(), std::min<size_t>(product.size(), 28));
    return Frame(record);
}

// A chunk request that reads into buffer.
ZymIoRequest ReadInto(Bytes& buffer) {
    // Only the receive side is filled in; every other field keeps its default.
    ZymIoRequest chunk;
    chunk.recvData = buffer.data();
    chunk.recvCapacity = static_cast<int32_t>(buffer.size());
    return chunk;
}

// One whole transaction, by default with a short budget; reply gets what came back.
int Transact(ZymInterface& transport, const Bytes& sent, Bytes& reply, uint32_t timeoutMs = 200) {
    // The reply buffer is sized to kTransportReceiveBuffer for the call. Afterwards it is cut to
    // the returned length, which leaves it empty on any negative result.
    ZymIoRequest request;
    request.timeoutMs = timeoutMs;
    request.sendData = sent.data();
    request.sendLength = static_cast<int32_t>(sent.size());
    reply.assign(kTransportReceiveBuffer, 0);
    request.recvData = reply.data();
    request.recvCapacity = static_cast<int32_t>(reply.size());
    request.expectedLength = FrameLength;
    int length = transport.Transact(request);
    reply.resize(static_cast<size_t>(std::max(length, 0)));
    return length;
}

// ---- Serial lines ------------------------------------------------------------------

// A line whose far end answers the inquiry with a product text; the test may push more
// bytes through the master.
class FakeLine {
public:
    // The slave side of a pseudo-terminal is linked under the device root's name, so opening that
    // COM name reaches it. The answering thread reads the master side.
    FakeLine(const DeviceRoot& root, const std::string& name, const std::string& product)
        : m_product(product) {
        EXPECT_TRUE(platform::OpenPseudoTerminal(115200, m_master, m_slave, m_slavePath));
        std::filesystem::create_symlink(m_slavePath, root.Entry(name));
        m_thread = std::thread([this] { Answer(); });
    }
    // Both ends are closed only after the thread has joined, so it never reads a closed
    // descriptor.
    ~FakeLine() {
        m_stop.Signal();
        m_thread.join();
        close(m_master);
        close(m_slave);
    }
    // Called from the answering thread and from test threads alike.
    void Send(const Bytes& bytes) {
        EXPECT_EQ(write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    size_t Received() const { return m_received; }

private:
    // Counts every byte read from the master. It answers only when byte 5 of a single read is
    // 0x13, so a command split across reads before that byte gets no inquiry reply.
    void Answer() {
        uint8_t buffer[256];
        while (platform::WaitReadable(m_master, m_stop.ReadEnd(), -1) == 1) {
            ssize_t n = read(m_master, buffer, sizeof(buffer));
            if (n > 0) {
                m_received += static_cast<size_t>(n);
                if (n >= 6 && buffer[5] == 0x13) {
                    Send(InquiryReply(m_product));
                }
            }
        }
    }

    std::string m_product;
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
    platform::CWakePipe m_stop;
    // Atomic because tests read it from their own thread while the answering thread adds to it.
    std::atomic<size_t> m_received{0};
    std::thread m_thread;
};

// Line index 8 opens COM9, as DeviceName's table below also shows. The checks read the terminal
// settings back: 115200 baud, one stop bit, eight data bits, no parity.
TEST(SerialLine, LineNineIsComNineAt115200OneStopBit) {
    DeviceRoot root;
    FakeLine line(root, "COM9", "Norla RAID Subsystem");
    WinCommInterface transport;
    ASSERT_TRUE(transport.Open(8, 7, 0));
    termios settings{};
    ASSERT_EQ(tcgetattr(transport.NativeHandle(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B115200));
    EXPECT_EQ(settings.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & PARENB, 0u);

    // The line is this process's alone while it is open.
    WinCommInterface second;
    EXPECT_FALSE(second.Open(8, 7, 0));
}

// DeviceName maps 0 to 15 onto COM1 to COM16 and anything else to an empty name. The opens below
// must fail within 500 ms and put no byte on the line that does exist.
TEST(SerialLine, NamesAndArgumentsOutsideTheRangeFailAtOnce) {
    const std::pair<int, const char*> names[] = {{0, "COM1"},   {8, "COM9"}, {9, "COM10"}, {10, "COM11"},
                                                 {15, "COM16"}, {16, ""},    {-1, ""}};
    for (auto [line, name] : names) {
        EXPECT_EQ(WinCommInterface::DeviceName(line), name) << line;
    }
    DeviceRoot root;
    FakeLine line(root, "COM1", "Norla RAID Subsystem");
    auto started = std::chrono::steady_clock::now();
    WinCommInterface transport;
    EXPECT_FALSE(transport.Open(0, 8, 0));   // no such baud index
    EXPECT_FALSE(transport.Open(0, 7, 3));   // no such stop-bit code
    EXPECT_FALSE(transport.Open(16, 7, 0));  // past COM16
    // Index 9 names COM10, which this root never creates.
    EXPECT_FALSE(transport.Open(9, 7, 0));   // COM10 is not there
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    EXPECT_EQ(line.Received(), 0u);
}

// Only the accepted texts open the line: the same words in another order, or another maker's name,
// are turned away.
TEST(SerialLine, ProbeTakesOnlyTheThreeProductTexts) {
    const std::pair<const char*, bool> cases[] = {{"Norla RAID Subsystem", true},
                                                  {"Norla 6G JBOD Subsystem", true},
                                                  {"Norla JBOD 6G Subsystem", false},
                                                  {"Other RAID Subsystem", false}};
    for (auto [product, accepted] : cases) {
        // A fresh root and line for each case, so the COM2 link never clashes with the one before.
        DeviceRoot root;
        FakeLine line(root, "COM2", product);
        WinCommInterface transport;
        EXPECT_EQ(transport.Open(1, 7, 0), accepted) << product;
    }
}

// A reply that arrives in pieces is assembled, and the transaction ends with its frame:
// it does not wait for the line to fall quiet, which a chattering line never does.
TEST(SerialLine, ReplyInPiecesEndsWithItsFrameOnAChatteringLine) {
    DeviceRoot root;
    FakeLine line(root, "COM3", "Norla RAID Subsystem");
    WinCommInterface transport;
    ASSERT_TRUE(transport.Open(2, 7, 0));
    // Bytes from the probe have already arrived, so the far end waits for the count to grow past
    // this before it answers.
    const size_t before = line.Received();
    const Bytes reply = Frame(Bytes(300, 0x42));
    std::atomic<bool> done{false};
    std::thread farEnd([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.Received() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        // The gaps are the stimulus: pieces of one reply, then noise until the caller is done.
        line.Send(Bytes(reply.begin(), reply.begin() + 100));
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        line.Send(Bytes(reply.begin() + 100, reply.end()));
        // Eight zero bytes every 30 ms keep the line busy until the caller has its reply.
        while (!done && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            line.Send(Bytes(8, 0x00));
        }
    });
    Bytes got;
    auto started = std::chrono::steady_clock::now();
    // A budget far beyond the pauses: on a busy machine a pause must not pass for silence.
    int length = Transact(transport, Frame({0x23}), got, 5000);
    auto elapsed = std::chrono::steady_clock::now() - started;
    done = true;
    farEnd.join();
    // The length is that of the frame alone; none of the chatter that follows is counted.
    EXPECT_EQ(length, static_cast<int>(reply.size()));
    EXPECT_EQ(got, reply);
    EXPECT_LT(elapsed, std::chrono::seconds(3)) << "the transaction waited for the chatter to stop";
}

TEST(SerialLine, AGoneLineEndsTheTransactionAtOnce) {
    DeviceRoot root;
    auto line = std::make_unique<FakeLine>(root, "COM5", "Norla RAID Subsystem");
    WinCommInterface transport;
    ASSERT_TRUE(transport.Open(4, 7, 0));
    // The far end answers nothing but the inquiry, then goes away mid-transaction.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Destroying the line closes both pseudo-terminal ends while the transaction is still
        // waiting to read.
        line.reset();
    });
    Bytes sent = Frame({0x23});
    Bytes reply(kTransportReceiveBuffer);
    ZymIoRequest request = ReadInto(reply);
    request.timeoutMs = 60000;
    request.sendData = sent.data();
    request.sendLength = static_cast<int32_t>(sent.size());
    request.expectedLength = FrameLength;
    auto started = std::chrono::steady_clock::now();
    // The 60-second budget is far above the two-second bound, so only the closed line can end the
    // wait in time.
    EXPECT_EQ(transport.Transact(request), kTransportReadFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    closer.join();
    // Later transactions fail at once too.
    started = std::chrono::steady_clock::now();
    // The same request again must fail at once rather than wait out its budget.
    EXPECT_LT(transport.Transact(request), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// ---- SCSI pass-through -------------------------------------------------------------

TEST(ScsiPassThrough, ReadCdbCarriesTheCommandAndItsArguments) {
    // Each case pairs a packet with the CDB ReadCdb should build. The expected CDB always holds 3C
    // 01 F0, the command at byte 6, and 08 00 at bytes 7 and 8. For 0x1B with generation 3, packet
    // bytes 6, 7 and 8 land in CDB bytes 5, 4 and 3, giving 04 01 02; without it all three stay
    // zero.
    struct Case {
        Bytes packet;
        bool generation3;
        std::array<uint8_t, 10> cdb;
    };
    // Builds a 20-byte packet with the 5E 01 61 header and the given bytes set at the given
    // offsets.
    auto packet = [](std::initializer_list<std::pair<int, uint8_t>> bytes) {
        Bytes p(20, 0);
        p[0] = 0x5E;
        p[1] = 0x01;
        p[2] = 0x61;
        for (auto [at, value] : bytes) {
            p[static_cast<size_t>(at)] = value;
        }
        return p;
    };
    const Case cases[] = {
        {packet({{5, 0x20}, {6, 3}}), false, {0x3C, 0x01, 0xF0, 0, 0, 3, 0x20, 0x08, 0x00, 0}},
        {packet({{5, 0x22}, {6, 1}, {7, 5}}), true, {0x3C, 0x01, 0xF0, 0, 5, 1, 0x22, 0x08, 0x00, 0}},
        {packet({{5, 0x22}, {6, 1}, {7, 5}}), false, {0x3C, 0x01, 0xF0, 0, 0, 1, 0x22, 0x08, 0x00, 0}},
        {packet({{5, 0x1B}, {6, 2}, {7, 1}, {8, 4}}), true, {0x3C, 0x01, 0xF0, 4, 1, 2, 0x1B, 0x08, 0x00, 0}},
        {packet({{5, 0x1B}, {6, 2}, {7, 1}, {8, 4}}),
         false,
         {0x3C, 0x01, 0xF0, 0, 0, 0, 0x1B, 0x08, 0x00, 0}},
        {packet({{5, 0x1C}, {6, 0x16}, {11, 7}, {12, 6}}),
         false,
         {0x3C, 0x01, 0xF0, 6, 7, 0x16, 0x1C, 0x08, 0x00, 0}},
        {packet({{5, 0x1F}, {15, 0x40}, {17, 9}}),
         false,
         {0x3C, 0x01, 0xF0, 0, 9, 0x40, 0x1F, 0x08, 0x00, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            WinScsiInterface::ReadCdb(c.packet.data(), static_cast<int>(c.packet.size()), c.generation3),
            c.cdb)
            << "command " << int(c.packet[5]) << (c.generation3 ? " generation 3" : "");
    }
}

// A virtual SCSI device at target 3 of adapter 8: the probe, and whatever `answer` says.
class ScsiTest : public ::testing::Test {
protected:
    using Answerer = std::function<zym::ScsiResult(const zym::ScsiRequest&)>;

    // Both the INQUIRY (0x12) and a 0x3C read whose byte 6 is 0x13 get the inquiry reply, so the
    // transport's probe succeeds. Every other request goes to answer.
    void Start(Answerer answer, const std::string& name = "scsi8") {
        device = std::make_unique<FakeDevice>(root, name, [answer](const platform::DeviceRequest& request) {
            zym::ScsiRequest scsi;
            EXPECT_TRUE(zym::DecodeScsiRequest(request.input, scsi));
            zym::ScsiResult result;
            if (scsi.cdb[0] == 0x12 || (scsi.cdb[0] == 0x3C && scsi.cdb[6] == 0x13)) {
                Bytes inquiry = InquiryReply("Norla RAID Subsystem");
                // The device holds the frame from its fourth byte on, the same way the writes
                // below carry it.
                result.dataIn.assign(inquiry.begin() + 3, inquiry.end());
            } else {
                result = answer(scsi);
            }
            return Answer(zym::EncodeScsiResult(result));
        });
    }

    // Decodes the device log back into SCSI requests. A failed decode was already reported inside
    // the handler.
    std::vector<zym::ScsiRequest> Requests() {
        std::vector<zym::ScsiRequest> requests;
        for (const platform::DeviceRequest& request : device->Requests()) {
            zym::ScsiRequest scsi;
            zym::DecodeScsiRequest(request.input, scsi);
            requests.push_back(scsi);
        }
        return requests;
    }

    DeviceRoot root;
    std::unique_ptr<FakeDevice> device;
};

TEST_F(ScsiTest, CheckConditionCarriesTheControllerStatus) {
    Start([](const zym::ScsiRequest&) {
        zym::ScsiResult result;
        result.status = zym::kScsiStatusCheckCondition;
        result.senseLength = 18;
        result.sense[0] = 0x70;
        result.sense[12] = 0x4D;  // 'M': the controller wants its password
        return result;
    });
    auto transport = std::make_unique<WinScsiInterface>();
    ASSERT_TRUE(transport->Open(8, 0, 3, 127));
    // The packed address is adapter, bus, target and LUN, one byte each, from the top: 08 00 03
    // 7F.
    EXPECT_EQ(transport->PackedAddress(), 0x0800037Fu);

    Bytes reply;
    Bytes login = Frame({0x14, 4, '0', '0', '0', '0'});
    EXPECT_EQ(Transact(*transport, login, reply), 7);
    // The sense byte 'M' comes back as the payload of a 7-byte reply frame.
    EXPECT_EQ(reply, (Bytes{0x5E, 0x01, 0x61, 0x01, 0x00, 0x4D, 0x4E}));
    std::vector<zym::ScsiRequest> requests = Requests();
    ASSERT_FALSE(requests.empty());
    const zym::ScsiRequest& write = requests.back();
    EXPECT_EQ(write.cdb[0], 0x3B);
    EXPECT_EQ(write.lun, 127);
    EXPECT_EQ(write.target, 3);
    EXPECT_EQ(write.dataOut, Bytes(login.begin() + 3, login.end()));  // the packet from its length on

    // Through the library: the password-required status becomes result 8.
    CZymlib library;
    ASSERT_EQ(library.CZymlibBase::Attach(std::move(transport)), zymresult::kOk);
    Bytes answer(64);
    int length = 0;
    // login.data() + 6 skips the header, the length field and the command byte, leaving the 5 data
    // bytes 4 '0' '0' '0' '0'.
    EXPECT_EQ(library.SendCommand(0x14, login.data() + 6, 5, answer.data(), 64, length),
              zymresult::kPasswordRequired);
}

TEST_F(ScsiTest, TunnelPacketsAreAllWrittenBeforeTheFirstRead) {
    // The first read finds the reply not there yet, in either form; the second returns the
    // response from its fourth byte on.
    Bytes response = Frame(Cat({Bytes{'H'}, Bytes(40, 'x')}));
    // The first read finds the reply not there yet: a zero length field, or no bytes at all.
    for (const Bytes& pending : {Bytes(8, 0), Bytes()}) {
        SCOPED_TRACE(pending.size());
        std::atomic<int> reads{0};
        Start([&](const zym::ScsiRequest& request) {
            zym::ScsiResult result;
            if (request.cdb[0] == 0x3C) {
                // The read counter is atomic because the handler runs on the device's serving
                // thread.
                result.dataIn = reads++ == 0 ? pending : Bytes(response.begin() + 3, response.end());
            }
            return result;
        });
        {
            WinScsiInterface transport;
            ASSERT_TRUE(transport.Open(8, 0, 3, 127));
            Bytes first = Frame(Cat({Bytes{0x16}, Bytes(1024, 'a')}));
            Bytes second = Frame(Cat({Bytes{0x16}, Bytes(493, 'b')}));
            ASSERT_EQ(first.size(), 1031u);
            ASSERT_EQ(second.size(), 500u);
            Bytes reply;
            EXPECT_EQ(Transact(transport, Cat({first, second}), reply), static_cast<int>(response.size()));
            EXPECT_EQ(reply, response);
        }
        std::vector<zym::ScsiRequest> requests = Requests();
        // Each 0x3B write carries its frame from the fourth byte on: 1031 - 3 = 1028 and 500 - 3 =
        // 497.
        ASSERT_GE(requests.size(), 5u);  // probe, two writes, two reads
        EXPECT_EQ(requests[1].cdb[0], 0x3B);
        EXPECT_EQ(requests[1].dataOut.size(), 1028u);
        EXPECT_EQ(requests[2].cdb[0], 0x3B);
        EXPECT_EQ(requests[2].dataOut.size(), 497u);
        EXPECT_EQ(requests[3].cdb[0], 0x3C);
        EXPECT_EQ(requests[3].cdb[6], 0x16);
        // The handler holds reads and pending by reference, so the device must go before this
        // iteration's locals do. It also frees the name for the next Start.
        device.reset();
    }
}

TEST_F(ScsiTest, CommandsOutsideTheKnownSetsAreNotSent) {
    Start([](const zym::ScsiRequest&) { return zym::ScsiResult(); });
    WinScsiInterface transport;
    ASSERT_TRUE(transport.Open(8, 0, 3, 127));
    size_t before = Requests().size();
    Bytes reply;
    // 0x25 is in neither known set, so the transport sends nothing and returns 0.
    EXPECT_EQ(Transact(transport, Frame({0x25, 0, 0}), reply), 0);  // the event trap message
    EXPECT_EQ(Requests().size(), before);
}

TEST_F(ScsiTest, PhysicalDriveAnswersItsVpdPageBeforeTheProbe) {
    Start([](const zym::ScsiRequest&) { return zym::ScsiResult(); }, "physicaldrive4");
    WinScsiInterface transport;
    // Opening a physical drive sends a 6-byte INQUIRY for VPD page C7 and then the 0x13 probe.
    // Such a drive's packed address is 0.
    ASSERT_TRUE(transport.OpenPhysicalDrive(4));
    std::vector<zym::ScsiRequest> requests = Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].cdbLength, 6);
    EXPECT_EQ((std::array<uint8_t, 6>{requests[0].cdb[0], requests[0].cdb[1], requests[0].cdb[2],
                                      requests[0].cdb[3], requests[0].cdb[4], requests[0].cdb[5]}),
              (std::array<uint8_t, 6>{0x12, 0x01, 0xC7, 0x01, 0x80, 0x00}));
    EXPECT_EQ(requests[1].cdb[6], 0x13);
    EXPECT_EQ(transport.PackedAddress(), 0u);
}

// ---- NVMe pass-through ---------------------------------------------------------------

class NvmeTest : public ::testing::Test {
protected:
    // reads: what each 0xF2 finds, in turn (then nothing); vendor: the identify data's id.
    void Start(std::vector<Bytes> replies, uint16_t vendor = zym::kMakerPciVendorId, int failures = 0) {
        // Property queries get the vendor id, and write requests get an empty success. Reads first
        // fail failures times, then return a cdw11-byte buffer holding a little-endian length and
        // the next reply. Once replies run out, every read has length 0.
        device =
            std::make_unique<FakeDevice>(root, "scsi9", [=, this](const platform::DeviceRequest& request) {
                if (request.code == zym::kIoctlStorageQueryProperty) {
                    return Answer(zym::EncodeNvmeQueryReply(vendor));
                }
                zym::NvmeCommand command;
                EXPECT_TRUE(zym::DecodeNvmeCommand(request.input, command));
                if (command.opcode == zym::kNvmeWriteRequest) {
                    return Answer({});
                }
                if (m_failed < failures) {
                    ++m_failed;
                    return platform::DeviceReply{false, platform::kErrorIoDevice, {}};
                }
                Bytes data(command.cdw11, 0);
                if (m_read < replies.size()) {
                    const Bytes& reply = replies[m_read++];
                    // A 7-byte reply gives length bytes 07 00, and the frame follows from byte 2.
                    data[0] = static_cast<uint8_t>(reply.size());
                    data[1] = static_cast<uint8_t>(reply.size() >> 8);
                    std::copy(reply.begin(), reply.end(), data.begin() + 2);
                }
                return Answer(data);
            });
    }

    DeviceRoot root;
    std::unique_ptr<FakeDevice> device;
    size_t m_read = 0;
    int m_failed = 0;
};

TEST_F(NvmeTest, OnlyOurVendorIdIsTaken) {
    Start({}, 0x8086);
    // Opening with vendor id 0x8086 must fail; the device is then reset so the default id can
    // listen under the same name.
    EXPECT_FALSE(WinNvmeInterface().Open(9));
    device.reset();
    Start({});
    EXPECT_TRUE(WinNvmeInterface().Open(9));
}

TEST_F(NvmeTest, AnEmptyReadIsAnEmptyPoll) {
    Bytes reply = Frame({'A', 'B', 'C'});
    Start({Bytes{}, Bytes{}, reply});
    WinNvmeInterface transport;
    ASSERT_TRUE(transport.Open(9));
    Bytes buffer(1031);
    ZymIoRequest chunk = ReadInto(buffer);
    // The first empty read makes ReadChunk return 0. Transact then polls past the second empty
    // read to reach the frame.
    EXPECT_EQ(transport.ReadChunk(chunk), 0);  // length 0 counts as nothing yet

    Bytes received;
    ASSERT_EQ(Transact(transport, Frame({0x23}), received), static_cast<int>(reply.size()));
    EXPECT_EQ(received, reply);
}

TEST_F(NvmeTest, ReadsAreRetriedTenTimes) {
    Start({Frame({'A'})}, zym::kMakerPciVendorId, 9);
    WinNvmeInterface transport;
    ASSERT_TRUE(transport.Open(9));
    Bytes buffer(1031);
    ZymIoRequest chunk = ReadInto(buffer);
    // Nine failures, then success on the tenth attempt, which returns the 7-byte frame.
    EXPECT_EQ(transport.ReadChunk(chunk), 7);  // the tenth attempt
    device.reset();
    // The counters live in the fixture, so they must be reset before the second device counts from
    // zero.
    m_failed = 0;
    m_read = 0;
    Start({}, zym::kMakerPciVendorId, 10);
    WinNvmeInterface failing;
    ASSERT_TRUE(failing.Open(9));
    // Ten failures use up every attempt, so the read fails.
    EXPECT_EQ(failing.ReadChunk(chunk), -1);
}

}  // namespace
