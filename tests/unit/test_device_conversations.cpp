// Whole device-channel conversations written out byte for byte from
// docs/device-channel.md: every request record a transport sends and every reply record a
// device answers, for the miniport, SAS, SCSI and NVMe attachments. Each conversation is
// played twice: the library's transport against a device that checks and answers with the
// literal records, and the simulator's device server given the literal requests, whose
// answers must be the literal replies. The library and the simulator share the record
// code, so only literals written independently of both can catch a misreading they share.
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

#include "CZymlib.h"
#include "Controller.h"
#include "DeviceServer.h"
#include "LiteralBytes.h"
#include "Profile.h"
#include "WinPassThroughInterface.h"
#include "WinZymIoctlInterface.h"

namespace {

struct Exchange {
    const char* what;
    Bytes request;
    Bytes reply;
};

// Generous: a device that does not answer within this is broken, not slow.
constexpr int kReplyWaitSeconds = 10;

// ---- Literal records ------------------------------------------------------------------------

Bytes RequestRecord(const char* codeAndCapacity, const Bytes& input) {
    uint32_t length = static_cast<uint32_t>(input.size());
    Bytes lengthBytes = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(length >> 16), 0};
    return Cat({Hex("5A444351"), Hex(codeAndCapacity), lengthBytes, input});
}

Bytes ReplyRecord(const char* successAndError, const Bytes& output) {
    uint32_t length = static_cast<uint32_t>(output.size());
    Bytes lengthBytes = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(length >> 16), 0};
    return Cat({Hex("5A444352"), Hex(successAndError), lengthBytes, output});
}

const char kSucceeded[] = "01000000 00000000";
const char kInvalidFunction[] = "00000000 01000000";

const Bytes kEventHeadFrame = Hex("5E 01 61 01 00 19 1A");
// A controller with no event logged answers head 0.
const Bytes kEventHeadReply = Hex("5E 01 61 01 00 00 01");

// SRB_IO_CONTROL headers: length 28, signature, timeout, control code, return code, length.
const char kMsr[] = "1C000000 5A594D4D53520000 10270000";  // ZYMMSR, timeout 10000
const char kSasProbeHead[] = "1C000000 5A594D5341530000 0A000000";
const char kSasDataHead[] = "1C000000 5A594D5341530000 2C010000";

Bytes Srb(const char* head, const char* codeReturnLength) {
    return Cat({Hex(head), Hex(codeReturnLength)});
}

std::vector<Exchange> MiniportConversation() {
    return {
        {"probe", RequestRecord("08D00400 1C000000", Srb(kMsr, "18200090 00000000 00000000")),
         ReplyRecord(kSucceeded, Srb(kMsr, "18200090 3F000000 00000000"))},
        {"first reset",
         RequestRecord("08D00400 1C000000", Cat({Srb(kMsr, "10200090 00000000 07040000"), Zeros(1031)})),
         ReplyRecord(kSucceeded, Srb(kMsr, "10200090 01000000 00000000"))},
        {"second reset",
         RequestRecord("08D00400 1C000000", Cat({Srb(kMsr, "0C200090 00000000 07040000"), Zeros(1031)})),
         ReplyRecord(kSucceeded, Srb(kMsr, "0C200090 01000000 00000000"))},
        // The answer to a write holds the header only: Length 0, the bytes are not echoed.
        {"write",
         RequestRecord("08D00400 1C000000", Cat({Srb(kMsr, "08200090 00000000 07000000"), kEventHeadFrame})),
         ReplyRecord(kSucceeded, Srb(kMsr, "08200090 01000000 00000000"))},
        // Output capacity 28 + 1031: one read carries at most 1031 reply bytes.
        {"read",
         RequestRecord("08D00400 23040000", Cat({Srb(kMsr, "04200090 00000000 07040000"), Zeros(1031)})),
         ReplyRecord(kSucceeded, Cat({Srb(kMsr, "04200090 01000000 07000000"), kEventHeadReply}))},
    };
}

std::vector<Exchange> SasConversation() {
    return {
        {"probe", RequestRecord("08D00400 1C000000", Srb(kSasProbeHead, "0C200090 00000000 00000000")),
         ReplyRecord(kSucceeded, Srb(kSasProbeHead, "0C200090 3F000000 00000000"))},
        // The frame, zero-padded to the 4,132-byte data area; output capacity 4,160.
        {"send and read",
         RequestRecord("08D00400 40100000",
                       Cat({Srb(kSasDataHead, "04200090 00000000 24100000"), kEventHeadFrame, Zeros(4125)})),
         ReplyRecord(kSucceeded, Cat({Srb(kSasDataHead, "04200090 01000000 07000000"), kEventHeadReply}))},
    };
}

// SCSI pass-through input: path 0, target 0, LUN 127, CDB length 10, the CDB padded to 16.
Bytes ScsiInput(const char* cdb, const char* directionTransferTimeout, const Bytes& dataOut = {}) {
    Bytes padded = Hex(cdb);
    padded.resize(16, 0);
    return Cat({Hex("00 00 7F 0A"), padded, Hex(directionTransferTimeout), dataOut});
}

