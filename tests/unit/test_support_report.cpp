// The support report: state texts, the file name counter, the stored line ends and a
// whole report of an older controller.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "CBaseControllerInfo.h"
#include "FakeFirmware.h"
#include "SupportReport.h"

namespace {

using namespace supportreport;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Each row pairs a raid set's flags byte, degraded count, combined volume states and all-failed
// flag with the expected state text. A nonzero degraded count wins over the state bits. State 0x02
// reads Degraded only when every volume failed. Flags 0x00 and 0x01 give Incompleted even when the
// set is degraded.
TEST(SupportReportTexts, RaidSetState) {
    struct Case {
        uint8_t flags;
        uint32_t degraded;
        uint32_t states;
        bool allFailed;
        const char* text;
    };
    const Case cases[] = {
        {0x05, 0, 0, false, "Normal"},
        {0x15, 0, 0, false, "Normal"},  // spun down is the power text's business
        {0x05, 1, 0x01, false, "Degraded"},
        {0x05, 0, 0x02, true, "Degraded"},
        {0x05, 0, 0x10, false, "Initializing"},
        {0x05, 0, 0x20, false, "Migrating"},
        {0x05, 0, 0x0C, false, "Migrating"},
        {0x05, 0, 0x08, false, "Rebuilding"},
        {0x05, 0, 0x100, false, "Checking"},
        {0x05, 0, 0x4000, false, "Cloning"},
        {0x05, 0, 0x80, false, "Degraded"},
        {0x05, 0, 0x02, false, "Normal"},  // one failed volume of several
        {0x00, 1, 0x01, false, "Incompleted"},
        {0x01, 0, 0, false, "Incompleted"},
        {0x04, 0, 0, false, "Unkonwn"},
    };
    // The hex flags and states in the message identify the failing row, since several rows share
    // the same text.
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, RaidSetStateText(c.flags, c.degraded, c.states, c.allFailed))
            << std::hex << int(c.flags) << " " << c.states;
    }
}

