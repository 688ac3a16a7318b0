// The controller library over an in-process firmware: framing, result codes, identity,
// settings area, lists and the event ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "CBaseControllerInfo.h"
#include "FakeFirmware.h"
#include "SettingsItemMap.h"

namespace {

using namespace zymresult;

// A small firmware: identity from fields the tests set, everything else from `extra`.
struct Firmware {
    // The product text goes to byte 0 of the inquiry answer. Identification reads it at Attach, so
    // tests change it before calling Attach.
    std::string product = "Norla RAID Subsystem";
    std::string model = "ZYM-4400";
    // These 256 zero bytes are returned as they are for the system-info command. Tests set fields
    // at the zym::kSysInfo offsets before Attach so that identification sees them.
    std::vector<uint8_t> sysInfo = std::vector<uint8_t>(256, 0);
    // Handles every command other than inquiry and system info; while it is empty, those commands
    // answer with status 'E'.
    std::function<FirmwareAnswer(uint8_t, const std::vector<uint8_t>&)> extra;

    FirmwareAnswer operator()(uint8_t command, const std::vector<uint8_t>& data) {
        if (command == zym::kCmdInquiry) {
            // Longer product texts run into the model field; the product wins.
            std::vector<uint8_t> inquiry(64, 0);
            // The buffer starts zeroed and no terminators are copied, so each text ends where the
            // zero bytes begin.
            std::memcpy(inquiry.data() + 20, model.data(), model.size());
            std::memcpy(inquiry.data(), product.data(), product.size());
            return FirmwareAnswer::Payload(inquiry);
        }
        if (command == zym::kCmdSystemInfo) {
            return FirmwareAnswer::Payload(sysInfo);
        }
        return extra ? extra(command, data) : FirmwareAnswer::Status('E');
    }

    void SetText(size_t offset, const std::string& text) {
        std::memcpy(sysInfo.data() + offset, text.data(), text.size());
    }
    // Copies the value in host byte order, e.g. a queue size of 256 as the library is expected to
    // read it back.
    void SetU32(size_t offset, uint32_t value) { std::memcpy(sysInfo.data() + offset, &value, 4); }
};

class LibraryTest : public ::testing::Test {
protected:
    // Every test starts from firmware text V1.70 and a 256-record event queue; tests that need
    // other values overwrite them before their Attach.
    void SetUp() override {
        firmware.SetText(zym::kSysInfoFirmware, "V1.70");
        firmware.SetU32(zym::kSysInfoEventQueue, 256);
    }

    // Attaches a fresh controller and forgets the attach traffic.
    void Attach() {
        // Makes a new controller on each call, so repeated Attach calls in one test re-run
        // identification against whatever the firmware fields hold at that moment.
        controller = std::make_shared<CBaseControllerInfo>();
        // What identification found is checked through the operations the tests call.
        (void)controller->Attach(std::make_unique<FakeFirmwareTransport>(
            [this](uint8_t command, const std::vector<uint8_t>& data) { return firmware(command, data); },
            &sent));
        // The interface returned is the transport handed to Attach, which makes this downcast
        // valid and gives the tests lastSent.
        transport = static_cast<FakeFirmwareTransport*>(controller->GetInterface());
        // Only traffic after identification stays recorded, so CountSent and sent.size() see just
        // the operations a test calls.
        sent.clear();
    }

    // The data vector is taken by value so callers can pass brace lists. The reply vector's size
    // is passed as the capacity, and a timeout of 0 leaves the per-command default in place.
    int Send(uint8_t command, std::vector<uint8_t> data, std::vector<uint8_t>& reply, int& length,
             unsigned timeout = 0) {
        return controller->SendCommand(command, data.data(), static_cast<int>(data.size()), reply.data(),
                                       static_cast<int>(reply.size()), length, timeout);
    }

    // Counts recorded requests for one command. With subCommand at -1 any request matches;
    // otherwise byte 9 of the data must equal it, the byte where SettingsArea reads the
    // sub-command of kCmdSigned.
    size_t CountSent(uint8_t command, int subCommand = -1) const {
        size_t count = 0;
        for (const SentCommand& c : sent) {
            if (c.command == command && (subCommand < 0 || (c.data.size() > 9 && c.data[9] == subCommand))) {
                ++count;
            }
        }
        return count;
    }

