// The simulator's firmware and drivers, run in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ControlServer.h"
#include "Controller.h"
#include "DriverSession.h"
#include "EventRing.h"
#include "Firmware.h"
#include "FrameAssembler.h"
#include "Profile.h"
#include "SettingsItemMap.h"
#include "Snmp.h"
#include "WebManager.h"
#include "WebPages.h"
#include "ZymFrame.h"
#include "ZymProtocol.h"

using namespace zymsim;

namespace {

using Bytes = std::vector<uint8_t>;

// Parses the profile text and expects exactly one controller section; when parsing fails the
// failure is already recorded and a default profile is returned, so the test goes on instead of
// indexing an empty vector.
ControllerProfile LoadOne(const std::string& text) {
    std::vector<ControllerProfile> profiles;
    std::string error;
    EXPECT_TRUE(LoadProfileText(text, profiles, error)) << error;
    EXPECT_EQ(profiles.size(), 1u);
    return profiles.empty() ? ControllerProfile() : profiles[0];
}

// The base controller the firmware tests start from: raid set RS0 with 4 members, volumes 0 and 5
// in it, and volume 5 named in both volume bitmaps. The keys passed in are appended after these
// lines, e.g. "hardware_class = 3\n" or "kind = sas\n".
std::string Section(const std::string& keys) {
    return "[controller0]\nmodel = ZYM-1880\nserial = Z1\nmac = 00-1B-4D-12-34-56\nraidset_0 = RS0,4\n"
           "volume_0 = V0,0,100\nvolume_5 = V5,0,200\nvolume_both_bitmaps = 5\n" +
           keys;
}

// The payload is the command code followed by its data; BuildFrame adds the frame bytes around it,
// six in all, which Payload and HostResponse take off again.
Bytes Command(uint8_t code, const Bytes& data = {}) {
    Bytes payload{code};
    payload.insert(payload.end(), data.begin(), data.end());
    return BuildFrame(payload.data(), payload.size());
}

// Byte 0 holds 8, bytes 1-8 the eight signature bytes, byte 9 the subcommand and the arguments
// start at byte 10; the rest up to `padded` is zero. The max keeps the copy inside the vector
// before it is resized, e.g. ReadPage passes two arguments and 31, giving 12 meaningful bytes and
// 19 zeros.
Bytes SignedData(uint8_t sub, const Bytes& arguments, size_t padded) {
    Bytes data(std::max(padded, 10 + arguments.size()), 0);
    data[0] = 8;
    std::copy(zym::kSignatureNu, zym::kSignatureNu + 8, data.begin() + 1);
    data[9] = sub;
    std::copy(arguments.begin(), arguments.end(), data.begin() + 10);
    data.resize(padded);
    return data;
}

// The payload of a reply frame, after checking the frame.
Bytes Payload(const Bytes& reply) {
    EXPECT_TRUE(IsValidAnswer(reply.data(), reply.size()));
    // The payload length is little-endian in bytes 3-4 and the payload starts at byte 5, before
    // the trailing checksum.
    size_t length = reply[3] | (reply[4] << 8);
    return Bytes(reply.begin() + 5, reply.begin() + 5 + static_cast<long>(length));
}

// Frames a command, runs it through the firmware in one Process call and returns the checked
// payload of the reply.
Bytes Ask(CFirmware& firmware, uint8_t code, const Bytes& data = {}) {
    Bytes frame = Command(code, data);
    return Payload(firmware.Process(frame.data(), frame.size()));
}

// The page number goes in one argument byte, so only pages 0 to 255 can be asked for; the first
// argument is 0 in every read here.
Bytes ReadPage(CFirmware& firmware, int page) {
    return Ask(firmware, zym::kCmdSigned,
               SignedData(zym::kSubReadSettingsPage, {0, static_cast<uint8_t>(page)}, 31));
}

// A 16-byte block with the password length in byte 0 and the password after it, zero padded; the
// passwords used here fit in its 15 bytes.
Bytes Login(CFirmware& firmware, const std::string& password) {
    Bytes data(16, 0);
    data[0] = static_cast<uint8_t>(password.size());
    std::memcpy(data.data() + 1, password.data(), password.size());
    return Ask(firmware, zym::kCmdLogin, data);
}

// One-byte status payloads seen in these tests: 'A' accepted, 'N' for a wrong password or a write
// outside the area, 'E' for a bad or refused command, 'M' for a settings read before login, 'T'
// past the settings area and 'H' for a missing backup section.
const Bytes kAccepted{'A'};

}  // namespace

// Bytes 0-19 hold the product text and 20-27 the model; the last four model characters, "1880",
// read as hex give 0x1880.
TEST(SimulatorFirmware, InquiryCarriesProductAndModel) {
    CFirmware firmware(LoadOne(Section("")));
    Bytes inquiry = Ask(firmware, zym::kCmdInquiry);
    ASSERT_GE(inquiry.size(), zym::kInquiryRecordSize);
    EXPECT_EQ(std::string(inquiry.begin(), inquiry.begin() + 20), "Norla RAID Subsystem");
    EXPECT_EQ(std::string(inquiry.begin() + 20, inquiry.begin() + 28), "ZYM-1880");
    EXPECT_EQ(std::strtol(std::string(inquiry.begin() + 24, inquiry.begin() + 28).c_str(), nullptr, 16),
              0x1880);
}

// Class 0 reports family 1, class 1 family 8, classes 2 and 3 family 9; the volume limit is 16 for
// classes 0 and 1 and 0x80 for 2 and 3. The MAC's last byte 0x56 comes from Section, and the event
// queue of 256 is what a profile without event_queue gets.
TEST(SimulatorFirmware, SystemInformationFollowsTheHardwareClass) {
    struct Case {
        int hardwareClass;
        uint8_t family;
        uint8_t maxVolumes;
    } cases[] = {{0, 1, 16}, {1, 8, 16}, {2, 9, 0x80}, {3, 9, 0x80}};
    for (const Case& c : cases) {
        CFirmware firmware(LoadOne(Section("hardware_class = " + std::to_string(c.hardwareClass) + "\n")));
        Bytes info = Ask(firmware, zym::kCmdSystemInfo);
        ASSERT_EQ(info.size(), zym::kSysInfoSize);
        EXPECT_EQ(info[zym::kSysInfoFamily], c.family) << c.hardwareClass;
        EXPECT_EQ(info[zym::kSysInfoMaxVolumes], c.maxVolumes) << c.hardwareClass;
        EXPECT_EQ(
            std::string(info.begin() + zym::kSysInfoModelName, info.begin() + zym::kSysInfoModelName + 8),
            "ZYM-1880");
        EXPECT_EQ(info[zym::kSysInfoMac + 5], 0x56);
        EXPECT_EQ(info[zym::kSysInfoEventQueue] | (info[zym::kSysInfoEventQueue + 1] << 8), 256);
    }
}

TEST(SimulatorFirmware, SettingsAreaEndsWhereTheClassSays) {
    for (int hardwareClass = 0; hardwareClass < 4; ++hardwareClass) {
        CFirmware firmware(LoadOne(Section("hardware_class = " + std::to_string(hardwareClass) + "\n")));
        uint32_t size = SettingsAreaSize(hardwareClass);
        // Pages round up: an area of 1000 bytes would give (1000 + 511) / 512 = 2 pages, 0 and 1.
        // The last page still answers a full 512 bytes, and the page after it answers 'T'.
        int pages = static_cast<int>((size + 511) / 512);
        Bytes last = ReadPage(firmware, pages - 1);
        ASSERT_EQ(last.size(), 512u) << hardwareClass;
        EXPECT_EQ(ReadPage(firmware, pages), Bytes{'T'}) << hardwareClass;
    }
}

TEST(SimulatorFirmware, OnlyClassThreeOverflowsTheClassTwoArea) {
    // How a reader tells classes 2 and 3 apart: a page that starts past 22,476 bytes.
    for (int hardwareClass : {2, 3}) {
        CFirmware firmware(LoadOne(Section("hardware_class = " + std::to_string(hardwareClass) + "\n")));
        bool overflow = false;
        for (int page = 0; page < 256; ++page) {
            if (ReadPage(firmware, page).size() != 512) {
                break;
            }
            // 22476 / 512 is about 43.9, so page 44 (from byte 22528) is the first that starts
            // past it; class 3 has to answer it with 512 bytes, while class 2's area ends before
            // it and the loop breaks at the first page that is not 512 bytes.
            if (page * 512 >= 22476) {
                overflow = true;
                break;
            }
        }
        EXPECT_EQ(overflow, hardwareClass == 3);
    }
}

TEST(SimulatorFirmware, SettingsHoldTheProfileValues) {
    // trap_port1 = 1620 is 0x0654, stored low byte first as {0x54, 0x06}; the community reads
    // "public" although the profile sets none.
    CFirmware firmware(LoadOne(Section("hardware_class = 3\nsysname = box-7\ntrap_port1 = 1620\n")));
    SettingLocation name;
    ASSERT_TRUE(LocateSetting(settings_item::kSysName, 3, name));
    // The address splits into a page (address / 512) and an offset in it (address % 512); the five
    // text bytes are followed by a zero.
    Bytes page = ReadPage(firmware, static_cast<int>(name.address / 512));
    EXPECT_EQ(std::string(page.begin() + name.address % 512, page.begin() + name.address % 512 + 5), "box-7");
    EXPECT_EQ(page[name.address % 512 + 5], 0);
    Bytes port;
    ASSERT_TRUE(firmware.ReadSetting(settings_item::kTrapPort1, port));
    EXPECT_EQ(port, (Bytes{0x54, 0x06}));
    Bytes community;
    ASSERT_TRUE(firmware.ReadSetting(settings_item::kCommunity, community));
    EXPECT_EQ(std::string(community.begin(), community.begin() + 6), "public");
}

TEST(SimulatorFirmware, LoginWithAccessCodeOrOwnPassword) {
    // With password_required the settings page answers 'M' until a login succeeds, and a wrong
    // password answers 'N' without opening it. Logout returns to 'M', and the built-in access code
    // is accepted as well as the profile's own password.
    CFirmware firmware(LoadOne(Section("password_required = YES\npassword = pw99\n")));
    EXPECT_EQ(ReadPage(firmware, 0), Bytes{'M'});
    EXPECT_EQ(Login(firmware, "wrong"), Bytes{'N'});
    EXPECT_EQ(ReadPage(firmware, 0), Bytes{'M'});
    EXPECT_EQ(Login(firmware, "pw99"), kAccepted);
    EXPECT_EQ(ReadPage(firmware, 0).size(), 512u);
    firmware.Logout();
    EXPECT_EQ(ReadPage(firmware, 0), Bytes{'M'});
    EXPECT_EQ(Login(firmware, zym::kBuiltInAccessCode), kAccepted);
    EXPECT_EQ(ReadPage(firmware, 0).size(), 512u);
}

TEST(SimulatorFirmware, WritesLandAtTheirAddress) {
    CFirmware firmware(LoadOne(Section("hardware_class = 3\n")));
    SettingLocation name;
    ASSERT_TRUE(LocateSetting(settings_item::kSysName, 3, name));
    // Arguments of the 32-bit write: byte 0 is 1, then the address in four bytes low byte first, a
    // two-byte length of 3, then the data.
    Bytes args{1,
               static_cast<uint8_t>(name.address),
               static_cast<uint8_t>(name.address >> 8),
               static_cast<uint8_t>(name.address >> 16),
               static_cast<uint8_t>(name.address >> 24),
               3,
               0,
               'a',
               'b',
               'c'};
    EXPECT_EQ(Ask(firmware, zym::kCmdSigned, SignedData(zym::kSubWriteSettings32, args, 1023)), kAccepted);
    Bytes value;
    ASSERT_TRUE(firmware.ReadSetting(settings_item::kSysName, value));
    EXPECT_EQ(std::string(value.begin(), value.begin() + 3), "abc");

    // Past the end of the area.
    uint32_t end = SettingsAreaSize(3) - 2;
    // `end` is two bytes before the end of the area, so a three-byte write would run one byte past
    // it and is refused with 'N'.
    Bytes outside{1,
                  static_cast<uint8_t>(end),
                  static_cast<uint8_t>(end >> 8),
                  static_cast<uint8_t>(end >> 16),
                  0,
                  3,
                  0,
                  'x',
                  'y',
                  'z'};
    EXPECT_EQ(Ask(firmware, zym::kCmdSigned, SignedData(zym::kSubWriteSettings32, outside, 1023)),
              Bytes{'N'});
}