// The volume state texts follow a fixed bit precedence, so a state with several bits set reads as
// its first matching bit: 0x03 reads Initializing and 0x180 reads Need Rebuild. Progress states
// append the last argument in tenths of a percent with one decimal: 123 gives 12.3%, 1000 gives
// 100.0% and 0 gives 0.0%.
TEST(SupportReportTexts, VolumeStateFirstMatchingBitWins) {
    struct Case {
        uint32_t state;
        uint32_t degraded;
        uint32_t flags;
        const char* text;
    };
    // With no state bits, the other arguments decide. A degraded count wins; then 0x8000 alone in
    // the third argument reads Locked, while 0x8000 together with 0x40000000 reads Normal. State
    // 0x40 has no text of its own and reads Degraded or Unknown depending on the degraded count.
    const Case cases[] = {
        {0, 0, 0, "Normal"},
        {0, 1, 0x8000, "Degraded"},
        {0, 0, 0x8000, "Locked"},
        {0, 0, 0x40008000, "Normal"},
        {0x01, 0, 0, "Initializing(12.3%)"},
        {0x03, 0, 0, "Initializing(12.3%)"},
        {0x02, 0, 0, "Failed"},
        {0x0C, 0, 0, "Migrating(12.3%)"},
        {0x08, 0, 0, "Rebuilding(12.3%)"},
        {0x10, 0, 0, "Need Init"},
        {0x20, 0, 0, "Need Migrate"},
        {0xA0, 0, 0, "Need Migrate"},
        {0x80, 0, 0, "Need Rebuild"},
        {0x180, 0, 0, "Need Rebuild"},
        {0x100, 0, 0, "Checking(12.3%)"},
        {0x8000, 0, 0, "Cloning(12.3%)"},
        {0x8200, 0, 0, "Cloning(12.3%)"},
        {0x200, 0, 0, "Need Check"},
        {0x40, 1, 0, "Degraded"},
        {0x40, 0, 0, "Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, VolumeStateText(c.state, c.degraded, c.flags, 123)) << std::hex << c.state;
    }
    EXPECT_EQ("Rebuilding(100.0%)", VolumeStateText(0x08, 0, 0, 1000));
    EXPECT_EQ("Rebuilding(0.0%)", VolumeStateText(0x08, 0, 0, 0));
}

// The text comes from the level byte, a flags word and the member count. With 0x100000 set, levels
// 0 to 4 read as the nested names Raid00 to Raid60, and level 5 becomes Unknown. Level 1 reads
// Raid1 with exactly two members, but Raid1+0 with three or four.
TEST(SupportReportTexts, RaidLevelNames) {
    struct Case {
        uint8_t level;
        uint32_t flags;
        uint8_t members;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 4, "Raid0"},         {1, 0, 4, "Raid1+0"},        {1, 0, 2, "Raid1"},
        {1, 0, 3, "Raid1+0"},       {2, 0, 3, "Raid3"},          {3, 0, 3, "Raid5"},
        {4, 0, 4, "Raid6"},         {5, 0, 1, "PassThr"},        {6, 0, 2, "Raid1/PT"},
        {7, 0, 2, "Raid1"},         {8, 0, 2, "Raid1"},          {9, 0, 2, "Unknown"},
        {0, 0x100000, 2, "Raid00"}, {1, 0x100000, 2, "Raid100"}, {2, 0x100000, 2, "Raid30"},
        {3, 0x100000, 2, "Raid50"}, {4, 0x100000, 2, "Raid60"},  {5, 0x100000, 2, "Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, RaidLevelText(c.level, c.flags, c.members))
            << int(c.level) << " " << int(c.members);
    }
}

// One entry per member up to the member count. The older form prints channel n as n+1 for 0 to 8,
// letters from A for 9 upward (15 gives G), and "x." for 255. Generation 3 prints
// E<enclosure+1>S<channel+1> followed by a dot, and "x." for 255, so channel 11 in enclosure 1
// reads E2S12.
TEST(SupportReportTexts, MemberChannels) {
    struct Case {
        std::vector<uint8_t> channels;
        std::vector<uint8_t> enclosures;
        bool generation3;
        const char* text;
    };
    const Case cases[] = {
        {{0, 1, 8}, {}, false, "129"},
        {{9, 10, 255, 15}, {}, false, "ABx.G"},
        {{0, 11}, {0, 1}, true, "E1S1.E2S12."},
        {{3, 255}, {1, 0}, true, "E2S4.x."},
        {{}, {}, true, ""},
    };
    for (const Case& c : cases) {
        // A zeroed raid set record with only the member count and the two byte lists filled in.
        // These rows rely on channels starting at offset 28 and enclosures at offset 240.
        Bytes set(zym::kRaidSetSize, 0);
        set[zym::kRaidSetMemberCount] = static_cast<uint8_t>(c.channels.size());
        std::copy(c.channels.begin(), c.channels.end(), set.begin() + 28);
        std::copy(c.enclosures.begin(), c.enclosures.end(), set.begin() + 240);
        EXPECT_EQ(c.text, MemberChannelText(set.data(), c.generation3));
    }
}

// Without its top bit, the channel byte prints as two digits and the mask is ignored, as with 12
// and mask 0xFF. With the top bit set, the mask at offset 88 is printed instead as the numbers of
// its set bits joined by "&": 0x16 gives 1&2&4, and an empty mask prints nothing. Id and Lun come
// from the next two bytes.
TEST(SupportReportTexts, ScsiAddress) {
    struct Case {
        uint8_t channel;
        uint32_t mask;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, "00/01/02"},          {12, 0xFF, "12/01/02"},          {0x80, 0x1, "0/01/02"},
        {0x80, 0x16, "1&2&4/01/02"}, {0x81, 0x80000000u, "31/01/02"}, {0x80, 0, "/01/02"},
    };
    for (const Case& c : cases) {
        Bytes volume(zym::kVolumeSize, 0);
        volume[48] = c.channel;
        volume[49] = 1;
        volume[50] = 2;
        // The mask is copied in host byte order into the zeroed volume record.
        std::memcpy(volume.data() + 88, &c.mask, 4);
        EXPECT_EQ(c.text, ScsiAddressText(volume.data()));
    }
}