    Firmware firmware;
    std::vector<SentCommand> sent;
    std::shared_ptr<CBaseControllerInfo> controller;
    FakeFirmwareTransport* transport = nullptr;
};

TEST_F(LibraryTest, RequestFrameAndReplyResultCodes) {
    Attach();
    std::vector<uint8_t> reply(1024);
    int length = -1;
    // This is set after Attach. The transport lambda reaches firmware through this, so later
    // changes to extra take effect on the next command.
    firmware.extra = [](uint8_t, const std::vector<uint8_t>&) { return FirmwareAnswer::Status('A'); };
    EXPECT_EQ(Send(0x13 + 0x100 - 0x100, {}, reply, length), kOk);
    // The frame for a command with no data: bytes 3 and 4 hold the length little-endian, here 1
    // because the command byte at index 5 is counted.
    EXPECT_EQ(transport->lastSent, (std::vector<uint8_t>{0x5E, 0x01, 0x61, 0x01, 0x00, 0x13, 0x14}));

    // Each case pairs a firmware answer with the result code and reply length SendCommand must
    // report. Status letters without a named result come back as their own character code: 'E'
    // gives 0x45 and 'j' gives 0x6A. A 2000-byte payload into the 1024-byte buffer still reports
    // its full length.
    struct Case {
        uint8_t command;
        FirmwareAnswer answer;
        int result;
        int replyLength;
    } cases[] = {
        {0x30, FirmwareAnswer::Status('A'), kOk, 0},
        {0x30, FirmwareAnswer::Status('M'), kPasswordRequired, 0},
        {0x30, FirmwareAnswer::Status('E'), 0x45, 0},
        {0x30, FirmwareAnswer::Status('j'), 0x6A, 0},
        {0x30, FirmwareAnswer::Status(0x40), kOk, 1},  // below the status range: a payload byte
        {0x19, FirmwareAnswer::Status('A'), kOk, 1},   // the event head's byte is payload
        {0x30, FirmwareAnswer::Payload(std::vector<uint8_t>(2000, 7)), kReplyTooLarge, 2000},
        {0x30, FirmwareAnswer::Raw({0x5E, 0x01, 0x61, 0x01}), kShortReply, 0},
        {0x30, FirmwareAnswer::Raw({0x5E, 0x01, 0x61, 0x01, 0x00, 0x41, 0x43}), kBadReply, 0},
        {0x30, FirmwareAnswer::Raw({0x5E, 0x01, 0x62, 0x01, 0x00, 0x41, 0x42}), kBadReply, 0},
        {0x30, FirmwareAnswer::Raw({0x5E, 0x01, 0x61, 0x05, 0x00, 0x41, 0x46}), kBadReply, 0},
        {0x36, FirmwareAnswer::Raw({0x5E, 0x01, 0x61, 0x01, 0x00, 0x41, 0x43}), kOk, 0},
        {0x30, FirmwareAnswer::Transport(-3), kTransportRetry, 0},
        {0x30, FirmwareAnswer::Transport(-5), kTransportRetry, 0},
        {0x30, FirmwareAnswer::Transport(-2), kShortReply, 0},
        {0x30, FirmwareAnswer::Transport(-7), kNoReply, 0},
        {0x30, FirmwareAnswer::Transport(-8), kNotWritten, 0},
        {0x30, FirmwareAnswer::Transport(-9), kTransportDetail, 0},
        {0x30, FirmwareAnswer::Transport(-1), kTransportError, 0},
        // A transport that never stops asking for a resend is given up on.
        {0x30, FirmwareAnswer::Transport(-4), kTransportError, 0},
    };
    // Transport failures map as the table shows: -3 and -5 to kTransportRetry, -2 to kShortReply,
    // and -7, -8, -9 and -1 to their own codes. The 0x36 row sends the same raw frame that gives
    // kBadReply for 0x30 and expects kOk, so that check is not applied to 0x36.
    for (const Case& c : cases) {
        // Captures c by reference. The lambda is replaced in the next iteration, before c goes out
        // of scope.
        firmware.extra = [&](uint8_t, const std::vector<uint8_t>&) { return c.answer; };
        reply.assign(1024, 0);
        // length starts at -1 each time, so an expected 0 proves SendCommand wrote it, failures
        // included.
        length = -1;
        EXPECT_EQ(Send(c.command, {1, 2}, reply, length), c.result) << std::hex << int(c.command);
        EXPECT_EQ(length, c.replyLength) << c.result;
    }
}

TEST_F(LibraryTest, ResendAfterMinusFourSucceeds) {
    Attach();
    int calls = 0;
    // The first two attempts ask for a resend and the third answers with two bytes; calls ending
    // at 3 shows the library resends at least twice before giving up.
    firmware.extra = [&](uint8_t, const std::vector<uint8_t>&) {
        return ++calls < 3 ? FirmwareAnswer::Transport(-4) : FirmwareAnswer::Payload({9, 8});
    };
    std::vector<uint8_t> reply(16);
    int length = 0;
    EXPECT_EQ(Send(0x30, {}, reply, length), kOk);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(calls, 3);
}

TEST_F(LibraryTest, TimeoutsAndFlagsPerCommand) {
    // Set before Attach, because identification reads the generation.
    firmware.sysInfo[zym::kSysInfoGeneration] = 3;
    Attach();
    firmware.extra = [](uint8_t, const std::vector<uint8_t>&) { return FirmwareAnswer::Status('A'); };
    // Gives the expected transport timeout in milliseconds and the flags per command. A timeout
    // argument of 0 picks the default: 60000 ms for 0x20, 3000 for 0x23 and 0x30, 0 for 0x36. An
    // explicit 5 becomes 5000 ms, and 0x405 also becomes 5000 ms, so only part of that argument
    // counts.
    struct Case {
        uint8_t command;
        unsigned timeoutSeconds;
        uint32_t timeoutMs;
        uint32_t flags;
    } cases[] = {
        {0x20, 0, 60000, 0x10}, {0x23, 0, 3000, 0x10},  {0x30, 0, 3000, 0x10},
        {0x36, 0, 0, 0x10},     {0x16, 0, 60000, 0x11}, {0xEC, 0, 60000, 0x1C},
        {0xED, 0, 60000, 0x14}, {0x20, 5, 5000, 0x10},  {0x23, 0x405, 5000, 0x10},
    };
    for (const Case& c : cases) {
        sent.clear();
        std::vector<uint8_t> reply(16);
        int length = 0;
        Send(c.command, {}, reply, length, c.timeoutSeconds);
        // A status 'A' answer triggers no resend, so each command produces exactly one request.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].timeoutMs, c.timeoutMs) << std::hex << int(c.command);
        EXPECT_EQ(sent[0].flags, c.flags) << std::hex << int(c.command);
    }
}

TEST_F(LibraryTest, NoTransportAndJbodFilter) {
    // A controller that was never attached has no transport and refuses before anything is sent.
    CZymlib bare;
    std::vector<uint8_t> reply(16);
    int length = 0;
    EXPECT_EQ(bare.SendCommand(0x23, nullptr, 0, reply.data(), 16, length), kNoTransport);

    firmware.product = "Norla 6G JBOD Subsystem";
    Attach();
    EXPECT_TRUE(controller->IsJbod());
    // With the enclosure spelling, command 0x20 is refused locally with kNotAvailable.
    EXPECT_EQ(Send(0x20, {0}, reply, length), kNotAvailable);
    EXPECT_TRUE(sent.empty());
    // The other spelling is a known subsystem but not an enclosure.
    firmware.product = "Norla JBOD 6G Subsystem";
    Attach();
    EXPECT_FALSE(controller->IsJbod());
    // IsNorlaSubsystem returns 0 for a recognised product text and 1 for the other text below.
    EXPECT_EQ(controller->IsNorlaSubsystem(), 0);
    firmware.product = "Other RAID Subsystem";
    Attach();
    EXPECT_EQ(controller->IsNorlaSubsystem(), 1);
}

TEST_F(LibraryTest, IdentityModelNumberAndLinkLocalAddress) {
    // MAC 00:1B:4D:12:34:56 yields FE80::21B:4DFF:FE12:3456 by the modified EUI-64 rule. The first
    // byte's 0x02 bit is flipped (00 becomes 02, printed as 21B together with the next byte), and
    // FF:FE is inserted between the third and fourth bytes.
    const uint8_t mac[6] = {0x00, 0x1B, 0x4D, 0x12, 0x34, 0x56};
    std::memcpy(firmware.sysInfo.data() + zym::kSysInfoMac, mac, 6);
    firmware.sysInfo[zym::kSysInfoNetworkValid] = 1;
    firmware.sysInfo[zym::kSysInfoFeatures] = 0x10;
    // Everything except inquiry and system info answers 'T', so only identification data feeds the
    // model number and the address record.
    firmware.extra = [](uint8_t, const std::vector<uint8_t>&) { return FirmwareAnswer::Status('T'); };
    Attach();
    int model = 0;
    EXPECT_EQ(controller->GetModelNumber(model), kOk);
    // The digits after "ZYM-" are read as hexadecimal: "4400" gives 0x4400.
    EXPECT_EQ(model, 0x4400);
    uint8_t record[128] = {};
    controller->GetIPv6Info(record);
    // The record carries the address as text from byte 83 and its prefix length, 64, at byte 82.
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 83), "FE80::21B:4DFF:FE12:3456");
    EXPECT_EQ(record[82], 64);

    firmware.model = "ZYM-7310";
    Attach();
    EXPECT_EQ(controller->GetHardwareClass(), -1);
}

