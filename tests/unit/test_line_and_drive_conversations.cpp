// Whole conversations of the two attachments the first device-channel oracles left out,
// written out byte for byte from docs/device-channel.md: a physical drive (its vital
// product data page 0xC7, the controller probe at address 0, a read) and a serial line
// (the inquiry probe and framed commands as raw bytes). Each is played against the
// library's transport by a device that checks the literal bytes, and against the
// simulator's device, whose answers must be the literal replies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CZymlib.h"
#include "DeviceChannelScript.h"
#include "SerialLine.h"
#include "TransportTransact.h"
#include "UnixSocket.h"
#include "WinCommInterface.h"
#include "WinPassThroughInterface.h"
#include "ZymFrame.h"

namespace {

const Bytes kEventHeadFrame = Hex("5E 01 61 01 00 19 1A");
// A controller with no event logged answers head 0.
const Bytes kEventHeadReply = Hex("5E 01 61 01 00 00 01");
const Bytes kInquiryFrame = Hex("5E 01 61 01 00 13 14");
// Product (20), model (8), firmware (5), zeros to 44 bytes; 2C + 00 + the bytes = 0x..71.
const Bytes kInquiryRecord = Cat({Text("Norla RAID Subsystem"), Text("ZYM-1880"), Text("V1.70"), Zeros(11)});
const Bytes kInquiryReply = Cat({Hex("5E 01 61 2C 00"), kInquiryRecord, Hex("71")});

// ---- Physical drive --------------------------------------------------------------------------

// SCSI pass-through input at path 0, target 0, LUN 0: CDB length, the CDB padded to 16,
// then direction, transfer length and timeout as hex.
Bytes DriveInput(uint8_t cdbLength, const char* cdb, const char* directionTransferTimeout) {
    Bytes padded = Hex(cdb);
    padded.resize(16, 0);
    return Cat({Hex("00 00 00"), {cdbLength}, padded, Hex(directionTransferTimeout)});
}

// Status, sense length, 32 sense bytes, data length, data.
Bytes ScsiOutput(const char* statusAndSenseLength, const Bytes& sense, const Bytes& data) {
    Bytes paddedSense = sense;
    paddedSense.resize(32, 0);
    return Cat({Hex(statusAndSenseLength), paddedSense, LittleEndian32(data.size()), data});
}

// INQUIRY with EVPD, page 0xC7, allocation 0x0180; transfer length 512, timeout 10.
const Bytes kPageC7Request =
    RequestRecord("14D00400 2C020000", DriveInput(6, "12 01 C7 01 80 00", "01000000 00020000 0A000000"));
// The page: peripheral byte 0, page code C7, page length 60 (0x3C), 60 zero bytes.
const Bytes kPageC7Reply =
    ReplyRecord(kSucceeded, ScsiOutput("00000000 00000000", {}, Cat({Hex("00 C7 00 3C"), Zeros(60)})));

std::vector<Exchange> DriveConversation() {
    return {
        {"vital product data page 0xC7", kPageC7Request, kPageC7Reply},
        // The controller probe, READ BUFFER of command 0x13, at address 0.
        {"probe",
         RequestRecord("14D00400 2C020000",
                       DriveInput(10, "3C 01 F0 00 00 00 13 00 80 00", "01000000 00020000 0A000000")),
         ReplyRecord(kSucceeded,
                     ScsiOutput("00000000 00000000", {}, Cat({Hex("2C 00"), kInquiryRecord, Hex("71")})))},
        {"read buffer for the event head",
         RequestRecord("14D00400 2C080000",
                       DriveInput(10, "3C 01 F0 00 00 00 19 08 00 00", "01000000 00080000 3C000000")),
         ReplyRecord(kSucceeded, ScsiOutput("00000000 00000000", {}, Hex("01 00 00 01")))},
    };
}

// Check condition, fixed-format sense of 18 bytes with sense key 5 (illegal request).
const Bytes kIllegalRequest =
    ScsiOutput("02000000 12000000", Hex("70 00 05 00 00 00 00 0A 00 00 00 00 00 00 00 00 00 00"), {});

TEST(DriveConversation, TransportSendsTheLiteralRecords) {
    DeviceRoot root;
    ScriptedDevice device(root.Entry("physicaldrive0"), DriveConversation());
    WinScsiInterface transport;
    ASSERT_TRUE(transport.OpenPhysicalDrive(0));
    int result = 0;
    EXPECT_EQ(Transact(transport, kEventHeadFrame, result), kEventHeadReply);
    EXPECT_EQ(result, 7);
    device.ExpectScriptFollowed();
}

TEST(DriveConversation, SimulatorAnswersTheLiteralRecords) {
    ExpectSimulatorAnswers("[controller0]\nkind = drive\n", "physicaldrive0", DriveConversation());
}

TEST(DriveConversation, OnlyADriveAnswersPageC7) {
    // Another page from the drive, and page 0xC7 from a SCSI adapter's controller (at its
    // LUN 127), are illegal requests.
    ExpectSimulatorAnswers("[controller0]\nkind = drive\n", "physicaldrive0",
                           {{"page 0x80",
                             RequestRecord("14D00400 2C020000",
                                           DriveInput(6, "12 01 80 01 80 00", "01000000 00020000 0A000000")),
                             ReplyRecord(kSucceeded, kIllegalRequest)}});
    Bytes adapterInput = DriveInput(6, "12 01 C7 01 80 00", "01000000 00020000 0A000000");
    adapterInput[2] = 0x7F;
    ExpectSimulatorAnswers("[controller0]\nkind = scsi\n", "scsi0",
                           {{"page 0xC7 from an adapter", RequestRecord("14D00400 2C020000", adapterInput),
                             ReplyRecord(kSucceeded, kIllegalRequest)}});
}

TEST(DriveConversation, ADriveWithoutThePageIsNotOpened) {
    DeviceRoot root;
    ScriptedDevice device(root.Entry("physicaldrive3"),
                          {{"page 0xC7 refused", kPageC7Request, ReplyRecord(kSucceeded, kIllegalRequest)}});
    WinScsiInterface transport;
    EXPECT_FALSE(transport.OpenPhysicalDrive(3));
    device.ExpectScriptFollowed();  // and no probe after the refusal
}

// ---- Serial line -----------------------------------------------------------------------------

// A raw pseudo-terminal whose slave the device root's entry names; the slave stays open
// here so the master never sees a hang-up.
class PseudoTerminal {
public:
    explicit PseudoTerminal(const std::string& link) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(m_master, 0);
        char name[128] = {};
        EXPECT_EQ(grantpt(m_master), 0);
        EXPECT_EQ(unlockpt(m_master), 0);
        EXPECT_EQ(ptsname_r(m_master, name, sizeof(name)), 0);
        m_slave = OpenRaw(name);
        std::filesystem::create_symlink(name, link);
    }
    ~PseudoTerminal() {
        close(m_slave);
        close(m_master);
    }
    int Master() const { return m_master; }