// Every LF gains a CR in front, even one that already follows a CR, so CR LF becomes CR CR LF. The
// stored separators in the report tests depend on this.
TEST(SupportReportTexts, StoredTextTurnsEveryLineFeedIntoCrLf) {
    EXPECT_EQ("a\r\n\r\r\n\r\r\nb\r\n", ToStoredText("a\n\r\n\r\nb\n"));
}

// Stores a value's host-order bytes at an offset in a fake reply. There is no bounds check, so the
// offset plus the width must fit the vector.
void Put32(Bytes& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
}
// Same as Put32, for eight bytes.
void Put64(Bytes& b, size_t at, uint64_t v) {
    std::memcpy(b.data() + at, &v, 8);
}
// Copies the text without its terminator, relying on the zeroed vector for the end of the string.
void PutText(Bytes& b, size_t at, const char* text) {
    std::memcpy(b.data() + at, text, std::strlen(text));
}

// An older controller: one raid set of three members (one missing) holding three volume
// sets, two drive channels (one empty) and the controller-wide monitor reply.
struct OlderFirmware {
    // A 256-byte system information reply. The constructor fills in the fields the expected report
    // shows: the serial and version texts, the model and its suffix, the processor, cache and
    // memory numbers, and the address bytes.
    Bytes sysInfo = Bytes(256, 0);
    // When set, the raid set query answers with a failure status instead of a record.
    bool failRaidSets = false;
    // The model text in the inquiry reply. Tests change it to select the monitor layout.
    std::string inquiryModel = "ZYM-4400";
    // The last byte of the enclosure reply. Tests vary it to get the battery texts: 100, 0xFE and
    // 0xFF give 100%, Failed and Not Installed.
    uint8_t battery = 100;

    OlderFirmware() {
        PutText(sysInfo, 40, "Y123456789");
        PutText(sysInfo, 56, "V1.70");
        PutText(sysInfo, 72, "V1.10");
        PutText(sysInfo, 104, "ZYM-4400");
        // This suffix is appended to the model name, so the report's Controller Name line reads
        // ZYM-4400-8.
        PutText(sysInfo, 208, "-8");
        Put32(sysInfo, 124, 800);
        Put32(sysInfo, 128, 32768);
        Put32(sysInfo, 132, 32768);
        Put32(sysInfo, 136, 524288);
        Put32(sysInfo, 140, 1024);
        Put32(sysInfo, 144, 533);
        Put32(sysInfo, 148, 256);
        sysInfo[116] = 192;
        sysInfo[117] = 168;
        sysInfo[118] = 1;
        sysInfo[119] = 100;
        sysInfo[162] = 1;
        sysInfo[174] = 2;
        sysInfo[177] = 16;
        sysInfo[178] = 1;
        sysInfo[179] = 1;
        sysInfo[189] = 1;
    }