Bytes ScsiGood(const Bytes& data) {
    uint32_t length = static_cast<uint32_t>(data.size());
    return Cat({Hex("00000000 00000000"),
                Zeros(32),
                {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0},
                data});
}

const Bytes kInquiryRecord = Cat({Text("Norla RAID Subsystem"), Text("ZYM-1880"), Text("V1.70"), Zeros(11)});
const Bytes kAccessCodeLogin = Cat({Hex("11 00 14 0F"), Text("QRT508261937461"), Hex("9F")});
const Bytes kWrongLogin = Cat({Hex("11 00 14 04"), Text("nope"), Zeros(11), Hex("DB")});

std::vector<Exchange> ScsiConversation() {
    return {
        // Transfer length 512 for the probe: output capacity 44 + 512.
        {"probe",
         RequestRecord("14D00400 2C020000",
                       ScsiInput("3C 01 F0 00 00 00 13 00 80 00", "01000000 00020000 0A000000")),
         ReplyRecord(kSucceeded, ScsiGood(Cat({Hex("2C 00"), kInquiryRecord, Hex("71")})))},
        // The reply frame without its prefix.
        {"read buffer for the event head",
         RequestRecord("14D00400 2C080000",
                       ScsiInput("3C 01 F0 00 00 00 19 08 00 00", "01000000 00080000 3C000000")),
         ReplyRecord(kSucceeded, ScsiGood(Hex("01 00 00 01")))},
        // Declared transfer length 2,048; only the frame from its length field on follows.
        {"write buffer taken",
         RequestRecord("14D00400 2C080000", ScsiInput("3B 01 F0 00 00 00 00 08 00 00",
                                                      "00000000 00080000 0A000000", kAccessCodeLogin)),
         ReplyRecord(kSucceeded, ScsiGood({}))},
        // Refused: check condition, fixed-format sense of 18 bytes, sense key 0, the status
        // character as additional sense code.
        {"write buffer refused",
         RequestRecord("14D00400 2C080000",
                       ScsiInput("3B 01 F0 00 00 00 00 08 00 00", "00000000 00080000 0A000000", kWrongLogin)),
         ReplyRecord(kSucceeded, Cat({Hex("02000000 12000000 70000000 0000000A 00000000 4E000000"), Zeros(16),
                                      Hex("00000000")}))},
    };
}

std::vector<Exchange> NvmeConversation() {
    return {
        {"identify", RequestRecord("00142D00 30100000", Hex("31000000 01000000 01000000 28000000 00100000")),
         ReplyRecord(kSucceeded,
                     Cat({Hex("30000000 30000000 03000000 01000000 01000000 00000000 28000000 00100000"),
                          Zeros(16), Hex("5A1D"), Zeros(4094)}))},
        // A write returns no data: output capacity 0, output length 0.
        {"write the frame",
         RequestRecord("C0D32D00 00000000",
                       Cat({Hex("F1000000 00000000 07000000 0A000000 07000000"), kEventHeadFrame})),
         ReplyRecord(kSucceeded, {})},
        // Exactly the 1,031 bytes asked for: the reply's length, the reply, zeros.
        {"read the reply",
         RequestRecord("C0D32D00 07040000", Hex("F2000000 00000900 07040000 0A000000 00000000")),
         ReplyRecord(kSucceeded, Cat({Hex("07 00"), kEventHeadReply, Zeros(1022)}))},
    };
}

// ---- The two players ------------------------------------------------------------------------