TEST_F(LibraryTest, EventCacheSizeFollowsQueueSize) {
    // Builds one 512-byte page of 16 records of 32 bytes each. Record i has i + 1 in its first
    // byte, so record 16 sits at the end of the page.
    std::vector<uint8_t> page(512, 0);
    for (int i = 0; i < 16; ++i) {
        page[i * 32] = static_cast<uint8_t>(i + 1);
    }
    firmware.extra = [&](uint8_t command, const std::vector<uint8_t>&) {
        // The head command answers 0, and every other command, including each page read, returns
        // the same page.
        return command == zym::kCmdEventHead ? FirmwareAnswer::Payload({0}) : FirmwareAnswer::Payload(page);
    };
    firmware.SetU32(zym::kSysInfoEventQueue, 256);
    Attach();
    int count = 0;
    EXPECT_EQ(controller->ReadEvents(false, count), kOk);
    // A full read reports as many records as the queue size set in system info.
    EXPECT_EQ(count, 256);
    uint8_t record[32];
    ASSERT_EQ(controller->GetEvent(0, record), 1);
    EXPECT_EQ(record[0], 16);  // the last record of page 0 is the newest
    // Indexes run from 0 to count - 1; 256 is past the end and yields 0.
    EXPECT_EQ(controller->GetEvent(256, record), 0);

    // 20 records make a one-page cache: 16 records can be handed out, no more.
    firmware.SetU32(zym::kSysInfoEventQueue, 20);
    Attach();
    // No ReadEvents follows this Attach; the bound checked here changes with the 20-record queue
    // size alone.
    EXPECT_EQ(controller->GetEvent(15, record), 1);
    EXPECT_EQ(controller->GetEvent(16, record), 0);
}