    // Answers each command with a canned reply built fresh on every call, so a field a test
    // changes is seen by the next report. The first data byte selects which raid set, volume or
    // disk is queried. Any command not handled here gets status 'E'.
    FirmwareAnswer operator()(uint8_t command, const Bytes& data) const {
        switch (command) {
            case zym::kCmdInquiry: {
                Bytes inquiry(64, 0);
                PutText(inquiry, 0, "Norla RAID Subsystem");
                PutText(inquiry, 20, inquiryModel.c_str());
                return FirmwareAnswer::Payload(inquiry);
            }
            case zym::kCmdSystemInfo:
                return FirmwareAnswer::Payload(sysInfo);
            case zym::kCmdRaidSetInfo: {
                if (failRaidSets) {
                    return FirmwareAnswer::Status('N');
                }
                Bytes set(zym::kRaidSetSize, 0);
                PutText(set, 0, "Raid Set # 000");
                Put64(set, 16, 1953525168);
                set[28] = 0;
                set[29] = 1;
                set[30] = 255;
                set[61] = data[0] == 0 ? 3 : 0;
                set[62] = 0x05;
                set[63] = 3;
                set[64] = 0;
                set[65] = 1;
                set[66] = 2;
                set[83] = 2;
                Put32(set, 84, 100);
                Put32(set, 88, 4000);
                return FirmwareAnswer::Payload(set);
            }
            case zym::kCmdVolumeInfo: {
                Bytes volume(zym::kVolumeReplySize, 0);
                struct Volume {
                    const char* name;
                    uint32_t state;
                    uint8_t level;
                    uint8_t members;
                    uint32_t flags;
                };
                const Volume volumes[] = {{"VOL#000", 0, 3, 3, 0},
                                          {"VOL#001", 0x0C, 1, 2, 0x80000000u},
                                          {"VOL#002", 0x02, 6, 2, 0x6000}};
                // The volume number modulo 3 picks the row, so any queried index maps to one of
                // the three volumes. The number also goes to offset 50, which the expected report
                // shows as the Lun: 00/00/00 to 00/00/02.
                const Volume& v = volumes[data[0] % 3];
                PutText(volume, 0, v.name);
                Put64(volume, 16, 2000000000);
                Put32(volume, 28, 128);
                Put32(volume, 40, v.state);
                Put32(volume, 44, 123);
                volume[49] = 0;
                volume[50] = data[0];
                volume[51] = 1;
                volume[52] = data[0] == 0 ? 1 : 0;
                volume[54] = v.members;
                volume[55] = v.level;
                Put32(volume, 64, v.flags);
                return FirmwareAnswer::Payload(volume);
            }
            case zym::kCmdDiskInfo: {
                Bytes disk(zym::kDiskSize, 0);
                // Only disk 0 gets model, serial and counters. Other disks answer an all-zero
                // record, and the expected report lists only this one drive.
                if (data[0] == 0) {
                    PutText(disk, 0, "ST31000524AS");
                    PutText(disk, 40, "9VPABC12");
                    PutText(disk, 60, "JC45");
                    Put64(disk, 68, 1953525168);
                    disk[76] = 1;
                    disk[77] = 1;
                    Put32(disk, 88, 2);
                    Put32(disk, 92, 1);
                    const uint8_t smart[12] = {100, 6, 97, 0, 100, 36, 60, 30, 100, 97, 255, 255};
                    // Six pairs from the table go to offsets 106 and 107 in steps of four. Each
                    // pair shows up as a line "first(second)", such as 100(6), and the 255, 255
                    // pair appears as N.A.(N.A.).
                    for (size_t i = 0; i < 6; ++i) {
                        disk[106 + 4 * i] = smart[2 * i];
                        disk[107 + 4 * i] = smart[2 * i + 1];
                    }
                    disk[130] = 255;
                }
                return FirmwareAnswer::Payload(disk);
            }
            case zym::kCmdEnclosure:
                // The enclosure reply ends in the battery byte, taken from the field so tests can
                // vary it.
                return FirmwareAnswer::Payload({2,    2,    3,    0,    0xB8, 0x0B, 0xFF,   0xFF,
                                                0xE0, 0x2E, 0x40, 0x2F, 0x88, 0x13, 0x74,   0x13,
                                                45,   38,   0x85, 0x55, 0xAA, 0x01, battery});
            default:
                return FirmwareAnswer::Status('E');
        }
    }
};