class DeviceRoot {
public:
    DeviceRoot() {
        char pattern[] = "/tmp/zymwire-XXXXXX";
        m_path = mkdtemp(pattern);
        setenv("ZYM_DEVICE_ROOT", m_path.c_str(), 1);
        setenv("ZYM_IPC_DIR", (m_path + "/ipc").c_str(), 1);
    }
    ~DeviceRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string Socket(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

sockaddr_un Address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    return address;
}

void BoundReceives(int fd) {
    timeval wait{kReplyWaitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
}

// A device that expects the conversation's requests and answers with its replies; it
// hangs up once the script is done or a request differs, so a client never waits on it.
class ScriptedDevice {
public:
    ScriptedDevice(const std::string& path, std::vector<Exchange> script) : m_script(std::move(script)) {
        m_listener = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address = Address(path);
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
        EXPECT_EQ(listen(m_listener, 4), 0);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedDevice() {
        shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        close(m_listener);
    }

    // Compares what arrived with the script; call once the client is done.
    void ExpectScriptFollowed() {
        shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        EXPECT_EQ(m_received.size(), m_script.size()) << "requests received against requests in the script";
        for (size_t i = 0; i < m_received.size() && i < m_script.size(); ++i) {
            EXPECT_EQ(m_received[i], m_script[i].request)
                << m_script[i].what << ": " << FirstDifference(m_received[i], m_script[i].request);
        }
    }

private:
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

// Plays the literal requests to the simulator's device server and checks its replies.
void ExpectSimulatorAnswers(const std::string& profileText, const std::vector<Exchange>& conversation) {
    DeviceRoot root;
    std::vector<zymsim::ControllerProfile> profiles;
    std::string error;
    ASSERT_TRUE(zymsim::LoadProfileText(profileText, profiles, error)) << error;
    ASSERT_EQ(profiles.size(), 1u);
    auto controller = std::make_shared<zymsim::CController>(profiles[0]);
    zymsim::CDeviceServer server(controller, profiles[0].Attachments().front(), false);
    ASSERT_TRUE(server.Start(error)) << error;

    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address = Address(root.Socket("scsi0"));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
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

// One transaction of the library's transport: the command frame in, the reply frame out.
Bytes Transact(ZymInterface& transport, const Bytes& frame, int& result) {
    Bytes reply(64, 0);
    ZymIoRequest request;
    request.sendData = frame.data();
    request.sendLength = static_cast<int32_t>(frame.size());
    request.recvData = reply.data();
    request.recvCapacity = static_cast<int32_t>(reply.size());
    request.timeoutMs = 2000;
    request.expectedLength = FrameLength;
    result = transport.Transact(request);
    reply.resize(static_cast<size_t>(std::max(result, 0)));
    return reply;
}

}  // namespace

TEST(MiniportConversation, TransportSendsTheLiteralRecords) {
    DeviceRoot root;
    ScriptedDevice device(root.Socket("scsi0"), MiniportConversation());
    WinZymMSRIoctlInterface transport;
    ASSERT_TRUE(transport.Open(0));
    int result = 0;
    EXPECT_EQ(Transact(transport, kEventHeadFrame, result), kEventHeadReply);
    EXPECT_EQ(result, 7);
    device.ExpectScriptFollowed();
}

TEST(MiniportConversation, SimulatorAnswersTheLiteralRecords) {
    ExpectSimulatorAnswers("[controller0]\nkind = miniport\n", MiniportConversation());
}

TEST(MiniportConversation, AMiniportDeviceRefusesTheNvmeIdentify) {
    std::vector<Exchange> refusal = {
        {"identify", RequestRecord("00142D00 30100000", Hex("31000000 01000000 01000000 28000000 00100000")),
         ReplyRecord(kInvalidFunction, {})},
    };
    ExpectSimulatorAnswers("[controller0]\nkind = miniport\n", refusal);
    DeviceRoot root;
    ScriptedDevice device(root.Socket("scsi0"), refusal);
    WinNvmeInterface transport;
    EXPECT_FALSE(transport.Open(0));
    device.ExpectScriptFollowed();
}

TEST(SasConversation, TransportSendsTheLiteralRecords) {
    DeviceRoot root;
    ScriptedDevice device(root.Socket("scsi0"), SasConversation());
    WinZymSASIoctlInterface transport;
    ASSERT_TRUE(transport.Open(0));
    int result = 0;
    EXPECT_EQ(Transact(transport, kEventHeadFrame, result), kEventHeadReply);
    EXPECT_EQ(result, 7);
    device.ExpectScriptFollowed();
}

TEST(SasConversation, SimulatorAnswersTheLiteralRecords) {
    ExpectSimulatorAnswers("[controller0]\nkind = sas\n", SasConversation());
}

TEST(ScsiConversation, TransportSendsTheLiteralRecords) {
    DeviceRoot root;
    ScriptedDevice device(root.Socket("scsi0"), ScsiConversation());
    WinScsiInterface transport;
    ASSERT_TRUE(transport.Open(0, 0, 0, 127));
    int result = 0;
    EXPECT_EQ(Transact(transport, kEventHeadFrame, result), kEventHeadReply);
    // A written command's status comes back as a status reply frame.
    EXPECT_EQ(Transact(transport, Cat({Hex("5E 01 61"), kAccessCodeLogin}), result),
              Hex("5E 01 61 01 00 41 42"));
    EXPECT_EQ(Transact(transport, Cat({Hex("5E 01 61"), kWrongLogin}), result), Hex("5E 01 61 01 00 4E 4F"));
    device.ExpectScriptFollowed();
}

TEST(ScsiConversation, SimulatorAnswersTheLiteralRecords) {
    ExpectSimulatorAnswers("[controller0]\nkind = scsi\n", ScsiConversation());
}

TEST(NvmeConversation, TransportSendsTheLiteralRecords) {
    DeviceRoot root;
    ScriptedDevice device(root.Socket("scsi0"), NvmeConversation());
    WinNvmeInterface transport;
    ASSERT_TRUE(transport.Open(0));
    int result = 0;
    EXPECT_EQ(Transact(transport, kEventHeadFrame, result), kEventHeadReply);
    EXPECT_EQ(result, 7);
    device.ExpectScriptFollowed();
}

TEST(NvmeConversation, SimulatorAnswersTheLiteralRecords) {
    ExpectSimulatorAnswers("[controller0]\nkind = nvme\n", NvmeConversation());
}