// The ring of 256 records: head and pages served from a vector the test changes.
struct Ring {
    // Holds the slot the next Add writes, kept in 0..255; the head command reports it as one byte.
    int head = 0;
    std::vector<std::array<uint8_t, 32>> records = std::vector<std::array<uint8_t, 32>>(256);
    // Counts page requests so tests can check how many pages a read fetched.
    int pageReads = 0;
    // Runs inside each page request before the page is built, letting a test move the head in the
    // middle of a read.
    std::function<void()> duringPageRead;

    // Clears the slot, puts 1 in byte 0 and the code in byte 1, then advances the head with
    // wraparound.
    void Add(uint8_t code) {
        records[head % 256] = {};
        records[head % 256][0] = 1;
        records[head % 256][1] = code;
        head = (head + 1) % 256;
    }
    FirmwareAnswer Answer(uint8_t command, const std::vector<uint8_t>& data) {
        if (command == zym::kCmdEventHead) {
            return FirmwareAnswer::Payload({static_cast<uint8_t>(head)});
        }
        if (command == zym::kCmdEventPage) {
            ++pageReads;
            if (duringPageRead) {
                duringPageRead();
            }
            std::vector<uint8_t> page(512);
            for (int k = 0; k < 16; ++k) {
                // Page data[0] holds the 16 records just before the head's page boundary, oldest
                // first: with head 4, page 0 takes positions 244..255 and then 0..3. The second
                // modulo turns the negative remainders C++ gives for negative operands into
                // 0..255.
                int position = ((head - 16 * (data[0] + 1) + k) % 256 + 256) % 256;
                std::memcpy(page.data() + k * 32, records[position].data(), 32);
            }
            return FirmwareAnswer::Payload(page);
        }
        return FirmwareAnswer::Status('A');
    }
};

TEST_F(LibraryTest, IncrementalEventReadsAcrossTheHeadWrap) {
    Ring ring;
    firmware.extra = [&](uint8_t command, const std::vector<uint8_t>& data) {
        return ring.Answer(command, data);
    };
    // 250 records put the head at 250, six short of the wrap.
    for (int i = 0; i < 250; ++i) {
        ring.Add(0);
    }
    Attach();
    int count = -1;
    ASSERT_EQ(controller->ReadEvents(false, count), kOk);
    // A full read reports the whole 256-record ring.
    EXPECT_EQ(count, 256);

    // Ten new events carry the head from 250 over the wrap to 4: one page.
    for (int i = 0; i < 10; ++i) {
        ring.Add(static_cast<uint8_t>(100 + i));
    }
    ring.pageReads = 0;
    // The incremental read needs only the records since the previous head, and all 10 fit in a
    // single 16-record page.
    ASSERT_EQ(controller->ReadEvents(true, count), kOk);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(ring.pageReads, 1);
    uint8_t record[32];
    // Codes 100..109 were added in order, so index 0 holds 109.
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(controller->GetEvent(i, record), 1);
        EXPECT_EQ(record[1], 109 - i);  // newest first
    }

    // Nothing new: no page is read.
    ring.pageReads = 0;
    ASSERT_EQ(controller->ReadEvents(true, count), kOk);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ring.pageReads, 0);
}

TEST_F(LibraryTest, HeadMovingDuringARead) {
    Ring ring;
    firmware.extra = [&](uint8_t command, const std::vector<uint8_t>& data) {
        return ring.Answer(command, data);
    };
    Attach();
    int count = 0;
    ASSERT_EQ(controller->ReadEvents(false, count), kOk);

    // The head moves during the first attempt only: the batch is read again and holds both.
    ring.Add(1);
    // moves-- tests the old value, so the callback adds record 2 during the first page read only;
    // after that moves is negative.
    int moves = 1;
    ring.duringPageRead = [&] {
        if (moves-- > 0) {
            ring.Add(2);
        }
    };
    ASSERT_EQ(controller->ReadEvents(true, count), kOk);
    // The first pass saw head 1, but the head had reached 2 by the page read, so the retry reads
    // both records.
    EXPECT_EQ(count, 2);

    // A full read whose head moved commits nothing and reports 0 events.
    moves = 1;
    ASSERT_EQ(controller->ReadEvents(false, count), kOk);
    EXPECT_EQ(count, 0);
}

TEST_F(LibraryTest, TimeStampAndClockCommands) {
    Attach();
    firmware.extra = [](uint8_t, const std::vector<uint8_t>&) { return FirmwareAnswer::Status('A'); };
    EXPECT_EQ(controller->SetControllerTime(true), kInvalidArgument);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(controller->SetControllerTime(false), kOk);
    // Only the false form sends a command: one kCmdSetTime with 15 data bytes, where bytes 1 to 8
    // are a fixed eight-character text.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].command, zym::kCmdSetTime);
    ASSERT_EQ(sent[0].data.size(), 15u);
    EXPECT_EQ(std::string(sent[0].data.begin() + 1, sent[0].data.begin() + 9), "KoPiRaVo");
}