// The whole report expected from OlderFirmware, written with bare LF, so the file test compares it
// only after ToStoredText. Each section ends with a literal CR LF CR LF, which storing turns into
// CR CR LF twice. The drives section is followed by two such separators.
const char kOlderReport[] =
    "The System Information\n"
    "===========================================\n"
    "Main Processor     : 800MHz\n"
    "CPU ICache Size    : 32KB\n"
    "CPU DCache Size    : 32KB\n"
    "CPU SCache Size    : 512KB\n"
    "System Memory      : 1024MB/533MHz/ECC\n"
    "Firmware Version   : V1.70\n"
    "BOOT ROM Version   : V1.10\n"
    "Serial Number      : Y123456789\n"
    "Controller Name    : ZYM-4400-8\n"
    "Current IP Address : 192.168.1.100\n"
    "\r\n\r\n"
    "Raid Set Information \n"
    "===========================================\n"
    "Raid Set Name        : Raid Set # 000\n"
    "Member Disks         : 3\n"
    "Total Raw Capacity   : 3000.6GB\n"
    "Free Raw Capacity    : 3.1GB\n"
    "Min Member Disk Size : 1000.2GB\n"
    "Raid Set Power State : Operating\n"
    "Raid Set State       : Migrating\n"
    "Security Status      : ISE Disks\n"
    "Member Disk Channels : 12x.\n"
    "\r\n\r\n"
    "Volume Set Information \n"
    "===========================================\n"
    "Volume Set Name   : VOL#000\n"
    "Volume Serial     : \n"
    "Raid Set Name     : Raid Set # 000\n"
    "Volume Capacity   : 1024.0GB\n"
    "SCSI Ch/Id/Lun    : 00/00/00\n"
    "Raid Level        : Raid5\n"
    "Stripe Size       : 64K\n"
    "Member Disks      : 3\n"
    "Cache Mode        : Write Back\n"
    "Write Protection  : Disabled\n"
    "Volume Encryption : Non-Encrypted\n"
    "IO Mode           : Cached IO\n"
    "Current IO Mode   : Cached IO\n"
    "Tagged Queuing    : Enabled\n"
    "Volume State      : Normal\n"
    "Volume Set Name   : VOL#001\n"
    "Volume Serial     : \n"
    "Raid Set Name     : Raid Set # 000\n"
    "Volume Capacity   : 1024.0GB\n"
    "SCSI Ch/Id/Lun    : 00/00/01\n"
    "Raid Level        : Raid1\n"
    "Stripe Size       : 64K\n"
    "Member Disks      : 2\n"
    "Cache Mode        : Write Through\n"
    "Write Protection  : Disabled\n"
    "Volume Encryption : Non-Encrypted\n"
    "IO Mode           : Cached IO\n"
    "Current IO Mode   : Direct IO\n"
    "Tagged Queuing    : Enabled\n"
    "Volume State      : Migrating(12.3%)\n"
    "Volume Set Name   : VOL#002\n"
    "Volume Serial     : \n"
    "Raid Set Name     : Raid Set # 000\n"
    "Volume Capacity   : 1024.0GB\n"
    "SCSI Ch/Id/Lun    : 00/00/02\n"
    "Raid Level        : Raid1/PT\n"
    "Stripe Size       : N.A.\n"
    "Member Disks      : 2\n"
    "Cache Mode        : Write Through\n"
    "Write Protection  : Enabled\n"
    "Volume Encryption : Non-Encrypted\n"
    "IO Mode           : Direct IO\n"
    "Current IO Mode   : Cached IO\n"
    "Tagged Queuing    : Enabled\n"
    "Volume State      : Failed\n"
    "\r\n\r\n"
    "Drives Information \n"
    "===============================================================\n"
    "IDE Channel                        : 1\n"
    "Model Name                         : ST31000524AS\n"
    "Serial Number                      : 9VPABC12\n"
    "Firmware Rev.                      : JC45\n"
    "Disk Capacity                      : 1000.2GB\n"
    "Device State                       : NORMAL\n"
    "Security Capability                : N.A.\n"
    "Security State                     : N.A.\n"
    "Timeout Count                      : 1\n"
    "Media Error Count                  : 2\n"
    "Device Temperature                 : N.A.\n"
    "SMART Read Error Rate              : 100(6)\n"
    "SMART Spinup Time                  : 97(0)\n"
    "SMART Reallocation Count           : 100(36)\n"
    "SMART Seek Error Rate              : 60(30)\n"
    "SMART Spinup Retries               : 100(97)\n"
    "SMART Calibration Retries          : N.A.(N.A.)\n"
    "\r\n\r\n"
    "\r\n\r\n"
    "The Hardware Monitor Information\n"
    "===========================================\n"
    "Power +12.00V       : 12.096\n"
    "Power +5.00 V       : 4.980\n"
    "Fan#1  Speed (RPM)  : 3000\n"
    "Fan#2  Speed (RPM)  : N.A.\n"
    "Controller Temp     : 45 (Celsius)\n"
    "HDD #1  Temp.       : 38\n"
    "HDD #2  Temp.       : 0\n"
    "\r\n\r\n";

// Transactions one at a time, as the real transports keep them.
class SerialTransport : public FakeFirmwareTransport {
public:
    using FakeFirmwareTransport::FakeFirmwareTransport;
    // Serializes transactions with a mutex, so overlapping report runs in the threaded test never
    // interleave their exchanges with the fake.
    int Transact(ZymIoRequest& request) override {
        std::lock_guard<std::mutex> lock(m_lock);
        return FakeFirmwareTransport::Transact(request);
    }

private:
    std::mutex m_lock;
};