TEST(SimulatorFirmware, OlderFirmwareTakesOnlySixteenBitWrites) {
    CFirmware firmware(LoadOne(Section("hardware_class = 1\nfirmware = V1.65\n")));
    Bytes wide{1, 0x00, 0x01, 0, 0, 1, 0, 0x77};
    // With firmware V1.65 on class 1 the 32-bit write answers 'E', while the 16-bit form below is
    // taken.
    EXPECT_EQ(Ask(firmware, zym::kCmdSigned, SignedData(zym::kSubWriteSettings32, wide, 1023)), Bytes{'E'});
    // Length 0 stands for 512 bytes.
    Bytes narrow(4 + 512, 0x5A);
    narrow[0] = 1;
    // The 16-bit address 0x0200, low byte first, is 512, the first byte of page 1, so the 512
    // bytes of 0x5A fill exactly that page, which ReadPage(1) then returns.
    narrow[1] = 0x00;
    narrow[2] = 0x02;
    narrow[3] = 0;
    EXPECT_EQ(Ask(firmware, zym::kCmdSigned, SignedData(zym::kSubWriteSettings16, narrow, 1023)), kAccepted);
    Bytes page = ReadPage(firmware, 1);
    EXPECT_EQ(page, Bytes(512, 0x5A));
}

TEST(SimulatorFirmware, SignedCommandsNeedTheSignature) {
    CFirmware firmware(LoadOne(Section("")));
    Bytes data = SignedData(zym::kSubReadSettingsPage, {0, 0}, 31);
    // Bytes 1-8 hold the signature, so changing byte 3 spoils it and the command answers 'E'. Code
    // 0x77 answers 'E' too, and a flipped checksum byte gets an 'E' reply that is itself a valid
    // frame, as Payload checks.
    data[3] = 'x';
    EXPECT_EQ(Ask(firmware, zym::kCmdSigned, data), Bytes{'E'});
    EXPECT_EQ(Ask(firmware, 0x77), Bytes{'E'});
    Bytes bad = Command(zym::kCmdInquiry);
    bad.back() ^= 0xFF;
    EXPECT_EQ(Payload(firmware.Process(bad.data(), bad.size())), Bytes{'E'});
}

TEST(SimulatorFirmware, BitmapsAndRecords) {
    CFirmware firmware(LoadOne(Section("")));
    // Bit n of byte 0 stands for number n: the raid set bitmap's 0x01 is RS0 alone, bitmap A's
    // 0x21 sets bits 0 and 5, and bitmap B has only volume 5 from volume_both_bitmaps. The volume
    // bitmaps are 16 bytes, 128 bits.
    EXPECT_EQ(Ask(firmware, zym::kCmdSigned, SignedData(zym::kSubRaidSetBitmap, {}, 525))[0], 0x01);
    Bytes a = Ask(firmware, zym::kCmdSigned, SignedData(zym::kSubVolumeBitmapA, {}, 525));
    Bytes b = Ask(firmware, zym::kCmdSigned, SignedData(zym::kSubVolumeBitmapB, {}, 525));
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(a[0], 0x21);  // volumes 0 and 5
    EXPECT_EQ(b[0], 0x20);  // volume 5 again
    // The data byte is the raid set number: RS0 has 4 members and 2 volumes, the second of them
    // number 5; set 1 is not in the profile and reports 0 members.
    Bytes set = Ask(firmware, zym::kCmdRaidSetInfo, {0});
    ASSERT_EQ(set.size(), zym::kRaidSetSize);
    EXPECT_EQ(set[zym::kRaidSetMemberCount], 4);
    EXPECT_EQ(set[zym::kRaidSetVolumeCount], 2);
    EXPECT_EQ(set[zym::kRaidSetVolumes + 1], 5);
    EXPECT_EQ(Ask(firmware, zym::kCmdRaidSetInfo, {1})[zym::kRaidSetMemberCount], 0);
    // Volume 5 reports its name and something nonzero in bytes 16-19, while volume 6, absent from
    // the profile, reports zero there.
    Bytes volume = Ask(firmware, zym::kCmdVolumeInfo, {5});
    ASSERT_EQ(volume.size(), zym::kVolumeReplySize);
    EXPECT_EQ(std::string(volume.begin(), volume.begin() + 2), "V5");
    EXPECT_NE(volume[16] | volume[17] | volume[18] | volume[19], 0);
    Bytes missing = Ask(firmware, zym::kCmdVolumeInfo, {6});
    EXPECT_EQ(missing[16] | missing[17] | missing[18] | missing[19], 0);

    // Hardware class 0 of generation 2 answers 'E' to the volume bitmap subcommand.
    CFirmware older(LoadOne(Section("hardware_class = 0\ngeneration = 2\n")));
    EXPECT_EQ(Ask(older, zym::kCmdSigned, SignedData(zym::kSubVolumeBitmapA, {}, 525)), Bytes{'E'});
}

TEST(SimulatorFirmware, EventPagesEndAtTheHead) {
    // With a ring of 64 and 300 events, the head byte is 300 mod 256 = 44 and the ring keeps
    // events 236 to 299. Pages hold 16 records of 32 bytes with the newest page first and the
    // newest record last: page 0 holds E284 to E299 and page 3 starts with E236. In a record the
    // text starts at byte 16 and the stamp at byte 4.
    CFirmware firmware(LoadOne(Section("event_queue = 64\n")));
    for (int i = 0; i < 300; ++i) {
        firmware.InjectEvent(2, static_cast<uint8_t>(i), 0, std::string("E").append(std::to_string(i)));
    }
    uint8_t head = Ask(firmware, zym::kCmdEventHead).at(0);
    EXPECT_EQ(head, 300 % 256);
    Bytes page0 = Ask(firmware, zym::kCmdEventPage, {0});
    Bytes page3 = Ask(firmware, zym::kCmdEventPage, {3});
    ASSERT_EQ(page0.size(), 512u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&page0[15 * 32 + 16])), "E299");  // newest, last
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&page0[16])), "E284");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&page3[16])), "E236");  // oldest kept of 64
    uint32_t stamp = page0[4] | (page0[5] << 8) | (page0[6] << 16) | (static_cast<uint32_t>(page0[7]) << 24);
    EXPECT_TRUE(stamp & zym::kEventTimePacked);

    // Clearing zeroes the records but leaves the head where it was.
    EXPECT_EQ(Ask(firmware, zym::kCmdClearEvents), kAccepted);
    EXPECT_EQ(Ask(firmware, zym::kCmdEventHead).at(0), head);
    EXPECT_EQ(Ask(firmware, zym::kCmdEventPage, {0}), Bytes(512, 0));
}

TEST(SimulatorFirmware, SetTimeDrivesEventStamps) {
    CFirmware firmware(LoadOne(Section("")));
    // SetTime data: the value 8, the eight-byte kSignatureVo, then year, month, day, hour, minute
    // and second: 24, 5, 17, 13, 14, 15.
    Bytes data{8};
    data.insert(data.end(), zym::kSignatureVo, zym::kSignatureVo + 8);
    data.insert(data.end(), {24, 5, 17, 13, 14, 15});
    EXPECT_EQ(Ask(firmware, zym::kCmdSetTime, data), kAccepted);
    uint32_t stamp = firmware.TimeStamp();
    // The packed stamp holds the month in bits 27-30, the year in 22-26, the day in 17-21, the
    // hour in 12-16 and the minute in 6-11; the low six bits are not checked because the clock
    // runs on after it is set. A spoilt signature byte is answered with 'E'.
    EXPECT_EQ((stamp >> 27) & 15, 5u);
    EXPECT_EQ((stamp >> 22) & 31, 24u);
    EXPECT_EQ((stamp >> 17) & 31, 17u);
    EXPECT_EQ((stamp >> 12) & 31, 13u);
    EXPECT_EQ((stamp >> 6) & 63, 14u);
    data[1] = 'X';
    EXPECT_EQ(Ask(firmware, zym::kCmdSetTime, data), Bytes{'E'});
}

TEST(SimulatorFirmware, EnclosureAnswersOnlyIdentity) {
    CFirmware firmware(
        LoadOne("[controller0]\nkind = jbod\nproduct = Norla 6G JBOD Subsystem\nmodel = ZYM-8028\n"));
    // A jbod profile still answers inquiry with its own product text and a full system information
    // record, but the event head command answers 'E'.
    Bytes inquiry = Ask(firmware, zym::kCmdInquiry);
    EXPECT_EQ(std::string(inquiry.begin(), inquiry.begin() + 23), "Norla 6G JBOD Subsystem");
    EXPECT_EQ(Ask(firmware, zym::kCmdSystemInfo).size(), zym::kSysInfoSize);
    EXPECT_EQ(Ask(firmware, zym::kCmdEventHead), Bytes{'E'});
}

TEST(SimulatorFrames, GarbageBeforeAFrameIsDropped) {
    CFrameAssembler assembler;
    Bytes frame = Command(zym::kCmdEventHead);
    Bytes stream{0x01, 0x5E, 0x02};
    stream.insert(stream.end(), frame.begin(), frame.end());
    // The first Append carries the three garbage bytes and only the first byte of the frame, so no
    // frame is ready; after the rest arrives the frame comes out unchanged and nothing is left
    // pending.
    assembler.Append(stream.data(), 4);
    Bytes out;
    EXPECT_FALSE(assembler.NextFrame(out));
    assembler.Append(stream.data() + 4, stream.size() - 4);
    ASSERT_TRUE(assembler.NextFrame(out));
    EXPECT_EQ(out, frame);
    EXPECT_EQ(assembler.Pending(), 0u);
}