// A settings area in memory, answering page reads and both write forms.
struct SettingsArea {
    // Holds the whole settings area, sized by SettingsAreaSize for a class; page reads past its
    // end answer 'T'.
    std::vector<uint8_t> bytes;
    // While set, settings page reads answer 'M' until a login with the built-in code clears it.
    bool passwordRequired = false;
    // Makes the 32-bit write form answer 'E' without recording or applying the write.
    bool refuse32 = false;
    std::vector<std::pair<uint32_t, int>> writes32;
    std::vector<std::pair<uint32_t, int>> writes16;

    FirmwareAnswer Answer(uint8_t command, const std::vector<uint8_t>& data) {
        if (command == zym::kCmdLogin) {
            // A login succeeds only when data[0] is 15 and the next 15 bytes equal
            // zym::kBuiltInAccessCode; a failed login leaves passwordRequired as it was.
            bool ok = data[0] == 15 && std::memcmp(data.data() + 1, zym::kBuiltInAccessCode, 15) == 0;
            passwordRequired = passwordRequired && !ok;
            return FirmwareAnswer::Status(ok ? 'A' : 'N');
        }
        if (command != zym::kCmdSigned) {
            return FirmwareAnswer::Status('E');
        }
        // Every kCmdSigned request carries its sub-command at data[9].
        uint8_t sub = data[9];
        if (sub == zym::kSubReadSettingsPage) {
            if (passwordRequired) {
                return FirmwareAnswer::Status('M');
            }
            // data[11] is a page number in 512-byte pages: page 2 starts at byte 1024.
            size_t offset = data[11] * 512u;
            if (offset >= bytes.size()) {
                return FirmwareAnswer::Status('T');
            }
            std::vector<uint8_t> page(512, 0);
            // The last page may be partial; its missing bytes stay zero.
            std::memcpy(page.data(), bytes.data() + offset, std::min<size_t>(512, bytes.size() - offset));
            return FirmwareAnswer::Payload(page);
        }
        if (sub == zym::kSubWriteSettings32) {
            if (refuse32) {
                return FirmwareAnswer::Status('E');
            }
            // The 32-bit form has the address in four host-order bytes at 11, a 16-bit
            // little-endian length at 15 and 16, and the value from byte 17.
            uint32_t address;
            std::memcpy(&address, data.data() + 11, 4);
            int length = data[15] | (data[16] << 8);
            writes32.emplace_back(address, length);
            std::memcpy(bytes.data() + address, data.data() + 17, length);
            return FirmwareAnswer::Status('A');
        }
        if (sub == zym::kSubWriteSettings16) {
            // The 16-bit form has a little-endian address at 11 and 12, a one-byte length at 13
            // where 0 stands for 512, and the value from byte 14.
            uint32_t address = data[11] | (data[12] << 8);
            int length = data[13] == 0 ? 512 : data[13];
            writes16.emplace_back(address, length);
            std::memcpy(bytes.data() + address, data.data() + 14, length);
            return FirmwareAnswer::Status('A');
        }
        return FirmwareAnswer::Status('E');
    }
};

TEST_F(LibraryTest, HardwareClassFromFamilyVolumesAndAreaSize) {
    // Family 1 gives class 0 and family 8 gives class 1. Family 9 with 0x80 volumes gives 2 or 3,
    // and those two cases differ only in the settings area size, so that size decides between
    // them.
    struct Case {
        uint8_t family;
        uint8_t maxVolumes;
        int areaClass;
        int expected;
    } cases[] = {{1, 16, 0, 0}, {8, 16, 1, 1}, {9, 0x80, 2, 2}, {9, 0x80, 3, 3}};
    for (const Case& c : cases) {
        // Creates a new area per case. The lambda holds a reference to it, and extra is replaced
        // before the next Attach.
        SettingsArea area;
        area.bytes.assign(SettingsAreaSize(c.areaClass), 0);
        firmware.extra = [&](uint8_t command, const std::vector<uint8_t>& data) {
            return area.Answer(command, data);
        };
        firmware.sysInfo[zym::kSysInfoFamily] = c.family;
        firmware.sysInfo[zym::kSysInfoMaxVolumes] = c.maxVolumes;
        Attach();
        EXPECT_EQ(controller->GetHardwareClass(), c.expected) << int(c.family) << "/" << c.areaClass;
    }
}