    // A terminal opened in raw mode: bytes pass unchanged both ways.
    static int OpenRaw(const std::string& path) {
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        termios settings{};
        EXPECT_EQ(tcgetattr(fd, &settings), 0);
        cfmakeraw(&settings);
        EXPECT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
        return fd;
    }

private:
    int m_master = -1;
    int m_slave = -1;
};

// Reads until count bytes came or kReplyWaitSeconds passed without a byte.
Bytes ReadBytes(int fd, size_t count, int wake = -1) {
    Bytes got;
    uint8_t piece[512];
    while (got.size() < count && platform::WaitReadable(fd, wake, kReplyWaitSeconds * 1000) == 1) {
        ssize_t n = read(fd, piece, std::min(sizeof(piece), count - got.size()));
        if (n <= 0) {
            break;
        }
        got.insert(got.end(), piece, piece + n);
    }
    return got;
}

// The far end of a line: takes the script's requests as raw bytes and writes each reply;
// it stops at the first request that differs.
class ScriptedLine {
public:
    ScriptedLine(const std::string& link, std::vector<Exchange> script)
        : m_terminal(link), m_script(std::move(script)) {
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedLine() { Finish(); }

    void ExpectScriptFollowed() {
        Finish();
        ExpectRequestsFollowScript(m_received, m_script);
    }

private:
    void Finish() {
        m_stop.Signal();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void Serve() {
        for (const Exchange& exchange : m_script) {
            Bytes request = ReadBytes(m_terminal.Master(), exchange.request.size(), m_stop.ReadEnd());
            if (request.empty()) {
                return;
            }
            m_received.push_back(request);
            if (request != exchange.request) {
                return;
            }
            EXPECT_EQ(write(m_terminal.Master(), exchange.reply.data(), exchange.reply.size()),
                      static_cast<ssize_t>(exchange.reply.size()));
        }
    }

    PseudoTerminal m_terminal;
    std::vector<Exchange> m_script;
    std::vector<Bytes> m_received;
    platform::CWakePipe m_stop;
    std::thread m_thread;
};

TEST(SerialConversation, TransportSendsTheLiteralBytes) {
    DeviceRoot root;
    ScriptedLine line(root.Entry("COM1"), {{"inquiry probe", kInquiryFrame, kInquiryReply},
                                           {"event head", kEventHeadFrame, kEventHeadReply}});
    WinCommInterface transport;
    ASSERT_TRUE(transport.Open(0, 7, 0));
    int result = 0;
    EXPECT_EQ(Transact(transport, kEventHeadFrame, result), kEventHeadReply);
    EXPECT_EQ(result, 7);
    line.ExpectScriptFollowed();
}

struct LineCase {
    const char* what;
    std::vector<Bytes> writes;  // written one after another
    Bytes replies;              // everything the line answers, in order
};

const LineCase kLineCases[] = {
    {"the inquiry", {kInquiryFrame}, kInquiryReply},
    {"a frame in two writes", {Hex("5E 01 61"), Hex("01 00 19 1A")}, kEventHeadReply},
    {"two frames in one write",
     {Cat({kEventHeadFrame, kInquiryFrame})},
     Cat({kEventHeadReply, kInquiryReply})},
    // Bytes that cannot start a frame are dropped up to the next 5E.
    {"noise before a frame", {Cat({Hex("00 FF 61"), kEventHeadFrame})}, kEventHeadReply},
};

TEST(SerialConversation, SimulatorAnswersTheLiteralBytes) {
    DeviceRoot root;
    std::vector<zymsim::ControllerProfile> profiles;
    std::string error;
    ASSERT_TRUE(zymsim::LoadProfileText("[controller0]\nkind = serial\n", profiles, error)) << error;
    auto controller = std::make_shared<zymsim::CController>(profiles[0]);
    zymsim::CSerialLine line(controller, 0);
    ASSERT_TRUE(line.Start(error)) << error;

    int fd = PseudoTerminal::OpenRaw(root.Entry("COM1"));
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.what);
        for (const Bytes& bytes : c.writes) {
            ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        Bytes replies = ReadBytes(fd, c.replies.size());
        EXPECT_EQ(replies, c.replies) << FirstDifference(replies, c.replies);
    }
    close(fd);
    line.Stop();
}

}  // namespace