namespace {

// Builds a device-channel request carrying a miniport message.
platform::DeviceRequest Srb(const char* signature, uint32_t code, const Bytes& data, uint32_t length,
                            uint32_t capacity) {
    // The header is kSrbHeaderSize zero bytes with 28 in byte 0, the signature text from byte 4,
    // the control code in bytes 16-19 and the data length in bytes 24-27, both low byte first; the
    // data follows the header, and `capacity` is how many output bytes the reply may use.
    platform::DeviceRequest request;
    request.code = platform::kIoctlScsiMiniport;
    request.outputCapacity = capacity;
    request.input.assign(zym::kSrbHeaderSize, 0);
    request.input[0] = 28;
    std::memcpy(request.input.data() + 4, signature, std::strlen(signature));
    for (int i = 0; i < 4; ++i) {
        request.input[16 + i] = static_cast<uint8_t>(code >> (8 * i));
        request.input[24 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    request.input.insert(request.input.end(), data.begin(), data.end());
    return request;
}

uint32_t ReturnCode(const platform::DeviceReply& reply) {
    // The reply's first 28 bytes are a header with the return code in bytes 20-21; an output too
    // short for that header gives 0xFFFFFFFF, which no test expects.
    return reply.output.size() >= 28 ? reply.output[20] | (reply.output[21] << 8) : 0xFFFFFFFF;
}

Bytes Data(const platform::DeviceReply& reply) {
    return Bytes(reply.output.begin() + 28, reply.output.end());
}

platform::DeviceReply MiniportWrite(IDriverSession& session, const Bytes& bytes) {
    return session.Handle(Srb(zym::kSrbSignatureMiniport, zym::kMiniportWrite, bytes,
                              static_cast<uint32_t>(bytes.size()), 1060));
}

// A read sends a 1032-byte zero buffer with length 1031 and room for 1060 output bytes, and gets
// at most 1031 bytes of reply data back.
platform::DeviceReply MiniportRead(IDriverSession& session) {
    return session.Handle(Srb(zym::kSrbSignatureMiniport, zym::kMiniportRead, Bytes(1032, 0), 1031, 1060));
}

platform::DeviceReply SasTransfer(IDriverSession& session, const Bytes& frame) {
    Bytes area = frame;
    // The frame is padded with zeros to one kSasChunk area; the length 4132 and capacity 4160 are
    // the same for every transfer.
    area.resize(zym::kSasChunk, 0);
    return session.Handle(Srb(zym::kSrbSignatureSas, zym::kSasTransfer, area, 4132, 4160));
}

}  // namespace

TEST(SimulatorDrivers, MiniportReplyIsReadyOnTheFirstRead) {
    CController controller(LoadOne(Section("")));
    auto session = MakeDriverSession(controller);
    // On a miniport session the probe with the miniport signature answers 63, the one with the SAS
    // signature 0.
    EXPECT_EQ(ReturnCode(session->Handle(Srb(zym::kSrbSignatureMiniport, zym::kMiniportProbe, {}, 0, 28))),
              63u);
    EXPECT_EQ(ReturnCode(session->Handle(Srb(zym::kSrbSignatureSas, zym::kMiniportProbe, {}, 0, 28))), 0u);

    Bytes frame = Command(zym::kCmdSystemInfo);
    // The first three frame bytes are accepted (1) but no reply is ready yet; once the rest is
    // written the reply is the system information payload plus the six frame bytes, and it is
    // handed out once, so the next read is empty.
    EXPECT_EQ(ReturnCode(MiniportWrite(*session, Bytes(frame.begin(), frame.begin() + 3))), 1u);
    EXPECT_TRUE(Data(MiniportRead(*session)).empty());
    EXPECT_EQ(ReturnCode(MiniportWrite(*session, Bytes(frame.begin() + 3, frame.end()))), 1u);
    Bytes reply = Data(MiniportRead(*session));
    ASSERT_EQ(reply.size(), zym::kSysInfoSize + 6);
    EXPECT_TRUE(IsValidAnswer(reply.data(), reply.size()));
    EXPECT_TRUE(Data(MiniportRead(*session)).empty());

    // A reset drops a reply nobody read.
    MiniportWrite(*session, frame);
    session->Handle(Srb(zym::kSrbSignatureMiniport, zym::kMiniportFirstReset, Bytes(1031, 0), 1031, 1060));
    EXPECT_TRUE(Data(MiniportRead(*session)).empty());
}

TEST(SimulatorDrivers, MiniportRefusesWritesWhileFaulted) {
    CController controller(LoadOne(Section("")));
    auto session = MakeDriverSession(controller);
    // An empty answer means the fault was set. With refuse-writes at "100" a write right away
    // answers 0 and one 120 ms later is taken; the event head reply is one payload byte plus six
    // frame bytes, 7 in all.
    ASSERT_EQ(controller.SetFault("refuse-writes", "100"), "");
    EXPECT_EQ(ReturnCode(MiniportWrite(*session, Command(zym::kCmdEventHead))), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(ReturnCode(MiniportWrite(*session, Command(zym::kCmdEventHead))), 1u);
    EXPECT_EQ(Data(MiniportRead(*session)).size(), 7u);
}

TEST(SimulatorDrivers, SasRepeatIsAPollUntilTheReplyIsDelivered) {
    CController controller(LoadOne(Section("kind = sas\n")));
    auto session = MakeDriverSession(controller);
    // On a SAS session the probe with the SAS signature answers 63.
    EXPECT_EQ(ReturnCode(session->Handle(Srb(zym::kSrbSignatureSas, zym::kSasProbe, {}, 0, 28))), 63u);

    Bytes head = Command(zym::kCmdEventHead);
    ASSERT_EQ(controller.SetFault("slow", "50"), "");
    // With the slow fault at "50" the first transfer gets no data yet. The payload byte sits at
    // index 5, after the five header bytes, so first[5] and second[5] are the head as each reply
    // saw it.
    EXPECT_TRUE(Data(SasTransfer(*session, head)).empty());
    controller.InjectEvent(1, 1, 0, "while waiting");  // the reply was made before this
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Bytes first = Data(SasTransfer(*session, head));
    ASSERT_EQ(first.size(), 7u);
    EXPECT_EQ(first[5], 0);
    ASSERT_EQ(controller.SetFault("clear", ""), "");
    // Delivered: the same bytes again are a new command.
    Bytes second = Data(SasTransfer(*session, head));
    ASSERT_EQ(second.size(), 7u);
    EXPECT_EQ(second[5], 1);
}

TEST(SimulatorDrivers, ReplyFaults) {
    CController controller(LoadOne(Section("")));
    PendingReply reply;
    Bytes frame = Command(zym::kCmdSystemInfo);
    // Each fault is cleared with "clear" before the next one is set, except noreply, which is set
    // while the status fault is still on: badchecksum spoils the checksum, garbage gives 64 bytes
    // not starting with 0x5E, status "Q" gives StatusReply('Q') and noreply makes Execute return
    // false.
    controller.SetFault("badchecksum", "");
    ASSERT_TRUE(controller.Execute(frame, reply));
    EXPECT_FALSE(IsValidAnswer(reply.bytes.data(), reply.bytes.size()));
    controller.SetFault("clear", "");
    controller.SetFault("garbage", "");
    ASSERT_TRUE(controller.Execute(frame, reply));
    EXPECT_EQ(reply.bytes.size(), 64u);
    EXPECT_NE(reply.bytes[0], 0x5E);
    controller.SetFault("clear", "");
    controller.SetFault("status", "Q");
    ASSERT_TRUE(controller.Execute(frame, reply));
    EXPECT_EQ(reply.bytes, StatusReply('Q'));
    controller.SetFault("noreply", "");
    EXPECT_FALSE(controller.Execute(frame, reply));
    controller.SetFault("clear", "");
    controller.SetFault("move-head", "");
    // With move-head, two event page reads leave the head at 1 although no event was injected; an
    // unknown fault name returns a nonempty error text.
    ASSERT_TRUE(controller.Execute(Command(zym::kCmdEventPage, {0}), reply));
    ASSERT_TRUE(controller.Execute(Command(zym::kCmdEventPage, {0}), reply));
    EXPECT_EQ(controller.EventHead(), 1);
    EXPECT_NE(controller.SetFault("nonsense", ""), "");
}

TEST(SimulatorProfiles, DemoHasTwoGenerations) {
    std::vector<ControllerProfile> profiles;
    std::string error;
    ASSERT_TRUE(LoadProfileText(DemoProfileText(), profiles, error)) << error;
    // The demo profile holds two controllers on ports 0 and 1, of hardware classes 3 and 0 and of
    // different generations; class 3 gives the volume limit 0x80 that system information reports.
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].port, 0);
    EXPECT_EQ(profiles[0].hardwareClass, 3);
    EXPECT_EQ(profiles[0].VolumeLimit(), 0x80);
    EXPECT_EQ(profiles[1].port, 1);
    EXPECT_EQ(profiles[1].hardwareClass, 0);
    EXPECT_NE(profiles[0].generation, profiles[1].generation);
}

TEST(SimulatorProfiles, MistakesAreReported) {
    std::vector<ControllerProfile> profiles;
    std::string error;
    EXPECT_FALSE(LoadProfileText("[controller0]\nmodle = ZYM-1880\n", profiles, error));
    // The misspelt key is named in the error text.
    EXPECT_NE(error.find("modle"), std::string::npos);
    // A queue of 48 is refused, while 16, 32, 64 and the default 256 load in these tests. Class 0
    // reports family 1, and a profile naming family 9 with it is refused.
    EXPECT_FALSE(LoadProfileText("[controller0]\nevent_queue = 48\n", profiles, error));
    EXPECT_FALSE(LoadProfileText("[controller0]\nhardware_class = 0\nfamily = 9\n", profiles, error));
    EXPECT_FALSE(LoadProfileText("[controller0]\nvolume_0 = V,3,10\n", profiles, error));
    // Both sections land on port 0, the first through its section number and the second through
    // its port key, and the pair is refused.
    EXPECT_FALSE(LoadProfileText("[controller0]\nkind = sas\n[controller1]\nport = 0\n", profiles, error));
    // A text holding only a comment loads and yields no controllers.
    EXPECT_TRUE(LoadProfileText("; nothing yet\n", profiles, error)) << error;
    EXPECT_TRUE(profiles.empty());
    // Without a port key the section number gives the port, and text after ';' on a value line is
    // dropped.
    EXPECT_TRUE(LoadProfileText("[controller4]\nkind = sas ; a comment\n", profiles, error)) << error;
    EXPECT_EQ(profiles.at(0).port, 4);
    EXPECT_EQ(profiles.at(0).kind, AttachKind::Sas);
}

namespace {

// The 0x16 packets a host writes for one browser request, pieces of at most `piece` bytes.
Bytes HttpPackets(const std::string& request, size_t piece = 1024) {
    // Each piece becomes one kCmdHttpTunnel frame, and the frames are laid end to end. A 1024-byte
    // piece makes a frame of 1 + 1024 + 6 = 1031 bytes; a 1500-byte request gives frames for 1024
    // and 476 bytes. An empty request gives no frames.
    Bytes packets;
    for (size_t at = 0; at < request.size(); at += piece) {
        Bytes data(request.begin() + static_cast<long>(at),
                   request.begin() + static_cast<long>(std::min(request.size(), at + piece)));
        Bytes packet = Command(zym::kCmdHttpTunnel, data);
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    return packets;
}

// Cuts packets laid end to end back into frames.
std::vector<Bytes> Frames(const Bytes& packets) {
    CFrameAssembler assembler;
    // One Append of the whole buffer, then NextFrame until nothing complete is left.
    assembler.Append(packets.data(), packets.size());
    std::vector<Bytes> frames;
    Bytes frame;
    while (assembler.NextFrame(frame)) {
        frames.push_back(frame);
    }
    return frames;
}

// What the host makes of a reply: the length its completeness rule names (writing "HTTP"
// over the first payload bytes of an extended reply), minus header and checksum.
std::string HostResponse(Bytes reply) {
    if (reply.size() < 9 || reply[0] != 0x5E || reply[1] != 0x01 || reply[2] != 0x61) {
        ADD_FAILURE() << "not a reply frame";
        return "";
    }
    size_t total;
    if (reply[3] == 0xFF && reply[4] == 0xFF) {
        // In the extended form bytes 3-4 are 0xFF 0xFF and bytes 5-7 hold a 24-bit length counted
        // like the normal field (frame size minus 6). Those three bytes take the place of the
        // response's first three characters and byte 8 carries its fourth, 'P', so writing "HTTP"
        // over bytes 5-8 restores the text.
        total = (reply[5] | (reply[6] << 8) | (reply[7] << 16)) + 6u;
        std::memcpy(reply.data() + 5, "HTTP", 4);
    } else {
        total = (reply[3] | (reply[4] << 8)) + 6u;
    }
    // A wrong length is reported and the text is still cut at the shorter of the two sizes; the
    // last byte, the checksum, is left out.
    EXPECT_EQ(total, reply.size());
    total = std::min(total, reply.size());
    return std::string(reply.begin() + 5, reply.begin() + static_cast<long>(total) - 1);
}

std::string Header(const std::string& response, const std::string& name) {
    size_t end = response.find("\r\n\r\n");
    // Looks for "\r\n" + name + ": ", so the status line is skipped, a match past the blank line
    // is ignored and the match is case-sensitive. The value starts name.size() + 4 bytes on, past
    // the CRLF and the ": "; a missing header gives "".
    size_t at = response.find("\r\n" + name + ": ");
    if (at == std::string::npos || at > end) {
        return "";
    }
    at += name.size() + 4;
    return response.substr(at, response.find("\r\n", at) - at);
}

std::string Body(const std::string& response) {
    size_t end = response.find("\r\n\r\n");
    // Everything after the first blank line, or "" when there is none.
    return end == std::string::npos ? "" : response.substr(end + 4);
}

std::string StatusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

// A whole response: the body is as long as its header says.
void ExpectWhole(const std::string& response) {
    // Content-Length has to equal the body's real size, and the connection has to be marked close.
    EXPECT_EQ(Header(response, "Content-Length"), std::to_string(Body(response).size()));
    EXPECT_EQ(Header(response, "Connection"), "close");
}

std::string Get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:81\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n";
}

// Runs every packet through the firmware; only the last may be answered.
std::string Fetch(CFirmware& firmware, const std::string& request, size_t piece = 1024) {
    std::vector<Bytes> frames = Frames(HttpPackets(request, piece));
    // "i + 1 < size" leaves out the last frame and also handles a single frame; frames.back()
    // needs at least one frame, which a nonempty request gives.
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        EXPECT_TRUE(firmware.Process(frames[i].data(), frames[i].size()).empty()) << "piece " << i;
    }
    return HostResponse(firmware.Process(frames.back().data(), frames.back().size()));
}

std::string SettingText(CFirmware& firmware, int item) {
    Bytes value;
    // The item's whole stored bytes come back, zero padding included, so tests compare against
    // padded strings.
    EXPECT_TRUE(firmware.ReadSetting(item, value));
    return std::string(value.begin(), value.end());
}

// Reads a miniport reply as the host does: 1031 bytes at a time until the length is in.
Bytes MiniportReply(IDriverSession& session) {
    Bytes reply;
    // The first empty read ends the reply; 1000 reads, about a megabyte of 1031-byte pieces, bound
    // a reply that never ends.
    for (int reads = 0; reads < 1000; ++reads) {
        Bytes chunk = Data(MiniportRead(session));
        if (chunk.empty()) {
            break;
        }
        EXPECT_LE(chunk.size(), 1031u);
        reply.insert(reply.end(), chunk.begin(), chunk.end());
    }
    return reply;
}

// The bitwise form of the CRC-32 that PNG uses: reflected polynomial 0xEDB88320, start value all
// ones and the result inverted. 0u - (crc & 1) is all ones when the low bit is set and zero
// otherwise, so the polynomial is applied only then.
uint32_t Crc32(const std::string& bytes, size_t at, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = at; i < at + length; ++i) {
        crc ^= static_cast<uint8_t>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

// Four bytes at `at`, most significant first, as PNG stores its lengths, sizes and CRCs.
uint32_t BigEndian(const std::string& bytes, size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
           static_cast<uint8_t>(bytes[at + 3]);
}

// Each digit adds 6 bits; once 8 or more are held, the top 8 of them become a byte and the rest
// carry over. Two digits give 12 bits, one byte and 4 left over; four digits give three bytes.
// Decoding stops at the first '=', any other character outside the alphabet fails the test, and
// only the low bits of `group` are read, so bits shifted out at the top do not matter.
std::string FromBase64(const std::string& text) {
    static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        size_t digit = kDigits.find(c);
        if (digit == std::string::npos) {
            ADD_FAILURE() << "not base64: " << c;
            return "";
        }
        group = (group << 6) | static_cast<uint32_t>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

}  // namespace

TEST(SimulatorWebManager, StatusPageInOnePacket) {
    CFirmware firmware(LoadOne(Section("sysname = box-7\nsyslocation = Rack <4>\n")));
    std::string response = Fetch(firmware, Get("/"));
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK");
    EXPECT_EQ(Header(response, "Content-Type"), "text/html; charset=utf-8");
    ExpectWhole(response);
    std::string body = Body(response);
    // The location "Rack <4>" has to appear HTML-escaped, and "V1.70" shows although Section sets
    // no firmware key.
    for (const char* text :
         {"ZYM-1880", "Z1", "V1.70", "box-7", "Rack &lt;4&gt;", "<td>RS0</td>", "<td>V5</td>", "200 GB",
          "No disks reported", "<img src=\"/logo.png\"", "href=\"/settings.htm\"", "href=\"/large.htm\""}) {
        EXPECT_NE(body.find(text), std::string::npos) << text;
    }
    // "/index.htm" serves the same body as "/".
    EXPECT_EQ(Body(Fetch(firmware, Get("/index.htm"))), body);
}

TEST(SimulatorWebManager, RequestSplitAcrossPacketsOfOneWrite) {
    CController controller(LoadOne(Section("")));
    auto session = MakeDriverSession(controller);
    std::string request = Get("/settings.htm");
    // The padding goes in before the final CRLF, so it stays a header; the request is now over
    // 1500 bytes, and HttpPackets makes two frames, the first a full 1031 bytes.
    request.insert(request.size() - 2, "X-Padding: " + std::string(1500, 'p') + "\r\n");
    Bytes packets = HttpPackets(request);
    ASSERT_EQ(Frames(packets).size(), 2u);
    ASSERT_EQ(Frames(packets)[0].size(), 1031u);
    // Both frames go down in a single miniport write, and the request is still answered once.
    EXPECT_EQ(ReturnCode(MiniportWrite(*session, packets)), 1u);
    std::string response = HostResponse(MiniportReply(*session));
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK");
    ExpectWhole(response);
    std::string body = Body(response);
    EXPECT_NE(body.find("<form method=\"POST\" action=\"/settings.htm\">"), std::string::npos);
    for (const char* field : {"name=\"sysname\"", "name=\"syslocation\"", "name=\"syscontact\""}) {
        EXPECT_NE(body.find(field), std::string::npos) << field;
    }
    // One request, one reply.
    EXPECT_TRUE(Data(MiniportRead(*session)).empty());
}

TEST(SimulatorWebManager, PostSpanningPacketsStoresTheSettings) {
    CFirmware firmware(LoadOne(Section("hardware_class = 2\nsysname = old\n")));
    // The form is URL-encoded: '+' becomes a space, %2F a '/' and %40 an '@'. "Received 3000
    // bytes" counts the blob field, and the whole body spans several 1024-byte packets.
    std::string body = "sysname=new-name&syslocation=Rack+4%2FRow+B&syscontact=ops%40example.com&blob=" +
                       std::string(3000, 'b');
    std::string request =
        "POST /settings.htm HTTP/1.1\r\nHost: x\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\ncontent-length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string response = Fetch(firmware, request);
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK");
    ExpectWhole(response);
    EXPECT_NE(response.find("Settings saved"), std::string::npos);
    EXPECT_NE(response.find("Received 3000 bytes"), std::string::npos);
    EXPECT_NE(response.find("Rack 4/Row B"), std::string::npos);
    // These text items are 32 bytes, so each value comes back zero padded to 32.
    EXPECT_EQ(SettingText(firmware, settings_item::kSysName), "new-name" + std::string(24, '\0'));
    EXPECT_EQ(SettingText(firmware, settings_item::kSysLocation), "Rack 4/Row B" + std::string(20, '\0'));
    EXPECT_EQ(SettingText(firmware, settings_item::kSysContact), "ops@example.com" + std::string(17, '\0'));
    // The status page shows what was stored.
    EXPECT_NE(Fetch(firmware, Get("/")).find("<td>new-name</td>"), std::string::npos);

    // A text longer than the item keeps its terminating zero.
    Fetch(firmware,
          "POST /settings.htm HTTP/1.1\r\nContent-Length: 48\r\n\r\nsysname=" + std::string(40, 'n'));
    // 48 is the 8 bytes of "sysname=" plus 40; the 32-byte item keeps 31 of the characters and a
    // zero.
    EXPECT_EQ(SettingText(firmware, settings_item::kSysName), std::string(31, 'n') + '\0');
}

TEST(SimulatorWebManager, LargePostThroughTheMiniportDriver) {
    CController controller(LoadOne(Section("")));
    auto session = MakeDriverSession(controller);
    std::string blob;
    // 200 * 1024 = 204800 bytes of cycling letters, the count the reply reports.
    for (size_t i = 0; i < 200 * 1024; ++i) {
        blob += static_cast<char>('a' + (i * 7) % 26);
    }
    std::string body = "sysname=big&blob=" + blob;
    std::string request =
        "POST /settings.htm HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // The host writes packet by packet, one transport chunk each.
    Bytes packets = HttpPackets(request);
    // 1031 bytes is exactly one full frame of 1024 data bytes, so each write carries one packet
    // and the last may be shorter; every write but the last has to leave nothing to read.
    for (size_t at = 0; at < packets.size(); at += 1031) {
        Bytes chunk(packets.begin() + static_cast<long>(at),
                    packets.begin() + static_cast<long>(std::min(packets.size(), at + 1031)));
        EXPECT_EQ(ReturnCode(MiniportWrite(*session, chunk)), 1u);
        if (at + 1031 < packets.size()) {
            ASSERT_TRUE(Data(MiniportRead(*session)).empty()) << "answered early at " << at;
        }
    }
    std::string response = HostResponse(MiniportReply(*session));
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK");
    EXPECT_NE(response.find("Received 204800 bytes"), std::string::npos);
    EXPECT_NE(response.find("<td>big</td>"), std::string::npos);
}

TEST(SimulatorWebManager, LargePageUsesTheExtendedLength) {
    CController controller(LoadOne(Section("")));
    CFirmware firmware(LoadOne(Section("")));
    // The request fits one 1024-byte piece, so it is one frame.
    Bytes frame = Frames(HttpPackets(Get("/large.htm"))).at(0);
    Bytes reply = firmware.Process(frame.data(), frame.size());
    // The reply is longer than the normal form allows, a 65534-byte length plus 6 frame bytes, but
    // within kMaxHttpResponse + 6.
    ASSERT_GT(reply.size(), 65534u + 6);
    ASSERT_LE(reply.size(), kMaxHttpResponse + 6);
    EXPECT_EQ(reply[3], 0xFF);
    EXPECT_EQ(reply[4], 0xFF);
    size_t length = reply[5] | (reply[6] << 8) | (reply[7] << 16);
    EXPECT_EQ(length + 6, reply.size());
    EXPECT_EQ(reply[8], 'P');
    // The checksum covers bytes 3 up to the one before it: the length fields and the payload,
    // without the three leading header bytes.
    EXPECT_EQ(reply.back(), FrameChecksum(reply.data() + 3, reply.size() - 4));

    std::string response = HostResponse(reply);
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK");
    ExpectWhole(response);
    std::string type, body;
    // WebPage gives the page body directly, to compare with what came through the frame.
    ASSERT_EQ(controller.WebPage("/large.htm", type, body), 200);
    EXPECT_EQ(Body(response), body);
    EXPECT_GT(body.size(), 65536u);
    EXPECT_NE(body.find("<td>1199</td>"), std::string::npos);

    // The same through the driver, read in 1031-byte pieces.
    auto session = MakeDriverSession(controller);
    MiniportWrite(*session, HttpPackets(Get("/large.htm")));
    EXPECT_EQ(HostResponse(MiniportReply(*session)), response);

    // A response right at the normal limit keeps the normal form.
    std::string edge = "HTTP" + std::string(65530, 'x');
    Bytes normal = FrameHttpReply(edge);
    // "HTTP" plus 65530 characters is 65534 bytes, the largest normal length; one more character
    // switches to the extended form, and HostResponse recovers both.
    EXPECT_EQ(normal[3] | (normal[4] << 8), 65534);
    EXPECT_EQ(HostResponse(normal), edge);
    EXPECT_EQ(HostResponse(FrameHttpReply(edge + "y")), edge + "y");
}

TEST(SimulatorWebManager, FixedSizePageAndLogo) {
    CFirmware firmware(LoadOne(Section("")));
    std::string page = Fetch(firmware, Get("/4k.htm"));
    EXPECT_EQ(StatusLine(page), "HTTP/1.1 200 OK");
    // /4k.htm has a body of exactly 4096 bytes.
    EXPECT_EQ(Body(page).size(), 4096u);
    ExpectWhole(page);

    std::string logo = Fetch(firmware, Get("/logo.png"));
    EXPECT_EQ(Header(logo, "Content-Type"), "image/png");
    ExpectWhole(logo);
    std::string png = Body(logo);
    ASSERT_GT(png.size(), 8u + 25 + 12);
    // The eight-byte PNG signature, then the IHDR chunk with its type at 12, width 64 at 16 and
    // height 32 at 20.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(BigEndian(png, 16), 64u);
    EXPECT_EQ(BigEndian(png, 20), 32u);
    // Every chunk's CRC holds, and the image ends with IEND.
    size_t at = 8;
    std::string last;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC over type and data, 12
    // bytes plus its data; the walk has to land exactly on the end with IEND last.
    while (at + 12 <= png.size()) {
        uint32_t length = BigEndian(png, at);
        ASSERT_LE(at + 12 + length, png.size());
        last = png.substr(at + 4, 4);
        EXPECT_EQ(BigEndian(png, at + 8 + length), Crc32(png, at + 4, length + 4)) << last;
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size());
    EXPECT_EQ(last, "IEND");
}

TEST(SimulatorWebManager, UnknownPagesAndMethods) {
    CFirmware firmware(LoadOne(Section("")));
    std::string missing = Fetch(firmware, Get("/nothing.htm"));
    EXPECT_EQ(StatusLine(missing), "HTTP/1.1 404 Not Found");
    ExpectWhole(missing);
    // PUT is refused with 405 and an Allow header naming GET and POST; a POST to "/" is refused
    // the same way.
    std::string put = Fetch(firmware, "PUT /settings.htm HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(StatusLine(put), "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(Header(put, "Allow"), "GET, POST");
    EXPECT_EQ(StatusLine(Fetch(firmware, "POST / HTTP/1.1\r\n\r\n")), "HTTP/1.1 405 Method Not Allowed");
    // A body over the limit is refused as soon as the head is in.
    std::string huge =
        Fetch(firmware, "POST /settings.htm HTTP/1.1\r\nContent-Length: 300000\r\n\r\nsysname=x");
    EXPECT_EQ(StatusLine(huge), "HTTP/1.1 413 Content Too Large");
}

TEST(SimulatorWebManager, HalfRequestsDoNotOutliveTheTransaction) {
    std::string request = Get("/4k.htm");
    request.insert(request.size() - 2, "X-Padding: " + std::string(1500, 'p') + "\r\n");
    std::vector<Bytes> frames = Frames(HttpPackets(request));
    ASSERT_EQ(frames.size(), 2u);

    // Another command between the pieces drops the first one.
    CFirmware firmware(LoadOne(Section("")));
    // The first piece alone gets no reply; the event head command in between drops it, so the
    // second piece stands alone and is answered 400.
    EXPECT_TRUE(firmware.Process(frames[0].data(), frames[0].size()).empty());
    Ask(firmware, zym::kCmdEventHead);
    Bytes reply = firmware.Process(frames[1].data(), frames[1].size());
    EXPECT_EQ(StatusLine(HostResponse(reply)), "HTTP/1.1 400 Bad Request");

    // So does a driver reset, on that connection only.
    CController controller(LoadOne(Section("")));
    auto first = MakeDriverSession(controller);
    auto second = MakeDriverSession(controller);
    // Both sessions get the first piece; only `first` is reset, and only its request is lost.
    MiniportWrite(*first, frames[0]);
    MiniportWrite(*second, frames[0]);
    first->Handle(Srb(zym::kSrbSignatureMiniport, zym::kMiniportFirstReset, Bytes(1031, 0), 1031, 1060));
    MiniportWrite(*first, frames[1]);
    MiniportWrite(*second, frames[1]);
    EXPECT_EQ(StatusLine(HostResponse(MiniportReply(*first))), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(StatusLine(HostResponse(MiniportReply(*second))), "HTTP/1.1 200 OK");
}

TEST(SimulatorWebManager, SasTakesRequestsInTheFirstPacket) {
    CController controller(LoadOne(Section("kind = sas\n")));
    auto session = MakeDriverSession(controller);
    // Pieces of 4125 bytes make frames of at most 1 + 4125 + 6 = 4132 bytes, the SAS transfer
    // length. Each poll repeats the same packet, and the reply is complete at the first chunk
    // shorter than a full kSasChunk.
    Bytes packet = HttpPackets(Get("/"), 4125);
    Bytes reply;
    for (int polls = 0; polls < 20; ++polls) {
        Bytes chunk = Data(SasTransfer(*session, packet));
        reply.insert(reply.end(), chunk.begin(), chunk.end());
        if (chunk.size() < zym::kSasChunk) {
            break;
        }
    }
    std::string response = HostResponse(reply);
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK");
    ExpectWhole(response);

    // Only the first packet of a longer request arrives; polling with it never completes it.
    std::string body(6000, 'z');
    // With 6000 bytes of body the request needs two 4125-byte pieces; only the first frame is ever
    // sent.
    Bytes first =
        Frames(HttpPackets("POST /settings.htm HTTP/1.1\r\nContent-Length: 6000\r\n\r\n" + body, 4125)).at(0);
    for (int polls = 0; polls < 3; ++polls) {
        EXPECT_TRUE(Data(SasTransfer(*session, first)).empty());
    }
}

TEST(SimulatorWebManager, PageCommandGivesTheServedBytes) {
    // A per-process device root under the temp directory, set before the CSimulator is made and
    // removed after it is gone.
    std::filesystem::path root = std::filesystem::temp_directory_path() /
                                 ("zymsim-web-" + std::to_string(static_cast<long>(getpid())));
    std::filesystem::create_directories(root);
    ASSERT_EQ(setenv("ZYM_DEVICE_ROOT", root.c_str(), 1), 0);
    {
        CSimulator simulator;
        ControllerProfile profile = LoadOne(Section(""));
        profile.port = 77;
        ASSERT_EQ(simulator.Add({profile}), "");
        std::string type, large, logo;
        ASSERT_EQ(simulator.Find(77)->WebPage("/large.htm", type, large), 200);
        ASSERT_EQ(simulator.Find(77)->WebPage("/logo.png", type, logo), 200);

        // "page N PATH" answers "OK " and the body in base64, and "ERROR " for a missing page or a
        // port without a controller.
        std::string answer = ExecuteControlCommand(simulator, "page 77 /large.htm");
        ASSERT_EQ(answer.substr(0, 3), "OK ");
        EXPECT_EQ(FromBase64(answer.substr(3)), large);
        answer = ExecuteControlCommand(simulator, "page 77 /logo.png");
        ASSERT_EQ(answer.substr(0, 3), "OK ");
        EXPECT_EQ(FromBase64(answer.substr(3)), logo);
        answer = ExecuteControlCommand(simulator, "page 77 /4k.htm");
        EXPECT_EQ(FromBase64(answer.substr(3)).size(), 4096u);
        EXPECT_EQ(ExecuteControlCommand(simulator, "page 77 /missing.htm").substr(0, 6), "ERROR ");
        EXPECT_EQ(ExecuteControlCommand(simulator, "page 78 /").substr(0, 6), "ERROR ");
    }
    unsetenv("ZYM_DEVICE_ROOT");
    std::filesystem::remove_all(root);
}

namespace {

// A controller-built trap taken apart with the library's decoder. Binding values read
// "TAG:value" with the tag in hex ("43:1234", "06:1.3.6...", "04:text").
struct DecodedTrap {
    // Defaults of -1 and "?" stand out against the values the tests expect, so a field the decoder
    // never reached shows up as a mismatch; `whole` is set only after the bindings are read.
    bool whole = false;
    int32_t version = -1;
    int32_t messageId = -1;
    int32_t maxSize = -1;
    Bytes flags;
    int32_t securityModel = -1;
    Bytes engineId;
    int32_t boots = -1;
    int32_t engineTime = -1;
    std::string user;
    std::string authentication = "?";
    std::string privacy = "?";
    Bytes contextEngineId;
    std::string contextName = "?";
    int32_t requestId = -1;
    int32_t errorStatus = -1;
    int32_t errorIndex = -1;
    std::vector<std::pair<std::string, std::string>> bindings;
};

std::unique_ptr<snmp::SNMPSequence> DecodeSequence(const uint8_t* bytes, size_t length, uint8_t tag) {
    snmp::Element element;
    // The element has to carry `tag` and use exactly `length` bytes; otherwise, or when the
    // sequence's children do not decode intact, the result is null.
    if (!snmp::ReadElement(bytes, length, 0, element) || element.tag != tag || element.size != length) {
        return nullptr;
    }
    auto sequence = std::make_unique<snmp::SNMPSequence>(element.content, tag, 1);
    return sequence->Intact() ? std::move(sequence) : nullptr;
}

int32_t IntegerAt(const snmp::SNMPSequence* sequence, size_t index) {
    // -1 when the child is not an integer.
    const snmp::SNMPInteger* value = snmp::AsInteger(sequence->Child(index));
    return value != nullptr ? value->Value() : -1;
}

Bytes OctetsAt(const snmp::SNMPSequence* sequence, size_t index) {
    const snmp::SNMPOctetString* value = snmp::AsOctetString(sequence->Child(index));
    // {0xEE} when the child is not an octet string, a marker none of the tests' expected values
    // equals.
    return value != nullptr ? Bytes(value->Bytes(), value->Bytes() + value->Length()) : Bytes{0xEE};
}

std::string TextAt(const snmp::SNMPSequence* sequence, size_t index) {
    Bytes bytes = OctetsAt(sequence, index);
    return std::string(bytes.begin(), bytes.end());
}

// Renders a value as its tag in two hex digits, a colon and the value: an integer with the
// TimeTicks tag as an unsigned number, an OID in dotted text, an octet string as text, anything
// else as the tag alone.
std::string BindingValue(const snmp::SNMPObject* value) {
    char tag[8];
    std::snprintf(tag, sizeof(tag), "%02X:", value->Tag());
    if (const auto* ticks = snmp::AsInteger(value, snmp::tag::kTimeTicks)) {
        return tag + std::to_string(ticks->UnsignedValue());
    }
    if (const auto* oid = snmp::AsObjectIdentifier(value)) {
        return tag + oid->Text();
    }
    if (const auto* octets = snmp::AsOctetString(value)) {
        return tag + octets->Text();
    }
    return tag;
}

// Reads an SNMPv3 message: version, global header (message id, maximum size, flags, security
// model), security parameters as an octet string wrapping a six-field sequence (engine id, boots,
// engine time, user, authentication, privacy), and the scoped PDU (context engine id, context
// name, PDU). A layer with another field count stops decoding with `whole` false.
DecodedTrap DecodeTrap(const Bytes& message) {
    DecodedTrap trap;
    auto top = DecodeSequence(message.data(), message.size(), snmp::tag::kSequence);
    if (top == nullptr || top->Count() != 4) {
        return trap;
    }
    trap.version = IntegerAt(top.get(), 0);
    const auto* global = snmp::AsSequence(top->Child(1));
    const auto* scoped = snmp::AsSequence(top->Child(3));
    Bytes security = OctetsAt(top.get(), 2);
    auto usm = DecodeSequence(security.data(), security.size(), snmp::tag::kSequence);
    if (global == nullptr || global->Count() != 4 || scoped == nullptr || scoped->Count() != 3 ||
        usm == nullptr || usm->Count() != 6) {
        return trap;
    }
    trap.messageId = IntegerAt(global, 0);
    trap.maxSize = IntegerAt(global, 1);
    trap.flags = OctetsAt(global, 2);
    trap.securityModel = IntegerAt(global, 3);
    trap.engineId = OctetsAt(usm.get(), 0);
    trap.boots = IntegerAt(usm.get(), 1);
    trap.engineTime = IntegerAt(usm.get(), 2);
    trap.user = TextAt(usm.get(), 3);
    trap.authentication = TextAt(usm.get(), 4);
    trap.privacy = TextAt(usm.get(), 5);
    trap.contextEngineId = OctetsAt(scoped, 0);
    trap.contextName = TextAt(scoped, 1);
    // The decoder keeps PDUs it has no class for as bytes.
    const auto* kept = dynamic_cast<const snmp::SNMPUnknownObject*>(scoped->Child(2));
    // 0xA7 is the SNMPv2 trap PDU tag; its kept content is parsed again here as a PDU.
    if (kept == nullptr || kept->Tag() != 0xA7) {
        return trap;
    }
    snmp::SNMPPDU pdu(0xA7, kept->Content(), 2);
    snmp::PduView view;
    if (!pdu.Intact() || !snmp::ReadPdu(&pdu, view)) {
        return trap;
    }
    trap.requestId = view.requestId;
    trap.errorStatus = view.errorStatus;
    trap.errorIndex = view.errorIndex;
    // Each binding is a sequence of an OID and a value.
    for (size_t i = 0; i < view.bindings->Count(); ++i) {
        const auto* pair = snmp::AsSequence(view.bindings->Child(i));
        trap.bindings.emplace_back(snmp::AsObjectIdentifier(pair->Child(0))->Text(),
                                   BindingValue(pair->Child(1)));
    }
    trap.whole = true;
    return trap;
}

Bytes AskTrap(CFirmware& firmware, uint8_t position) {
    // The request data is the ring position and a zero byte.
    return Ask(firmware, zym::kCmdEventTrap, {position, 0});
}

Bytes SetTimeData(const Bytes& fields) {
    Bytes data{8};
    data.insert(data.end(), zym::kSignatureVo, zym::kSignatureVo + 8);
    data.insert(data.end(), fields.begin(), fields.end());
    return data;
}

// A fixed prefix followed by Section's MAC, 00-1B-4D-12-34-56.
const Bytes kEngineId{0x80, 0x00, 0xE7, 0x43, 0x03, 0x00, 0x1B, 0x4D, 0x12, 0x34, 0x56};

}  // namespace

TEST(SimulatorEventTrap, DecodesToAVersionThreeTrapOfTheEvent) {
    CFirmware firmware(LoadOne(Section("event_queue = 32\n")));
    ASSERT_EQ(Ask(firmware, zym::kCmdSetTime, SetTimeData({24, 5, 17, 13, 14, 15})), kAccepted);
    std::tm set{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 2024-05-17 13:14:15, which timegm
    // reads as UTC.
    set.tm_year = 124;
    set.tm_mon = 4;
    set.tm_mday = 17;
    set.tm_hour = 13;
    set.tm_min = 14;
    set.tm_sec = 15;
    const int32_t setSeconds = static_cast<int32_t>(timegm(&set) - 946684800);  // since 2000-01-01

    // The trap OID ends in type * 256 + code: 4 * 256 + 0 = 1024, 2 * 256 + 17 = 529, 1 * 256 +
    // 255 = 511 and 255 * 256 + 1 = 65281; the parameter does not enter it.
    struct Case {
        uint8_t type, code, parameter;
        std::string name;
        std::string trapOid;
    } cases[] = {
        {4, 0, 0, "Start-up", "1.3.6.1.4.1.59203.2.1024"},
        {2, 17, 3, "Volume#05", "1.3.6.1.4.1.59203.2.529"},
        {1, 255, 255, "SixteenCharsName", "1.3.6.1.4.1.59203.2.511"},
        {255, 1, 0, "", "1.3.6.1.4.1.59203.2.65281"},
    };
    for (const Case& c : cases) {
        // The head before injecting is the position the new event lands at.
        uint8_t position = firmware.EventHead();
        firmware.InjectEvent(c.type, c.code, c.parameter, c.name);
        Bytes message = AskTrap(firmware, position);
        DecodedTrap trap = DecodeTrap(message);
        ASSERT_TRUE(trap.whole) << c.name;
        EXPECT_EQ(trap.version, 3);
        EXPECT_EQ(trap.maxSize, 1472);
        EXPECT_EQ(trap.flags, Bytes{0x00});  // noAuthNoPriv, not reportable
        EXPECT_EQ(trap.securityModel, 3);
        EXPECT_EQ(trap.engineId, kEngineId);
        EXPECT_EQ(trap.contextEngineId, kEngineId);
        EXPECT_EQ(trap.contextName, "");
        EXPECT_EQ(trap.boots, 1);
        EXPECT_EQ(trap.user, "public");
        EXPECT_EQ(trap.authentication, "");
        EXPECT_EQ(trap.privacy, "");
        EXPECT_EQ(trap.errorStatus, 0);
        EXPECT_EQ(trap.errorIndex, 0);

        // The clock runs on from the time set, so the stamp may be a second or two later.
        int32_t elapsed = trap.engineTime - setSeconds;
        ASSERT_TRUE(elapsed >= 0 && elapsed <= 2) << trap.engineTime;
        // The message id is the engine time shifted up 8 bits with the position in the low byte,
        // kept positive by the mask; the request id repeats it.
        EXPECT_EQ(trap.messageId, ((trap.engineTime << 8) | position) & 0x7FFFFFFF);
        EXPECT_EQ(trap.requestId, trap.messageId);
        char text[96];
        std::snprintf(text, sizeof(text), "04:type %u code %u parameter %u at 2024-05-17 13:14:%02d", c.type,
                      c.code, c.parameter, 15 + elapsed);
        // sysUpTime counts hundredths of a second, so it is the engine time times 100.
        uint32_t upTime = static_cast<uint32_t>(trap.engineTime) * 100u;
        std::vector<std::pair<std::string, std::string>> expected{
            {"1.3.6.1.2.1.1.3.0", "43:" + std::to_string(upTime)},
            {"1.3.6.1.6.3.1.1.4.1.0", "06:" + c.trapOid},
            {"1.3.6.1.4.1.59203.3.1.0", "04:" + c.name},
            {"1.3.6.1.4.1.59203.3.2.0", text},
        };
        EXPECT_EQ(trap.bindings, expected) << c.name;
        // EventTrap on the firmware gives the same bytes as the command.
        EXPECT_EQ(firmware.EventTrap(position), message);
    }
}

TEST(SimulatorEventTrap, SameRingContentGivesTheSameBytes) {
    CFirmware firmware(LoadOne(Section("event_queue = 16\n")));
    for (int i = 0; i < 3; ++i) {
        firmware.InjectEvent(2, static_cast<uint8_t>(i), 0, std::string("E").append(std::to_string(i)));
    }
    std::vector<Bytes> before;
    for (uint8_t position = 0; position < 3; ++position) {
        before.push_back(AskTrap(firmware, position));
    }
    EXPECT_NE(before[0], before[1]);
    EXPECT_NE(before[1], before[2]);

    // Time, other records and settings other than the community do not matter.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // More than a second has passed, yet positions 0-2 come out byte for byte as before, so their
    // time fields follow the stored event and not the clock when asked.
    firmware.InjectEvent(3, 3, 3, "later");
    ASSERT_TRUE(firmware.WriteSetting(settings_item::kSysName, {'x'}));
    for (uint8_t position = 0; position < 3; ++position) {
        EXPECT_EQ(AskTrap(firmware, position), before[position]) << int(position);
    }

    // Once the ring wraps, position 0 holds another event.
    for (int i = 0; i < 13; ++i) {
        firmware.InjectEvent(2, 0, 0, "E0");
    }
    // 4 events plus 13 make 17 in a ring of 16, so the last "E0" has overwritten position 0.
    Bytes wrapped = AskTrap(firmware, 0);
    EXPECT_NE(wrapped, before[0]);
    ASSERT_TRUE(DecodeTrap(wrapped).whole);
    // Binding 2 carries the event name.
    EXPECT_EQ(DecodeTrap(wrapped).bindings.at(2).second, "04:E0");
}

TEST(SimulatorEventTrap, UserAndEngineComeFromTheController) {
    struct Case {
        std::string keys;
        std::string user;
        Bytes engineTail;  // the MAC
    } cases[] = {
        {"", "public", {0x00, 0x1B, 0x4D, 0x12, 0x34, 0x56}},
        {"community = ops-team\nmac = 02-00-00-AA-BB-CC\n", "ops-team", {0x02, 0x00, 0x00, 0xAA, 0xBB, 0xCC}},
        {"community = ops\npad_texts = space\n", "ops", {0x00, 0x1B, 0x4D, 0x12, 0x34, 0x56}},
        {"community =\n", "zymtrap", {0x00, 0x1B, 0x4D, 0x12, 0x34, 0x56}},
    };
    for (const Case& c : cases) {
        // An unset community gives the user "public", pad_texts = space does not add spaces to the
        // user, an empty community falls back to "zymtrap", and the engine id ends in the
        // profile's mac.
        CFirmware firmware(LoadOne(Section(c.keys)));
        firmware.InjectEvent(1, 1, 0, "x");
        DecodedTrap trap = DecodeTrap(AskTrap(firmware, 0));
        ASSERT_TRUE(trap.whole) << c.keys;
        EXPECT_EQ(trap.user, c.user) << c.keys;
        Bytes engine{0x80, 0x00, 0xE7, 0x43, 0x03};
        engine.insert(engine.end(), c.engineTail.begin(), c.engineTail.end());
        EXPECT_EQ(trap.engineId, engine) << c.keys;
    }
    // The community is read when the trap is built.
    CFirmware firmware(LoadOne(Section("")));
    firmware.InjectEvent(1, 1, 0, "x");
    // The community changed after the event was stored still changes the user of the trap.
    ASSERT_TRUE(firmware.WriteSetting(settings_item::kCommunity, {'n', 'o', 'c'}));
    EXPECT_EQ(DecodeTrap(AskTrap(firmware, 0)).user, "noc");
}

TEST(SimulatorEventTrap, PositionsWithoutAnEventAreRefused) {
    CFirmware firmware(LoadOne(Section("event_queue = 16\n")));
    firmware.InjectEvent(1, 1, 0, "one");
    firmware.InjectEvent(1, 2, 0, "two");
    const Bytes refused{zym::kStatusRefused};
    struct Case {
        Bytes data;
        bool answered;
    } cases[] = {
        {{0, 0}, true},   {{1, 0}, true},    {{2, 0}, false}, {{15, 0}, false},
        {{16, 0}, false}, {{200, 0}, false}, {{}, false},
    };
    // With two events in a ring of 16, positions 0 and 1 answer; the empty slots 2 and 15,
    // positions 16 and 200 past the ring and a request without data all answer kStatusRefused.
    for (const Case& c : cases) {
        Bytes answer = Ask(firmware, zym::kCmdEventTrap, c.data);
        if (c.answered) {
            EXPECT_TRUE(DecodeTrap(answer).whole) << int(c.data[0]);
        } else {
            EXPECT_EQ(answer, refused) << (c.data.empty() ? -1 : int(c.data[0]));
        }
    }
    EXPECT_EQ(Ask(firmware, zym::kCmdClearEvents), kAccepted);
    // After clearing, position 0 is refused too, and a jbod enclosure answers
    // kStatusUnknownCommand.
    EXPECT_EQ(AskTrap(firmware, 0), refused);

    CFirmware enclosure(LoadOne("[controller0]\nkind = jbod\n"));
    EXPECT_EQ(AskTrap(enclosure, 0), Bytes{zym::kStatusUnknownCommand});
}

namespace {

// A simulator on a private device root, driven by control command lines.
class ControlledSimulator {
public:
    // ZYM_DEVICE_ROOT is set to a per-process directory before the CSimulator is made; the
    // destructor drops the simulator first, then the variable, then the directory.
    explicit ControlledSimulator(const std::vector<std::string>& sections)
        : m_root(std::filesystem::temp_directory_path() /
                 ("zymsim-control-" + std::to_string(static_cast<long>(getpid())))) {
        std::filesystem::create_directories(m_root);
        setenv("ZYM_DEVICE_ROOT", m_root.c_str(), 1);
        std::vector<ControllerProfile> profiles;
        for (const std::string& section : sections) {
            profiles.push_back(LoadOne(section));
        }
        m_simulator = std::make_unique<CSimulator>();
        EXPECT_EQ(m_simulator->Add(profiles), "");
    }
    ~ControlledSimulator() {
        m_simulator.reset();
        unsetenv("ZYM_DEVICE_ROOT");
        std::filesystem::remove_all(m_root);
    }

    std::string operator()(const std::string& line) { return ExecuteControlCommand(*m_simulator, line); }

    // The firmware's payload for a command, through the controller as a driver sees it.
    Bytes Ask(int port, uint8_t code, const Bytes& data = {}) {
        PendingReply reply;
        // Runs the frame through the controller's Execute, the path a driver session uses, and
        // returns the checked payload.
        EXPECT_TRUE(m_simulator->Find(port)->Execute(Command(code, data), reply));
        return Payload(reply.bytes);
    }

private:
    std::filesystem::path m_root;
    std::unique_ptr<CSimulator> m_simulator;
};

// Lower-case hex, two digits per byte, as the control answers print bytes.
std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[3];
    for (uint8_t byte : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        text += digits;
    }
    return text;
}

// The bytes of a settings item as the host reads them: through the settings pages.
Bytes ItemFromPages(ControlledSimulator& simulator, int port, int hardwareClass, int item) {
    SettingLocation location;
    if (!LocateSetting(item, hardwareClass, location)) {
        return {};
    }
    Bytes bytes;
    for (uint32_t at = location.address; at < location.address + location.size; ++at) {
        Bytes page =
            simulator.Ask(port, zym::kCmdSigned,
                          SignedData(zym::kSubReadSettingsPage, {0, static_cast<uint8_t>(at / 512)}, 31));
        if (page.size() != 512) {
            return {};
        }
        bytes.push_back(page[at % 512]);
    }
    return bytes;
}

std::string Padded(const std::string& text, size_t size) {
    std::string padded = text;
    // Pads with zeros, or cuts, to `size`.
    padded.resize(size, '\0');
    return padded;
}

Bytes TextBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

TEST(SimulatorControl, BurstWrapsTheHead) {
    ControlledSimulator control({Section("port = 77\nevent_queue = 64\n")});
    struct Case {
        long count;
        std::string head;
    } cases[] = {{255, "OK 255"}, {1, "OK 0"}, {300, "OK 44"}, {512, "OK 44"}};
    // The counts add up: 255, then 256 wraps the head byte to 0, then 556 gives 44 and 1068 (1068
    // - 4 * 256) gives 44 again. "burst" answers the new head, and so does "head".
    for (const Case& c : cases) {
        EXPECT_EQ(control("burst 77 " + std::to_string(c.count) + " 1 2"), c.head) << c.count;
        EXPECT_EQ(control("head 77"), c.head);
    }
    // The newest record is the last of the burst, one before the head.
    std::string answer = control("trap 77 43");
    ASSERT_EQ(answer.substr(0, 3), "OK ");
    // The newest record sits one before the head of 44, at position 43; page 0 ends with it, named
    // "Burst 511" as the last of the burst of 512, and the trap answer carries that name as hex
    // bytes.
    Bytes page = control.Ask(77, zym::kCmdEventPage, {0});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&page[15 * 32 + 16])), "Burst 511");
    EXPECT_NE(answer.find(Hex(TextBytes("Burst 511"))), std::string::npos);
}

TEST(SimulatorControl, TrapCommandPrintsTheFirmwaresBytes) {
    ControlledSimulator control({Section("port = 77\nevent_queue = 16\n")});
    // "event" answers the new head, 1.
    ASSERT_EQ(control("event 77 2 17 0 Volume#05"), "OK 1");
    Bytes fromFirmware = control.Ask(77, zym::kCmdEventTrap, {0, 0});
    ASSERT_TRUE(DecodeTrap(fromFirmware).whole);
    EXPECT_EQ(control("trap 77 0"), "OK " + Hex(fromFirmware));
    struct Case {
        std::string line;
        std::string answer;
    } cases[] = {
        {"trap 77 1", "ERROR no event at position 1"},
        {"trap 77 16", "ERROR position 16 is past the ring of 16"},
        {"trap 77 256", "ERROR usage: trap N POSITION"},
        {"trap 77", "ERROR usage: trap N POSITION"},
        {"trap 78 0", "ERROR no controller on port 78"},
    };
    // Position 1 is inside the ring but empty, 16 is the ring size and past it, 256 does not fit
    // the position byte and is a usage error, and an unused port is named in the answer.
    for (const Case& c : cases) {
        EXPECT_EQ(control(c.line), c.answer) << c.line;
    }
}

TEST(SimulatorControl, SnmpSettingsChangeAtRunTime) {
    // Class 3 with IPv6 reads the destination texts and the v3 flag; class 0 without
    // IPv6 reads the binary addresses; class 1 has neither texts nor the flag.
    ControlledSimulator control({Section("port = 70\nhardware_class = 3\n"),
                                 Section("port = 71\nhardware_class = 0\nipv6 = NO\n"),
                                 Section("port = 72\nhardware_class = 1\n")});
    // "snmptrap N SLOT ADDRESS PORT LEVEL V3FLAG": slot 1 writes kTrapIp1, kTrapText1 and
    // kTrapPort1, slot n the items n - 1 further on. Port 16299 is 0x3FAB, stored as {0xAB, 0x3F};
    // 9162 is {0xCA, 0x23}. An IPv6 address leaves the 4-byte address zero and goes to the text
    // item. The level is one item; the V3 flag follows the last snmptrap, and class 1 has no flag
    // item. A case without a line checks what the previous line left.
    struct Case {
        int port;
        int hardwareClass;
        std::string line;
        int item;
        Bytes value;  // empty: the class has no such item
    } cases[] = {
        {70, 3, "snmptrap 70 1 127.0.0.1 16299 3 1", settings_item::kTrapIp1, {127, 0, 0, 1}},
        {70, 3, "", settings_item::kTrapText1, TextBytes(Padded("127.0.0.1", 48))},
        {70, 3, "", settings_item::kTrapPort1, {0xAB, 0x3F}},
        {70, 3, "", settings_item::kTrapLevel, {3}},
        {70, 3, "", settings_item::kSnmpV3Trap, {1}},
        {70, 3, "snmptrap 70 3 fd00::7 1620 2 0", settings_item::kTrapIp1 + 2, {0, 0, 0, 0}},
        {70, 3, "", settings_item::kTrapText1 + 2, TextBytes(Padded("fd00::7", 48))},
        {70, 3, "", settings_item::kTrapPort1 + 2, {0x54, 0x06}},
        {70, 3, "", settings_item::kTrapText1, TextBytes(Padded("127.0.0.1", 48))},  // slot 1 stays
        {70, 3, "", settings_item::kSnmpV3Trap, {0}},
        {71, 0, "snmptrap 71 2 10.9.8.7 9162 5 1", settings_item::kTrapIp1 + 1, {10, 9, 8, 7}},
        {71, 0, "", settings_item::kTrapPort1 + 1, {0xCA, 0x23}},
        {71, 0, "", settings_item::kTrapLevel, {5}},
        {72, 1, "snmptrap 72 1 10.0.0.1 162 1 1", settings_item::kTrapIp1, {10, 0, 0, 1}},
        {72, 1, "", settings_item::kSnmpV3Trap, {}},
        {70, 3, "settext 70 73 array-9", settings_item::kSysName, TextBytes(Padded("array-9", 32))},
        {70, 3, "settext 70 70 ops", settings_item::kCommunity, TextBytes(Padded("ops", 16))},
        {70, 3, "setting 70 71 6e6f63", settings_item::kSysContact, TextBytes(Padded("noc", 32))},
        {70, 3, "settext 70 72", settings_item::kSysLocation, Bytes(32, 0)},
    };
    for (const Case& c : cases) {
        if (!c.line.empty()) {
            EXPECT_EQ(control(c.line).substr(0, 2), "OK") << c.line;
        }
        EXPECT_EQ(ItemFromPages(control, c.port, c.hardwareClass, c.item), c.value)
            << c.port << " item " << c.item;
    }
    // The reading form answers what the host reads.
    EXPECT_EQ(control("setting 70 70"), "OK " + Hex(TextBytes(Padded("ops", 16))));

    struct Refusal {
        std::string line;
        std::string answer;
    } refusals[] = {
        {"setting 70 70 00112233445566778899aabbccddeeff00", "ERROR item 70 holds 16 bytes"},
        {"setting 70 70 0g", "ERROR HEXBYTES must be pairs of hex digits"},
        {"setting 72 148 01", "ERROR item 148 is not in this hardware class"},
        {"settext 70 74 much-too-long-password", "ERROR item 74 holds 16 bytes"},
        {"snmptrap 70 4 127.0.0.1 162 0 0", "ERROR usage: snmptrap N SLOT ADDRESS PORT LEVEL V3FLAG"},
        {"snmptrap 70 1 127.0.0.1 65536 0 0", "ERROR usage: snmptrap N SLOT ADDRESS PORT LEVEL V3FLAG"},
        {"snmptrap 70 1 127.0.0.1 162 0", "ERROR usage: snmptrap N SLOT ADDRESS PORT LEVEL V3FLAG"},
    };
    // Each line is refused with the answer shown: 17 bytes for a 16-byte item, a non-hex digit, an
    // item missing from class 1, a text longer than its 16-byte item, slot 4, port 65536 and a
    // missing field.
    for (const Refusal& r : refusals) {
        EXPECT_EQ(control(r.line), r.answer) << r.line;
    }
    // A refused write leaves the item as it was.
    EXPECT_EQ(ItemFromPages(control, 70, 3, settings_item::kCommunity), TextBytes(Padded("ops", 16)));

    // The trap built afterwards uses the new community as its user name.
    ASSERT_EQ(control("event 70 1 1 0 x"), "OK 1");
    // The user of the trap is the community the settext line above wrote.
    EXPECT_EQ(DecodeTrap(control.Ask(70, zym::kCmdEventTrap, {0, 0})).user, "ops");
}

namespace {

// A controller with two enclosures of which only enclosure 0 is described, as type 2 with 4 slots;
// disk keys read disk_<enclosure>_<slot>.
std::string DiskSection(const std::string& keys) {
    return "[controller0]\nmodel = ZYM-1886\nserial = Z2\nmac = 00-1B-4D-12-34-57\nenclosures = 2\n"
           "enclosure_0 = Norla,Expander,0100,2,4\n" +
           keys;
}

// A 32-bit value, low byte first.
uint32_t U32At(const Bytes& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

}  // namespace

TEST(SimulatorDisks, RecordsBySlotKindAndState) {
    CFirmware firmware(
        LoadOne(DiskSection("disk_0_0 = sas,HUS728T8,S0,8000\n"
                            "disk_0_1 = sata,ST4000NM,S1,4000,failed\n"
                            "disk_0_2 = nvme,PM1733,S2,1920,sed,locked\n"
                            "disk_0_3 = sata,ST2000,S3,2000,offline\n")));
    struct Case {
        uint8_t slot;
        uint8_t flags;
        uint8_t type;
        uint16_t security;
    };
    // DiskInfo takes {slot, enclosure}. Device flags are 0x01 for a plain disk, 0x11 failed and
    // 0x05 offline; byte 77 is 0x00 for sas, 0x01 for sata and 0x40 for nvme; bytes 290-291 hold
    // 0xF0 for the locked sed disk.
    for (const Case& c : {Case{0, 0x01, 0x00, 0}, Case{1, 0x11, 0x01, 0}, Case{2, 0x01, 0x40, 0xF0},
                          Case{3, 0x05, 0x01, 0}}) {
        Bytes disk = Ask(firmware, zym::kCmdDiskInfo, {c.slot, 0});
        ASSERT_EQ(zym::kDiskSize, disk.size());
        EXPECT_EQ(c.flags, disk[zym::kDiskDeviceFlags]) << int(c.slot);
        EXPECT_EQ(c.type, disk[77]) << int(c.slot);
        EXPECT_EQ(c.security, disk[290] | (disk[291] << 8)) << int(c.slot);
    }
    // Enclosure 1 is not described and answers an all-zero record; a request without the enclosure
    // byte answers 'E'.
    EXPECT_EQ(Bytes(zym::kDiskSize, 0), Ask(firmware, zym::kCmdDiskInfo, {0, 1}));  // other enclosure
    EXPECT_EQ(Bytes{'E'}, Ask(firmware, zym::kCmdDiskInfo, {0}));

    // Older hardware addresses channels by index.
    CFirmware older(
        LoadOne("[controller0]\nmodel = ZYM-1160\nhardware_class = 0\ngeneration = 2\nchannels = 2\n"
                "disk_0_1 = sata,WD,S9,500\n"));
    // On this older controller disk_0_1 answers at {1, 0} and nothing is at {0, 0}.
    EXPECT_EQ(0x01, Ask(older, zym::kCmdDiskInfo, {1, 0})[zym::kDiskDeviceFlags]);
    EXPECT_EQ(0, Ask(older, zym::kCmdDiskInfo, {0, 0})[zym::kDiskDeviceFlags]);
}

TEST(SimulatorDisks, EnclosureIdentitySectionsAndValues) {
    CFirmware firmware(LoadOne(DiskSection("backup = supercap\n")));
    // Enclosure requests take {number, section}; section 0 is identity, with the profile's
    // "Expander" at bytes 8-15. Enclosure 1 answers type 0, number 2 is the controller itself and
    // 3 answers 'E'.
    Bytes info = Ask(firmware, zym::kCmdEnclosure, {0, 0});
    ASSERT_EQ(zym::kEnclosureSize, info.size());
    EXPECT_EQ("Expander", std::string(info.begin() + 8, info.begin() + 16));
    EXPECT_EQ(2, info[zym::kEnclosureType]);
    EXPECT_EQ(4, info[zym::kEnclosureSlots]);
    EXPECT_EQ(0, Ask(firmware, zym::kCmdEnclosure, {1, 0})[zym::kEnclosureType]);  // not described
    EXPECT_EQ(Bytes{'E'}, Ask(firmware, zym::kCmdEnclosure, {3, 0}));              // beyond the controller

    // Section 1 gives one kSensorNameSize name per slot; slot index 3 reads "SLOT 04".
    Bytes slots = Ask(firmware, zym::kCmdEnclosure, {0, 1, 0});
    ASSERT_EQ(4 * zym::kSensorNameSize, slots.size());
    EXPECT_STREQ("SLOT 04", reinterpret_cast<const char*>(slots.data() + 3 * zym::kSensorNameSize));

    // Values: counts at 30-35, then per section its values and as many second values.
    Bytes values = Ask(firmware, zym::kCmdEnclosure, {0, 2});
    EXPECT_EQ((Bytes{4, 2, 1, 2, 2, 1}), Bytes(values.begin() + 30, values.begin() + 36));
    EXPECT_EQ(12100u, U32At(values, 36));
    EXPECT_EQ(0u, U32At(values, 44));
    EXPECT_EQ(3200u, U32At(values, 52));
    // Five 8-byte entries (2 + 1 + 2) come before the temperatures, so they start at 36 + 8 * 5 =
    // 76, and the 32-bit word 4 bytes in reads -20. The record ends after 8 entries, at 36 + 64 =
    // 100 bytes.
    size_t temperatures = 36 + 8 * (2 + 1 + 2);
    EXPECT_EQ(static_cast<uint32_t>(-20), U32At(values, temperatures + 4));
    EXPECT_EQ(36 + 8 * 8u, values.size());

    // The controller itself (number = enclosure count) has the backup module.
    Bytes backup = Ask(firmware, zym::kCmdEnclosure, {2, 3});
    // Section 3 of number 2, the controller, since the enclosure count is 2: byte 20 is 1 with a
    // supercap, a battery at 80 answers {80, 0}, and an enclosure or a controller without backup
    // answers 'H'.
    ASSERT_EQ(32u, backup.size());
    EXPECT_EQ(1, backup[20]);
    EXPECT_EQ(Bytes{'H'}, Ask(firmware, zym::kCmdEnclosure, {0, 3}));
    CFirmware battery(LoadOne(DiskSection("backup = battery:80\n")));
    EXPECT_EQ((Bytes{80, 0}), Ask(battery, zym::kCmdEnclosure, {2, 3}));
    CFirmware none(LoadOne(DiskSection("")));
    EXPECT_EQ(Bytes{'H'}, Ask(none, zym::kCmdEnclosure, {2, 3}));
}

TEST(SimulatorDisks, OlderMonitorAndLegacyRecord) {
    const std::string monitor =
        "hardware_class = 0\ngeneration = 2\nfans = 3000,65535\n"
        "voltages = 12000,12096,5000,4980\ntemperatures = 45,133\n";
    CFirmware older(LoadOne("[controller0]\nmodel = ZYM-1160\n" + monitor + "older_battery = 90\n"));
    // The fans come as 16-bit values low byte first (3000 = 0x0BB8, then 65535), then the voltages
    // (12000 = 0x2EE0, 12096 = 0x2F40, 5000 = 0x1388, 4980 = 0x1374), the temperature bytes 45 and
    // 133, and the older battery's 90 last.
    EXPECT_EQ((Bytes{2,    2,    2,    2,    0xB8, 0x0B, 0xFF, 0xFF, 0xE0, 0x2E, 0x40, 0x2F,
                     0x88, 0x13, 0x74, 0x13, 45,   133,  0x03, 0x00, 0x55, 0xAA, 0x01, 90}),
              Ask(older, zym::kCmdEnclosure));

    CFirmware legacy(LoadOne("[controller0]\nmodel = ZYM-7310\nchannels = 5\ngeneration = 1\n" + monitor));
    // The generation 1 record lays the same values out otherwise: the first fan at 4, the second
    // and fourth voltages at 8 and 12, zero at 16-17 and the temperatures at 22 and 23.
    Bytes record = Ask(legacy, zym::kCmdEnclosure);
    ASSERT_GE(record.size(), 24u);
    EXPECT_EQ(3000, record[4] | (record[5] << 8));
    EXPECT_EQ(12096, record[8] | (record[9] << 8));
    EXPECT_EQ(4980, record[12] | (record[13] << 8));
    EXPECT_EQ(0, record[16] | record[17]);
    EXPECT_EQ(45, record[22]);
    EXPECT_EQ(133, record[23]);

    CFirmware gen3(LoadOne(DiskSection("")));
    // The DiskSection controller answers 'E' to the enclosure command without arguments.
    EXPECT_EQ(Bytes{'E'}, Ask(gen3, zym::kCmdEnclosure));
}

TEST(SimulatorDisks, PassThroughGivesTheSasPowerOnPage) {
    CFirmware firmware(LoadOne(DiskSection("disk_0_1 = sas,HUS,S1,900\ndisk_0_2 = sata,ST,S2,900\n")));
    auto logSense = [](uint8_t slot) {
        Bytes data(zym::kDiskCommandSize, 0);
        data[0] = 0x16;
        std::memcpy(data.data() + 1, "SmrT", 4);
        data[5] = slot;
        data[6] = 16;
        data[29] = 0x4D;
        data[31] = 0x55;
        return data;
    };
    Bytes page = Ask(firmware, zym::kCmdDiskPassThrough, logSense(1));
    ASSERT_EQ(30u, page.size());
    EXPECT_EQ(0u, U32At(page, 0));
    EXPECT_EQ(20u, U32At(page, 6));
    EXPECT_EQ(0x15, page[10]);
    // The SAS disk answers a 30-byte page; the value at bytes 18-21, most significant first, is 60
    // * 20001 + 30 = 1200090. The SATA disk's reply starts with 2 instead.
    uint32_t minutes = (page[18] << 24) | (page[19] << 16) | (page[20] << 8) | page[21];
    EXPECT_EQ(60u * 20001 + 30, minutes);
    EXPECT_EQ(2, Ask(firmware, zym::kCmdDiskPassThrough, logSense(2))[0]);  // no such page on SATA
}

TEST(SimulatorDisks, VolumeStateAndProgress) {
    CFirmware firmware(LoadOne(Section("volume_7 = V7,0,50,3,0x0C,123\n")));
    Bytes volume = Ask(firmware, zym::kCmdVolumeInfo, {7});
    // The fifth and sixth fields, 0x0C and 123, come back as 32-bit words at bytes 40 and 44.
    EXPECT_EQ(0x0Cu, U32At(volume, 40));
    EXPECT_EQ(123u, U32At(volume, 44));
}

TEST(SimulatorDisks, ProfileMistakes) {
    const char* mistakes[] = {
        "disk_0_4 = sas,HUS,S,900\n",         // beyond the enclosure's slots
        "disk_1_0 = sas,HUS,S,900\n",         // enclosure not described
        "disk_0_0 = scsi,HUS,S,900\n",        // unknown kind
        "disk_0_0 = sas,HUS,S,900,broken\n",  // unknown state
        "disk_0_0 = sas,HUS,S\n",             // no capacity
        "enclosure_2 = Norla,X,0100,1,4\n",   // beyond enclosures
        "backup = battery\n",                 // battery needs its status
        "voltages = 12000\n",                 // pairs
        "volume_1 = V1,0,50,3,0x0C,1001\n",   // progress above 100 %
    };
    for (const char* keys : mistakes) {
        std::vector<ControllerProfile> profiles;
        std::string error;
        // Each line is appended to a section with one raid set and has to make loading fail.
        EXPECT_FALSE(LoadProfileText(DiskSection("raidset_0 = RS0,2\n") + keys, profiles, error)) << keys;
    }
}

TEST(SimulatorProfiles, ShippedProfilesLoad) {
    // ZYM_PROFILE_DIR comes from the build; every file in it has to load, and there have to be at
    // least nine.
    std::filesystem::path directory = ZYM_PROFILE_DIR;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::vector<ControllerProfile> profiles;
        std::string error;
        EXPECT_TRUE(LoadProfileFile(entry.path().string(), profiles, error)) << entry.path() << ": " << error;
        ++files;
    }
    EXPECT_GE(files, 9);
}