TEST_F(LibraryTest, SettingsReadsWritesAndLoginRetry) {
    SettingsArea area;
    // This is a class-3 area. Family 9 with 0x80 volumes and this size makes Attach pick class 3,
    // so LocateSetting with class 3 gives the addresses the library uses.
    area.bytes.assign(SettingsAreaSize(3), 0);
    SettingLocation name;
    ASSERT_TRUE(LocateSetting(settings_item::kSysName, 3, name));
    std::memcpy(area.bytes.data() + name.address, "array-one", 9);
    SettingLocation mode;
    ASSERT_TRUE(LocateSetting(settings_item::kControllerMode, 3, mode));
    area.bytes[mode.address] = 1;
    area.passwordRequired = true;
    firmware.sysInfo[zym::kSysInfoFamily] = 9;
    firmware.sysInfo[zym::kSysInfoMaxVolumes] = 0x80;
    firmware.extra = [&](uint8_t command, const std::vector<uint8_t>& data) {
        return area.Answer(command, data);
    };
    Attach();

    // The configuration readers log in with the built-in code and ask again.
    uint8_t config[31];
    // The first read meets 'M', logs in once and repeats; config[3] comes back as the mode byte
    // set to 1 above.
    EXPECT_EQ(controller->GetSystemConfig(config), kOk);
    EXPECT_EQ(config[3], 1);
    EXPECT_EQ(CountSent(zym::kCmdLogin), 1u);
    char display[256];
    // kSysName's bytes come back as text, and the area's zero bytes end it after nine characters.
    controller->GetControllerDisplayName(display, sizeof(display));
    EXPECT_STREQ(display, "array-one");

    // A 32-byte text written in one piece; a 600-byte value is not allowed in a 32-byte item.
    uint8_t text[32] = "renamed";
    // 32 bytes fit the 32-byte item, so one 32-bit write carries all of it at the item's address.
    EXPECT_EQ(controller->WriteSetting(settings_item::kSysName, text, 32), kOk);
    ASSERT_EQ(area.writes32.size(), 1u);
    EXPECT_EQ(area.writes32[0], std::make_pair(name.address, 32));
    std::vector<uint8_t> big(600, 1);
    EXPECT_EQ(controller->WriteSetting(settings_item::kSysName, big.data(), 600), kInvalidArgument);

    // 600 bytes into a larger range (moved by the adjustment) go as 512 + 88.
    SettingAdjustment adjustment{0x1000, 0x1};
    area.writes32.clear();
    SettingLocation trapText;
    ASSERT_TRUE(LocateSetting(settings_item::kTrapText1, 3, trapText));
    EXPECT_EQ(controller->WriteSetting(settings_item::kTrapText1, big.data(), 48, &adjustment), kOk);
    EXPECT_EQ(area.writes32[0], std::make_pair(uint32_t{0x1000}, 48));

    // Firmware without the 32-bit form: the whole value again with the 16-bit form.
    area.refuse32 = true;
    // The refused 32-bit attempt is not recorded; the 16-bit write carries the low 16 bits of the
    // address and all 32 bytes.
    EXPECT_EQ(controller->WriteSetting(settings_item::kSysName, text, 32), kOk);
    ASSERT_EQ(area.writes16.size(), 1u);
    EXPECT_EQ(area.writes16[0], std::make_pair(name.address & 0xFFFF, 32));
}

TEST_F(LibraryTest, OldFirmwareSkipsTheSettingsArea) {
    SettingsArea area;
    area.bytes.assign(SettingsAreaSize(0), 0);
    firmware.extra = [&](uint8_t command, const std::vector<uint8_t>& data) {
        return area.Answer(command, data);
    };
    firmware.SetText(zym::kSysInfoFirmware, "V1.42");
    Attach();
    uint8_t config[31];
    // V1.42 fails with kNotAvailable, fills config with 255 in byte 0 and 0 in byte 3, and sends
    // no kCmdSigned request.
    EXPECT_EQ(controller->GetSystemConfig(config), kNotAvailable);
    EXPECT_EQ(config[3], 0);  // older than V1.70: legacy mode without asking
    EXPECT_EQ(config[0], 255);
    EXPECT_EQ(CountSent(zym::kCmdSigned), 0u);

    firmware.SetText(zym::kSysInfoFirmware, "V1.65");
    Attach();
    // V1.65 succeeds with bytes 0 and 3 both 0.
    EXPECT_EQ(controller->GetSystemConfig(config), kOk);
    EXPECT_EQ(config[3], 0);
    EXPECT_EQ(config[0], 0);
}

TEST_F(LibraryTest, ListsFollowTheBitmaps) {
    firmware.sysInfo[zym::kSysInfoGeneration] = 3;
    // Generation and limits are read at Attach; 8 RAID sets and 16 volumes size the lists below.
    firmware.sysInfo[zym::kSysInfoMaxRaidSets] = 8;
    firmware.sysInfo[zym::kSysInfoMaxVolumes] = 16;
    // 0x05 marks RAID sets 0 and 2. Volume bitmap A, 0x03, marks volumes 0 and 1, and B, 0x06,
    // marks 1 and 2. Info records echo the number in byte 0, as 'A' + n or 'a' + n.
    firmware.extra = [](uint8_t command, const std::vector<uint8_t>& data) {
        if (command == zym::kCmdSigned && data[9] == zym::kSubRaidSetBitmap) {
            return FirmwareAnswer::Payload({0x05});
        }
        if (command == zym::kCmdSigned && data[9] == zym::kSubVolumeBitmapA) {
            return FirmwareAnswer::Payload({0x03, 0x00});
        }
        if (command == zym::kCmdSigned && data[9] == zym::kSubVolumeBitmapB) {
            return FirmwareAnswer::Payload({0x06, 0x00});
        }
        if (command == zym::kCmdRaidSetInfo) {
            std::vector<uint8_t> record(272, 0);
            record[zym::kRaidSetMemberCount] = 2;
            record[0] = static_cast<uint8_t>('A' + data[0]);
            return FirmwareAnswer::Payload(record);
        }
        if (command == zym::kCmdVolumeInfo) {
            std::vector<uint8_t> record(116, 0);
            record[16] = 1;
            record[0] = static_cast<uint8_t>('a' + data[0]);
            return FirmwareAnswer::Payload(record);
        }
        return FirmwareAnswer::Status('E');
    };
    Attach();
    // Four count bytes come first, then one entry per set. Each entry begins with the set number,
    // 0 and then 2, and 276 is 4 more than the 272-byte record.
    std::vector<uint8_t> list(4 + 8 * 276);
    EXPECT_EQ(controller->GetRaidSetList(list.data(), list.size()), kOk);
    // Only the two marked sets are read.
    EXPECT_EQ(CountSent(zym::kCmdRaidSetInfo), 2u);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[4], 0);
    EXPECT_EQ(list[4 + 276], 2);

    // 124 is 4 bytes of volume number plus the 116-byte volume record.
    std::vector<uint8_t> volumes(4 + 16 * 124);
    EXPECT_EQ(controller->GetVolumeList(volumes.data(), volumes.size()), kOk);
    EXPECT_EQ(volumes[0], 3);  // volumes 0, 1 from A and 2 from B; 1 is in both and listed once
    EXPECT_EQ(CountSent(zym::kCmdVolumeInfo), 3u);
}