class ReportFileTest : public ::testing::Test {
protected:
    // Each test gets a fresh directory named after the process id and the test name, so parallel
    // test processes and leftover files cannot collide. The prefix ends in a slash because the
    // tests pass it straight to WriteReport, expecting the file name to follow.
    void SetUp() override {
        directory =
            fs::temp_directory_path() / ("zymreport-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        fs::create_directories(directory);
        prefix = directory.string() + "/";
        // The fake transport routes each command to firmware through the lambda, so tests can
        // change firmware fields after Attach. Every command sent is appended to sent.
        controller = std::make_shared<CBaseControllerInfo>();
        // What identification found is checked through the operations the tests call.
        (void)controller->Attach(std::make_unique<SerialTransport>(
            [this](uint8_t command, const Bytes& data) { return firmware(command, data); }, &sent));
        // Forgets the commands sent during identification, so tests see only what report building
        // asks.
        sent.clear();
    }
    void TearDown() override { fs::remove_all(directory); }

    // Reads the file back as raw bytes so CR characters survive for comparison.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path directory;
    std::string prefix;
    OlderFirmware firmware;
    std::vector<SentCommand> sent;
    std::shared_ptr<CBaseControllerInfo> controller;
};

// The first file for controller 0 is Ctlr00-00000.log, and its content is exactly the expected
// report after LF-to-CR-LF conversion.
TEST_F(ReportFileTest, OlderControllerReportLineByLine) {
    std::string path;
    ASSERT_EQ(0, WriteReport(*controller, prefix, 0, &path));
    EXPECT_EQ(prefix + "Ctlr00-00000.log", path);
    std::string stored = Read(path);
    EXPECT_EQ(ToStoredText(kOlderReport), stored);
    // The separators are stored CR CR LF twice; every other line ends in CR LF.
    EXPECT_NE(std::string::npos, stored.find("\r\r\n\r\r\nRaid Set Information \r\n"));
    // Walks every LF in the stored file and requires a CR just before it, which also rules out an
    // LF as the first byte.
    for (size_t at = stored.find('\n'); at != std::string::npos; at = stored.find('\n', at + 1)) {
        ASSERT_GT(at, 0u);
        EXPECT_EQ('\r', stored[at - 1]);
    }
}

// The monitor section of families 1 and 2: the four named models print processor and
// controller temperatures and named voltages, the others every temperature as a drive's.
TEST_F(ReportFileTest, FamilyOneAndTwoMonitorByModel) {
    // With family 1 set, models 4421 and 4480 (the lowercase row shows the match ignores case)
    // print CPU and controller temperatures and named voltages, then the remaining temperature as
    // a drive's. Model 4400 prints all three temperatures as drives. Each row also varies the
    // battery text.
    struct Case {
        const char* model;
        uint8_t battery;
        const char* lines;
    };
    const Case cases[] = {
        {"ZYM-4421", 100,
         "Fan#1 Speed (RPM)   : 3000\n"
         "Fan#2 Speed (RPM)   : N.A.\n"
         "Battery Status      : 100%\n"
         "CPU Temperature     : 45 (Celsius)\n"
         "Ctrl Temperature    : 38 (Celsius)\n"
         "Power +12V          : 12.096\n"
         "Power +5V           : 4.980\n"
         "HDD #1  Temp.       : 0\n"},
        {"zym-4480", 0xFE,
         "Fan#1 Speed (RPM)   : 3000\n"
         "Fan#2 Speed (RPM)   : N.A.\n"
         "Battery Status      : Failed\n"
         "CPU Temperature     : 45 (Celsius)\n"
         "Ctrl Temperature    : 38 (Celsius)\n"
         "Power +12V          : 12.096\n"
         "Power +5V           : 4.980\n"
         "HDD #1  Temp.       : 0\n"},
        {"ZYM-4400", 0xFF,
         "Fan#1 Speed (RPM)   : 3000\n"
         "Fan#2 Speed (RPM)   : N.A.\n"
         "Battery Status      : Not Installed\n"
         "HDD #1  Temp.       : 45\n"
         "HDD #2  Temp.       : 38\n"
         "HDD #3  Temp.       : 0\n"},
    };
    for (const Case& c : cases) {
        // The family byte is set on the shared fake before each build, and the next query returns
        // the changed reply.
        firmware.sysInfo[zym::kSysInfoFamily] = 1;
        firmware.inquiryModel = c.model;
        firmware.battery = c.battery;
        std::string text = BuildReport(*controller);
        std::string heading =
            "The Hardware Monitor Information\n===========================================\n";
        // BuildReport returns unstored text, so the section is searched with bare LF. Its
        // separator must follow directly, so a missing or extra line fails the row.
        EXPECT_NE(std::string::npos, text.find(heading + c.lines + "\r\n\r\n")) << c.model << "\n" << text;
    }
}

// The monitor section is left out, but its separator stays. The last drive line is followed by
// three separators, the two after the drives plus the monitor's own, giving six CR LF pairs.
TEST_F(ReportFileTest, LegacySubsystemWithoutItsMonitorLeavesTheSectionEmpty) {
    // A ZYM-7310 whose channel count is not 5 cannot be asked for its own record.
    firmware.inquiryModel = "ZYM-7310";
    std::string text = BuildReport(*controller);
    EXPECT_EQ(std::string::npos, text.find("The Hardware Monitor Information"));
    EXPECT_NE(std::string::npos,
              text.find("Calibration Retries          : N.A.(N.A.)\n\r\n\r\n\r\n\r\n\r\n\r\n"));
}

// A failing raid set query leaves out both the raid set and the volume set sections, but keeps
// their separators. The system section is therefore followed by three separators before the
// drives.
TEST_F(ReportFileTest, FailedListQueryLeavesItsSectionOutButKeepsTheSeparator) {
    firmware.failRaidSets = true;
    std::string text = BuildReport(*controller);
    EXPECT_EQ(std::string::npos, text.find("Raid Set Information"));
    EXPECT_EQ(std::string::npos, text.find("Volume Set Information"));
    EXPECT_NE(std::string::npos,
              text.find("Current IP Address : 192.168.1.100\n\r\n\r\n\r\n\r\n\r\n\r\nDrives"));
}

// Existing files are skipped and left untouched: with 00000 and 00001 present, the report goes to
// 00002. The counter is per controller number, so controller 12 starts again at 00000.
TEST_F(ReportFileTest, CounterTakesTheFirstFreeName) {
    std::ofstream(prefix + "Ctlr00-00000.log") << "old";
    std::ofstream(prefix + "Ctlr00-00001.log") << "old";
    std::string path;
    ASSERT_EQ(0, WriteReport(*controller, prefix, 0, &path));
    EXPECT_EQ(prefix + "Ctlr00-00002.log", path);
    EXPECT_EQ("old", Read(prefix + "Ctlr00-00000.log"));
    ASSERT_EQ(0, WriteReport(*controller, prefix, 12, &path));
    EXPECT_EQ(prefix + "Ctlr12-00000.log", path);
}

// Six concurrent runs for the same controller must each end up with a different file holding the
// full report, so choosing a free name must not let two runs share a file.
TEST_F(ReportFileTest, OverlappingRunsWriteSeparateFiles) {
    constexpr int kRuns = 6;
    std::vector<std::string> paths(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.emplace_back([&, i] { WriteReport(*controller, prefix, 3, &paths[i]); });
    }
    for (std::thread& run : runs) {
        run.join();
    }
    EXPECT_EQ(static_cast<size_t>(kRuns), std::set<std::string>(paths.begin(), paths.end()).size());
    for (const std::string& path : paths) {
        EXPECT_EQ(ToStoredText(kOlderReport), Read(path)) << path;
    }
}

// A missing directory returns kCannotCreate with no command sent, so the file is created before
// any firmware query.
TEST_F(ReportFileTest, UncreatableFileIsResultSevenWithoutQueries) {
    EXPECT_EQ(kCannotCreate, WriteReport(*controller, prefix + "missing/", 0));
    EXPECT_TRUE(sent.empty());
}

}  // namespace