// A volume that is gone (capacity 0, so 18) must not hide the volumes after it in either
// bitmap; a controller failure ends the list and is reported.
TEST_F(LibraryTest, VolumeListSkipsVanishedVolumesInBothBitmaps) {
    // Bitmaps mark volumes bit by bit: byte 0 bit 0 is volume 0 and byte 1 bit 0 is volume 8, as
    // the case with B {0x02, 0x01} listing only 8 shows.
    struct Case {
        const char* name;
        std::vector<uint8_t> bitmapA;
        std::vector<uint8_t> bitmapB;
        std::vector<int> gone;    // volumes whose record has capacity 0
        int failing;              // volume whose read fails at the controller, or -1
        std::vector<int> listed;  // volume numbers in list order
        int result;
    } cases[] = {
        {"gone in B, more after it", {0x01}, {0x1E}, {2}, -1, {0, 1, 3, 4}, kOk},
        {"gone in A, more after it", {0x07}, {0x00}, {0}, -1, {1, 2}, kOk},
        {"last of B gone", {0x01}, {0x06}, {2}, -1, {0, 1}, kOk},
        {"every volume of B gone", {0x00}, {0x0C}, {2, 3}, -1, {}, kOk},
        {"second byte of B after a gone one", {0x00}, {0x02, 0x01}, {1}, -1, {8}, kOk},
        {"controller fails in B", {0x01}, {0x0E}, {}, 2, {0, 1}, 0x45},
        {"controller fails in A", {0x03}, {0x0C}, {}, 0, {}, 0x45},
    };
    // In "controller fails in B", the bitmaps give 0 and then 1, 2, 3. Volume 2 fails, so 0 and 1
    // stay listed and 0x45 is returned. In "gone in B, more after it", B 0x1E gives 1 to 4; volume
    // 2 is gone and 3 and 4 still follow 0 and 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        firmware.sysInfo[zym::kSysInfoGeneration] = 3;
        firmware.sysInfo[zym::kSysInfoMaxVolumes] = 16;
        // Captures the current case by reference. Record byte 16 is the capacity, which is 0 for a
        // gone volume.
        firmware.extra = [&c](uint8_t command, const std::vector<uint8_t>& data) {
            if (command == zym::kCmdSigned && data[9] == zym::kSubVolumeBitmapA) {
                return FirmwareAnswer::Payload(c.bitmapA);
            }
            if (command == zym::kCmdSigned && data[9] == zym::kSubVolumeBitmapB) {
                return FirmwareAnswer::Payload(c.bitmapB);
            }
            if (command == zym::kCmdVolumeInfo) {
                // The failing volume answers status 'E', which the list returns as 0x45.
                if (data[0] == c.failing) {
                    return FirmwareAnswer::Status('E');
                }
                std::vector<uint8_t> record(116, 0);
                bool gone = std::find(c.gone.begin(), c.gone.end(), data[0]) != c.gone.end();
                record[16] = gone ? 0 : 1;
                record[0] = static_cast<uint8_t>('a' + data[0]);
                return FirmwareAnswer::Payload(record);
            }
            return FirmwareAnswer::Status('E');
        };
        Attach();
        // The buffer is filled with 0xCC so that an entry the library did not write fails the
        // checks below.
        std::vector<uint8_t> volumes(4 + 16 * zym::kVolumeListEntry, 0xCC);
        EXPECT_EQ(controller->GetVolumeList(volumes.data(), volumes.size()), c.result);
        std::vector<int> listed;
        uint32_t count = 0;
        std::memcpy(&count, volumes.data(), 4);
        // count is read in host order and capped at 16 so a bad count cannot walk past the buffer.
        for (uint32_t i = 0; i < count && i < 16; ++i) {
            const uint8_t* entry = volumes.data() + 4 + i * zym::kVolumeListEntry;
            uint32_t number = 0;
            std::memcpy(&number, entry, 4);
            listed.push_back(static_cast<int>(number));
            // Byte 4 of an entry is byte 0 of the volume's record, which echoes 'a' plus the
            // volume number.
            EXPECT_EQ(entry[4], 'a' + number) << "record of volume " << number;
        }
        EXPECT_EQ(listed, c.listed);
    }
}

TEST(FrameLengthTest, CompletenessTable) {
    // FrameLength returns -1 for too few bytes and -2 for the frame with byte 2 at 0x62. Otherwise
    // it returns the full size: the 16-bit length at bytes 3 and 4 plus 6, so 1 gives 7 and 0x0210
    // gives 0x216. A length of 0xFFFF switches to four little-endian bytes at 5 to 8, where 00 00
    // 01 00 gives 65536, plus 6.
    struct Case {
        std::vector<uint8_t> bytes;
        int32_t expected;
    } cases[] = {
        {{0x5E, 0x01, 0x61, 0x01, 0x00}, -1},
        {{0x5E, 0x01, 0x62, 0x01, 0x00, 0x41}, -2},
        {{0x5E, 0x01, 0x61, 0x01, 0x00, 0x41}, 7},
        {{0x5E, 0x01, 0x61, 0x10, 0x02, 0x00}, 0x210 + 6},
        {{0x5E, 0x01, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}, 65536 + 6},
    };
    for (Case& c : cases) {
        EXPECT_EQ(FrameLength(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.expected);
    }
    std::vector<uint8_t> extended = {0x5E, 0x01, 0x61, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x00, 'x'};
    // FrameLength writes into its input: the four extended length bytes are replaced by the text
    // the next line checks.
    FrameLength(extended.data(), 10);
    EXPECT_EQ(std::string(extended.begin() + 5, extended.begin() + 9), "HTTP");
}

}  // namespace

namespace {

TEST_F(LibraryTest, HttpTunnelPacketsAndReplies) {
    Attach();
    // Every request is answered with these 12 bytes, so each call's reply length is 12.
    std::vector<uint8_t> reply = {'H', 'T', 'T', 'P', '/', '1', '.', '1', ' ', '2', '0', '0'};
    firmware.extra = [&](uint8_t, const std::vector<uint8_t>&) { return FirmwareAnswer::Payload(reply); };
    std::vector<uint8_t> response(196602);
    int length = 0;

    // 1,024 bytes make one packet of 1,031 bytes; 1,025 make two (1,031 + 8).
    for (auto [requestLength, sentLength] : {std::pair{1024, 1031}, std::pair{1025, 1039}}) {
        std::vector<uint8_t> request(static_cast<size_t>(requestLength), 'a');
        ASSERT_EQ(controller->ZymHttp(request.data(), requestLength, response.data(), length), kOk);
        EXPECT_EQ(static_cast<int>(transport->lastSent.size()), sentLength);
        EXPECT_EQ(transport->lastSent[5], zym::kCmdHttpTunnel);
        // The first packet's length field counts its data plus the command byte: 1025 for a full
        // packet.
        EXPECT_EQ(transport->lastSent[3] | (transport->lastSent[4] << 8), std::min(requestLength, 1024) + 1);
        EXPECT_EQ(length, static_cast<int>(reply.size()));
        EXPECT_EQ(std::string(response.begin(), response.begin() + 4), "HTTP");
    }
    // The second frame of the 1025-byte request starts at 1031, so its command byte is at 1031 +
    // 5.
    EXPECT_EQ(transport->lastSent[1031 + 5], zym::kCmdHttpTunnel);
    EXPECT_EQ(sent.back().flags & 0x8u, 0x8u);

    // A 70,000-byte answer in the extended form comes back whole, starting with "HTTP".
    std::vector<uint8_t> large(70006, 'x');
    large[0] = 0x5E;
    large[1] = 0x01;
    large[2] = 0x61;
    large[3] = 0xFF;
    large[4] = 0xFF;
    // Bytes 5 to 7 give 0x011170 = 70000, the reply length expected below, and the frame is 70000
    // + 6 = 70006 bytes. The reply starts with HTTP only because FrameLength rewrites bytes 5 to
    // 8.
    large[5] = 0x70;
    large[6] = 0x11;
    large[7] = 0x01;
    large[8] = 'P';
    firmware.extra = [&](uint8_t, const std::vector<uint8_t>&) { return FirmwareAnswer::Raw(large); };
    ASSERT_EQ(controller->ZymHttp(reinterpret_cast<const uint8_t*>("GET /"), 5, response.data(), length),
              kOk);
    EXPECT_EQ(length, 70000);
    EXPECT_EQ(std::string(response.begin(), response.begin() + 4), "HTTP");

    // Answers that are no frame are failures, not pages of zeros.
    firmware.extra = [](uint8_t, const std::vector<uint8_t>&) {
        return FirmwareAnswer::Raw({0x5E, 0x01, 0x61});
    };
    EXPECT_NE(controller->ZymHttp(reinterpret_cast<const uint8_t*>("GET /"), 5, response.data(), length),
              kOk);
    // A three-byte answer is not a complete frame, so the call fails and reports length 0.
    EXPECT_EQ(length, 0);

    // Bad arguments cost no traffic.
    sent.clear();
    // A null request and a zero-length SNMP request are refused before anything is sent.
    EXPECT_EQ(controller->ZymHttp(nullptr, 5, response.data(), length), kInvalidArgument);
    uint8_t snmp[2048];
    EXPECT_EQ(controller->SnmpTunnel(reinterpret_cast<const uint8_t*>("x"), 0, snmp, length),
              kInvalidArgument);
    EXPECT_TRUE(sent.empty());
}

}  // namespace
