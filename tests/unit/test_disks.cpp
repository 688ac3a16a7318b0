// Disks, enclosures, sensors and the hardware monitor over an in-process firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ByteOrder.h"
#include "CBaseControllerInfo.h"
#include "FakeFirmware.h"

namespace {

using namespace zymresult;
using Bytes = std::vector<uint8_t>;

// Stores value in the host's byte order, with no bounds check, so offset + 4 must lie inside
// bytes. The records it fills are read back with ReadLe32, so the tests assume a little-endian
// host.
void Put32(Bytes& bytes, size_t offset, uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

// Reads a name field of at most 48 bytes and stops at the first zero, so a full 48-byte name with
// no terminator still comes back whole. 48 is the width of each name entry the fake firmware
// builds.
std::string Name(const uint8_t* at) {
    return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), 48));
}

// Each test sets firmware, calls Attach, then calls controller operations and inspects sent. The
// transport lambda captures this, so it reads firmware and sysInfo when each command arrives, not
// when Attach runs.
class DiskTest : public ::testing::Test {
protected:
    // Attaches a controller whose system information has the generation, enclosure count
    // and channel count given; every other command goes to `firmware`.
    void Attach(int generation, int enclosures = 0, int channels = 0) {
        // Rebuilt from zeros on every call, so a second Attach in one test starts from a clean
        // record. The 256 bytes match the buffer GetSystemInfo fills below.
        sysInfo.assign(256, 0);
        std::memcpy(sysInfo.data() + zym::kSysInfoFirmware, "V1.70", 5);
        Put32(sysInfo, zym::kSysInfoEventQueue, 256);
        sysInfo[zym::kSysInfoGeneration] = static_cast<uint8_t>(generation);
        sysInfo[zym::kSysInfoEnclosures] = static_cast<uint8_t>(enclosures);
        sysInfo[zym::kSysInfoChannels] = static_cast<uint8_t>(channels);
        // Every Attach makes a new controller, which drops the previous one and whatever it had
        // taken in about generation and counts.
        controller = std::make_shared<CBaseControllerInfo>();
        // What identification found is checked through the operations the tests call.
        (void)controller->Attach(std::make_unique<FakeFirmwareTransport>(
            [this](uint8_t command, const Bytes& data) {
                // Inquiry and system information are answered here, so they never reach the test's
                // firmware. The inquiry reply is 64 bytes with the model text at offset 20.
                if (command == zym::kCmdInquiry) {
                    Bytes inquiry(64, 0);
                    std::memcpy(inquiry.data() + 20, "ZYM-4400", 8);
                    return FirmwareAnswer::Payload(inquiry);
                }
                if (command == zym::kCmdSystemInfo) {
                    return FirmwareAnswer::Payload(sysInfo);
                }
                // With no firmware set, every other command gets status 'E'.
                return firmware ? firmware(command, data) : FirmwareAnswer::Status('E');
            },
            &sent));
        // Reading the system information here makes the controller take in the generation and
        // counts before the test runs. Clearing sent afterwards leaves Count and sent.back() with
        // only the test's own commands.
        uint8_t record[256] = {};
        ASSERT_EQ(kOk, controller->GetSystemInfo(record));
        sent.clear();
    }

    // Counts the commands with this code sent since the last Attach; for example, the older list
    // walk below sends 4 disk-info commands.
    size_t Count(uint8_t command) const {
        size_t count = 0;
        for (const SentCommand& c : sent) {
            count += c.command == command;
        }
        return count;
    }

    Bytes sysInfo;
    // Answers every command other than inquiry and system information. It may be reassigned after
    // Attach, and the next command then sees the new answerer.
    std::function<FirmwareAnswer(uint8_t, const Bytes&)> firmware;
    // Filled by the fake transport through the pointer passed at Attach, one entry per command
    // with its code and data bytes.
    std::vector<SentCommand> sent;
    std::shared_ptr<CBaseControllerInfo> controller;
};

// A disk record with the present byte set and a model text.
Bytes Disk(const char* model) {
    // The record stays zero outside the flag byte and the model, so the model needs no terminator
    // as long as it is shorter than kDiskSize. An all-zero record of the same size is what the
    // tests use for an empty slot.
    Bytes disk(zym::kDiskSize, 0);
    disk[zym::kDiskDeviceFlags] = 1;
    std::memcpy(disk.data(), model, std::strlen(model));
    return disk;
}

// Generation 1 refuses every enclosure call, and generation 3 refuses the index-based disk call
// and GetHardwareMonitor, all with kNotAvailable. The second Attach clears sent, so the final
// check covers only the generation-3 calls.
TEST_F(DiskTest, GenerationMismatchIsNotAvailable) {
    Bytes record(zym::kSensorRecordSize);
    Attach(1);
    EXPECT_EQ(kNotAvailable, controller->GetEnclosureInfo(0, record.data()));
    EXPECT_EQ(kNotAvailable, controller->GetEnclosureSensors(0, record.data()));
    EXPECT_EQ(kNotAvailable, controller->GetEnclosureSection(0, 0, record.data(), 4096));
    Attach(3, 1);
    EXPECT_EQ(kNotAvailable, controller->GetDiskByIndex(0, record.data()));
    EXPECT_EQ(kNotAvailable, controller->GetHardwareMonitor(1, record.data()));
    EXPECT_TRUE(sent.empty());
}

// Each refusal here is kInvalidArgument and comes before any command is sent: enclosure 3 of 2,
// section 6, null buffers, and monitor types 0 and 8 on generation 1.
TEST_F(DiskTest, OutOfRangeArgumentsAreRefusedWithoutTraffic) {
    Bytes record(zym::kSensorRecordSize);
    Attach(3, 2);
    EXPECT_EQ(kInvalidArgument, controller->GetEnclosureInfo(3, record.data()));
    EXPECT_EQ(kInvalidArgument, controller->GetEnclosureSection(0, 6, record.data(), 4096));
    EXPECT_EQ(kInvalidArgument, controller->GetEnclosureSection(0, 1, nullptr, 4096));
    EXPECT_EQ(kInvalidArgument, controller->GetEnclosureSensors(0, nullptr));
    Attach(1, 0, 4);
    EXPECT_EQ(kInvalidArgument, controller->GetHardwareMonitor(0, record.data()));
    EXPECT_EQ(kInvalidArgument, controller->GetHardwareMonitor(8, record.data()));
    EXPECT_EQ(kInvalidArgument, controller->GetLegacyHardwareMonitor(record.data()));  // 4 channels, not 5
    EXPECT_TRUE(sent.empty());
    // Type 7 is accepted. It is called after the no-traffic check and yields a record whose value
    // count is 0.
    EXPECT_EQ(kOk, controller->GetHardwareMonitor(7, record.data()));
    EXPECT_EQ(0, ReadLe16(record.data()));
}

// The fake answers with a present disk only when the first request byte is 1. The sent bytes show
// the slot goes first and the enclosure second, so GetDiskInfo(1, 2) sends {2, 1}, gets an
// all-zero record and returns kNoSuchObject.
TEST_F(DiskTest, DiskInfoAddressesBySlotAndEnclosureAndReportsEmptySlots) {
    firmware = [](uint8_t command, const Bytes& data) {
        if (command != zym::kCmdDiskInfo) {
            return FirmwareAnswer::Status('E');
        }
        return FirmwareAnswer::Payload(data[0] == 1 ? Disk("ST4000") : Bytes(zym::kDiskSize, 0));
    };
    Attach(3, 2);
    // Filled with 0xAA so the later comparison proves that the empty slot's zero record was copied
    // over every byte.
    Bytes record(zym::kDiskSize, 0xAA);
    EXPECT_EQ(kOk, controller->GetDiskInfo(1, 1, record.data()));
    EXPECT_EQ("ST4000", Name(record.data()));
    EXPECT_EQ((Bytes{1, 1}), sent.back().data);
    EXPECT_EQ(kNoSuchObject, controller->GetDiskInfo(1, 2, record.data()));
    EXPECT_EQ(Bytes(zym::kDiskSize, 0), record);

    // Older hardware sends no enclosure.
    Attach(1, 0, 4);
    // On generation 1 only the disk index is sent, followed by a zero enclosure byte.
    EXPECT_EQ(kOk, controller->GetDiskByIndex(1, record.data()));
    EXPECT_EQ((Bytes{1, 0}), sent.back().data);
}

TEST_F(DiskTest, DiskListWalksSlotEnclosuresOnlyAndKeepsEmptySlots) {
    // Enclosure 0 has no disk slots (type 0), enclosure 1 is type 2 with 8 slots of which
    // slots 2 and 5 hold disks, enclosure 2 (type 1) fails to answer slot 0.
    firmware = [](uint8_t command, const Bytes& data) {
        if (command == zym::kCmdEnclosure) {
            Bytes info(64, 0);
            // Enclosure 0 has type 0, enclosure 1 has type 2 and enclosure 2 has type 1. Enclosure
            // 0 is skipped, so only enclosures 1 and 2 are walked.
            info[zym::kEnclosureType] = data[0] == 0 ? 0 : (data[0] == 1 ? 2 : 1);
            // Enclosure 2 reports 2 slots and the others 8. Enclosure 0's 8 slots are never asked
            // for because that enclosure is skipped.
            info[zym::kEnclosureSlots] = data[0] == 2 ? 2 : 8;
            return FirmwareAnswer::Payload(info);
        }
        if (command == zym::kCmdDiskInfo) {
            // Slot 0 of enclosure 2 fails with 'N'. On generation 3 the walk leaves that slot out
            // and goes on to slot 1.
            if (data[1] == 2 && data[0] == 0) {
                return FirmwareAnswer::Status('N');
            }
            bool present = data[1] == 1 && (data[0] == 2 || data[0] == 5);
            return FirmwareAnswer::Payload(present ? Disk("HUS728") : Bytes(zym::kDiskSize, 0));
        }
        return FirmwareAnswer::Status('E');
    };
    Attach(3, 3);
    Bytes list(zym::kDiskListSize);
    ASSERT_EQ(kOk, controller->GetDiskList(list.data(), list.size()));
    // The 8 entries of enclosure 1 plus slot 1 of enclosure 2 make 9.
    ASSERT_EQ(9u, ReadLe32(list.data()));
    for (size_t i = 0; i < 8; ++i) {
        // Each entry is the enclosure byte, the slot byte, then the disk record from offset 2.
        // Empty slots are listed too, with the present flag 0.
        const uint8_t* entry = list.data() + 4 + i * zym::kDiskEntrySize;
        EXPECT_EQ(1, entry[0]);
        EXPECT_EQ(i, entry[1]);
        EXPECT_EQ(i == 2 || i == 5 ? 1 : 0, entry[2 + zym::kDiskDeviceFlags]) << i;
    }
    const uint8_t* last = list.data() + 4 + 8 * zym::kDiskEntrySize;
    EXPECT_EQ(2, last[0]);
    EXPECT_EQ(1, last[1]);

    // A list too small for the entries says so and keeps what fitted.
    EXPECT_EQ(kReplyTooLarge, controller->GetDiskList(list.data(), 4 + 3 * zym::kDiskEntrySize));
    EXPECT_EQ(3u, ReadLe32(list.data()));
}

// Generation 1 walks disk indices up to the channel count. Indices 0 and 2 hold disks, 1 is empty
// and 3 answers 'N'. With 8 channels the walk sends 4 commands, stops at index 3, returns its
// status 'N' unchanged and keeps the 3 entries before it, the empty one included. With 3 channels
// it never reaches the failure and returns kOk.
TEST_F(DiskTest, OlderDiskListStopsAtTheFirstFailure) {
    firmware = [](uint8_t command, const Bytes& data) {
        if (command == zym::kCmdDiskInfo && data[0] < 3) {
            return FirmwareAnswer::Payload(data[0] == 1 ? Bytes(zym::kDiskSize, 0) : Disk("WD"));
        }
        return FirmwareAnswer::Status('N');
    };
    Attach(1, 0, 8);
    Bytes list(zym::kDiskListSize);
    EXPECT_EQ('N', controller->GetDiskList(list.data(), list.size()));
    EXPECT_EQ(3u, ReadLe32(list.data()));
    EXPECT_EQ(4u, Count(zym::kCmdDiskInfo));

    Attach(1, 0, 3);
    EXPECT_EQ(kOk, controller->GetDiskList(list.data(), list.size()));
    EXPECT_EQ(3u, ReadLe32(list.data()));
}

// Older monitor reply: F = 2, V = 2, T = 1, P = 2, then trailing bytes.
Bytes OlderMonitor(Bytes trailing, uint8_t temperature = 41) {
    // Bytes 0-3 are the counts. The two fans follow as little-endian 16-bit words at 4 (0x0E10,
    // 0xFFFF), then the voltage pairs at 8-15 (0x2EE0 = 12000, 0x2F10 = 12048, 0x1388 = 5000,
    // 0x1392 = 5010), the temperature at 16, the supply byte 0x02 at 17, a zero at 18, and any
    // trailing bytes from 19.
    Bytes reply = {2,    2,    1,    2,    0x10, 0x0E, 0xFF,        0xFF, 0xE0, 0x2E,
                   0x10, 0x2F, 0x88, 0x13, 0x92, 0x13, temperature, 0x02, 0x00};
    reply.insert(reply.end(), trailing.begin(), trailing.end());
    return reply;
}

TEST_F(DiskTest, OlderHardwareMonitorValuesByType) {
    struct Case {
        const char* what;
        Bytes reply;
        int type;
        std::vector<uint16_t> values;
    };
    // A lone trailing byte is the status for type 5. A trailing 0x55 0xAA opens a battery entry
    // instead, and its fourth byte (80) is the battery value. A wrong or cut-off marker gives no
    // values rather than a failure.
    const Case cases[] = {
        {"fans", OlderMonitor({}), 1, {0x0E10, 0xFFFF}},
        {"voltage pairs from byte 8", OlderMonitor({}), 2, {12000, 12048, 5000, 5010}},
        {"temperature at 16", OlderMonitor({}), 3, {41}},
        {"temperature without reading", OlderMonitor({}, 0x85), 3, {0}},
        {"supply bits at 17", OlderMonitor({}), 4, {0, 2}},
        {"status byte", OlderMonitor({7}), 5, {7}},
        {"status byte absent", OlderMonitor({}), 5, {}},
        {"battery marker is no status", OlderMonitor({0x55, 0xAA, 0x01, 80}), 5, {}},
        {"battery", OlderMonitor({0x55, 0xAA, 0x01, 80}), 6, {80}},
        {"battery without marker", OlderMonitor({0x55, 0xAB, 0x01, 80}), 6, {}},
        {"battery marker cut short", OlderMonitor({0x55, 0xAA, 0x01}), 6, {}},
    };
    for (const Case& c : cases) {
        // Captures c by reference, which stays valid while this loop iteration runs.
        firmware = [&c](uint8_t, const Bytes&) { return FirmwareAnswer::Payload(c.reply); };
        Attach(1, 0, 4);
        // The 0xEE fill shows that only the counted values are read; the record is a 16-bit count
        // at 0, then 16-bit values from 2.
        Bytes record(zym::kHardwareMonitorSize, 0xEE);
        ASSERT_EQ(kOk, controller->GetHardwareMonitor(c.type, record.data())) << c.what;
        std::vector<uint16_t> values;
        for (int i = 0; i < ReadLe16(record.data()); ++i) {
            values.push_back(ReadLe16(record.data() + 2 + 2 * i));
        }
        EXPECT_EQ(c.values, values) << c.what;
        // Every monitor type is fetched with the same enclosure command and no data bytes.
        EXPECT_EQ(zym::kCmdEnclosure, sent.back().command);
        EXPECT_TRUE(sent.back().data.empty());
    }
}

TEST_F(DiskTest, OlderMonitorReplyShorterThanItsCountsIsShort) {
    // The counts call for two fans in bytes 4-7, but only 6 bytes arrive, so the call reports
    // kShortReply instead of reading past the reply.
    firmware = [](uint8_t, const Bytes&) { return FirmwareAnswer::Payload({2, 2, 1, 2, 0x10, 0x0E}); };
    Attach(1, 0, 4);
    Bytes record(zym::kHardwareMonitorSize);
    EXPECT_EQ(kShortReply, controller->GetHardwareMonitor(1, record.data()));
}

TEST_F(DiskTest, LegacyMonitorCopiesTheWholeReply) {
    Bytes reply(24, 0);
    reply[4] = 0x10;
    reply[22] = 38;
    reply[23] = 31;
    firmware = [&reply](uint8_t, const Bytes&) { return FirmwareAnswer::Payload(reply); };
    // Five channels select the legacy monitor. The 24-byte reply is copied unchanged, and the byte
    // after it, preset to 0xEE, comes back 0.
    Attach(1, 0, 5);
    Bytes record(zym::kLegacyMonitorSize, 0xEE);
    ASSERT_EQ(kOk, controller->GetLegacyHardwareMonitor(record.data()));
    EXPECT_EQ(reply, Bytes(record.begin(), record.begin() + 24));
    EXPECT_EQ(0, record[24]);
}

// Generation-3 firmware for one enclosure: two slots, one voltage, two fans, one
// temperature; the backup answer is the test's.
struct SensorFirmware {
    // Copied into firmware when assigned, so changing a field afterwards takes effect only after
    // assigning it again, as the backup test does.
    Bytes backup;
    bool backupAvailable = true;
    uint8_t backupStatus = 'H';  // 72: not available on this hardware

    // Anything other than an enclosure command with at least an enclosure byte and a sub-command
    // byte is refused with 'E'. data[1] chooses the answer, and for names data[2] chooses the
    // section.
    FirmwareAnswer operator()(uint8_t command, const Bytes& data) const {
        if (command != zym::kCmdEnclosure || data.size() < 2) {
            return FirmwareAnswer::Status('E');
        }
        switch (data[1]) {
            case zym::kEnclosureSubInfo: {
                Bytes info(64, 0);
                info[zym::kEnclosureType] = 1;
                return FirmwareAnswer::Payload(info);
            }
            case zym::kEnclosureSubSection: {
                // One list per section 0-5: slots, voltages, fans, none, temperatures, none.
                // data[2] must be below 6 to index it.
                static const std::vector<std::vector<std::string>> names = {
                    {"Slot 01", "Slot 02"}, {"12V"}, {"Fan 1", "Fan 2"}, {}, {"Backplane"}, {}};
                Bytes reply;
                for (const std::string& name : names[data[2]]) {
                    // Each name is a zero-padded 48-byte entry, so section 2 answers with 96
                    // bytes.
                    Bytes entry(48, 0);
                    std::memcpy(entry.data(), name.data(), name.size());
                    reply.insert(reply.end(), entry.begin(), entry.end());
                }
                return FirmwareAnswer::Payload(reply);
            }
            case zym::kEnclosureSubValues: {
                // Bytes 30-34 hold 2, 1, 2, 0, 1, the counts of sections 0-4. The eight 32-bit
                // words that follow are: the voltage's value and second value, the two fan values,
                // the two fan second values, then the temperature's value and second value.
                Bytes reply(36, 0);
                reply[30] = 2;
                reply[31] = 1;
                reply[32] = 2;
                reply[34] = 1;
                for (uint32_t v : {12100u, 1u, 3000u, 3100u, 2u, 3u, 35u, 4u}) {
                    reply.resize(reply.size() + 4);
                    std::memcpy(reply.data() + reply.size() - 4, &v, 4);
                }
                return FirmwareAnswer::Payload(reply);
            }
            case zym::kEnclosureSubBackup:
                // With backupAvailable false, backupStatus stands for a missing module ('H') or,
                // when changed, any other refusal.
                return backupAvailable ? FirmwareAnswer::Payload(backup)
                                       : FirmwareAnswer::Status(backupStatus);
            default:
                return FirmwareAnswer::Status('E');
        }
    }
};

TEST_F(DiskTest, EnclosureSensorsPlaceNamesAndValuesBySection) {
    SensorFirmware sensors;
    sensors.backup = {80, 0};
    firmware = sensors;
    Attach(3, 1);
    Bytes record(zym::kSensorRecordSize, 0xEE);
    ASSERT_EQ(kOk, controller->GetEnclosureSensors(0, record.data()));
    EXPECT_EQ(2, record[zym::kSensorSlotCount]);
    EXPECT_EQ("Slot 02", Name(record.data() + zym::kSensorSlotNames + 48));

    // SensorSection(n) is where section n starts: its count byte, then names at
    // kSensorNamesOffset, first values at kSensorValuesOffset and second values at
    // kSensorSecondOffset, with 48 bytes per name and 4 per value.
    size_t volts = zym::SensorSection(1);
    EXPECT_EQ(1, record[volts]);
    EXPECT_EQ("12V", Name(record.data() + volts + zym::kSensorNamesOffset));
    EXPECT_EQ(12100u, ReadLe32(record.data() + volts + zym::kSensorValuesOffset));
    EXPECT_EQ(1u, ReadLe32(record.data() + volts + zym::kSensorSecondOffset));

    size_t fans = zym::SensorSection(2);
    EXPECT_EQ(2, record[fans]);
    EXPECT_EQ("Fan 2", Name(record.data() + fans + zym::kSensorNamesOffset + 48));
    EXPECT_EQ(3100u, ReadLe32(record.data() + fans + zym::kSensorValuesOffset + 4));
    EXPECT_EQ(3u, ReadLe32(record.data() + fans + zym::kSensorSecondOffset + 4));

    // Section 3 has no names and keeps a count of 0.
    EXPECT_EQ(0, record[zym::SensorSection(3)]);
    size_t temperatures = zym::SensorSection(4);
    EXPECT_EQ(1, record[temperatures]);
    EXPECT_EQ(35u, ReadLe32(record.data() + temperatures + zym::kSensorValuesOffset));

    // A two-byte backup answer is the single battery entry.
    EXPECT_EQ(1, record[zym::kSensorBackupCount]);
    EXPECT_EQ("Battery Status", Name(record.data() + zym::kSensorBackupNames));
    EXPECT_EQ(80u, ReadLe32(record.data() + zym::kSensorBackupValues));
    // The record was preset to 0xEE, so a zero last byte shows that bytes the sections do not fill
    // come back cleared.
    EXPECT_EQ(0, record[zym::kSensorRecordSize - 1]);
}

// Section 2's two names take 96 bytes. With a 48-byte buffer the call is refused and leaves the
// buffer untouched; with 96 bytes it succeeds and reports length 96.
TEST_F(DiskTest, SectionLargerThanTheBufferIsRefused) {
    SensorFirmware sensors;
    firmware = sensors;
    Attach(3, 1);
    Bytes names(96, 0xEE);
    int length = 0;
    EXPECT_EQ(kReplyTooLarge, controller->GetEnclosureSection(0, 2, names.data(), 48, &length));
    EXPECT_EQ(Bytes(96, 0xEE), names);
    ASSERT_EQ(kOk, controller->GetEnclosureSection(0, 2, names.data(), 96, &length));
    EXPECT_EQ(96, length);
    EXPECT_EQ("Fan 2", Name(names.data() + 48));
    // The request is enclosure 0, the section sub-command and section 2.
    EXPECT_EQ((Bytes{0, 1, 2}), sent.back().data);
}

// Byte 20 picks the kind. Kind 1 names the entries for a SuperCap module and uses the capacitor
// estimate (byte 16, 95) as the last value; kind 0 names them for a battery module and uses the
// charge counts (byte 22, 17). The first four values are the module voltage (bytes 24-27), power
// cycles (0-3), power-on hours (4-7) and byte 28.
TEST_F(DiskTest, BackupModuleOfFiveEntriesByKind) {
    struct Case {
        uint8_t kind;
        const char* first;
        const char* last;
        uint32_t lastValue;
    };
    for (const Case& c : {Case{1, "Flash/SuperCap Module", "Module Capacitor Estimated", 95},
                          Case{0, "Flash/Battery Module", "Module Charge Counts", 17}}) {
        Bytes backup(32, 0);
        Put32(backup, 0, 120);   // power cycles
        Put32(backup, 4, 9000);  // power-on hours
        backup[16] = 95;         // capacitor estimate
        backup[20] = c.kind;
        backup[21] = 1;           // charging
        backup[22] = 17;          // charge counts
        Put32(backup, 24, 4950);  // module voltage
        backup[28] = 33;
        SensorFirmware sensors;
        sensors.backup = backup;
        firmware = sensors;
        Attach(3, 1);
        Bytes record(zym::kSensorRecordSize);
        ASSERT_EQ(kOk, controller->GetEnclosureSensors(1, record.data()));  // the controller itself
        ASSERT_EQ(5, record[zym::kSensorBackupCount]);
        EXPECT_EQ(c.first, Name(record.data() + zym::kSensorBackupNames));
        EXPECT_EQ(c.last, Name(record.data() + zym::kSensorBackupNames + 4 * 48));
        const uint8_t* values = record.data() + zym::kSensorBackupValues;
        EXPECT_EQ(4950u, ReadLe32(values));
        EXPECT_EQ(120u, ReadLe32(values + 4));
        EXPECT_EQ(9000u, ReadLe32(values + 8));
        EXPECT_EQ(33u, ReadLe32(values + 12));
        EXPECT_EQ(c.lastValue, ReadLe32(values + 16));
        EXPECT_EQ(1u, ReadLe32(record.data() + zym::kSensorBackupCharging));
        EXPECT_EQ(c.kind, record[zym::kSensorBackupKind]);
    }
}

// Status 'H' from the backup sub-command counts as no module: the call succeeds with backup count
// 0, and the other sections are still filled. Any other status, here 'N', fails the whole call
// with that status.
TEST_F(DiskTest, BackupModuleNotAvailableIsNoFailureButOtherFailuresAre) {
    SensorFirmware sensors;
    sensors.backupAvailable = false;
    firmware = sensors;
    Attach(3, 1);
    Bytes record(zym::kSensorRecordSize);
    ASSERT_EQ(kOk, controller->GetEnclosureSensors(0, record.data()));
    EXPECT_EQ(0, record[zym::kSensorBackupCount]);
    EXPECT_EQ(1, record[zym::SensorSection(1)]);

    sensors.backupStatus = 'N';
    // Reassigned because firmware holds its own copy of sensors.
    firmware = sensors;
    EXPECT_EQ('N', controller->GetEnclosureSensors(0, record.data()));
}

// The answer carries its data length at byte 6 and the data from byte 10. The request's bytes 0, 2
// and 8 reappear in the command at 29, 31 and 37, which fits the first 16 request bytes being
// placed from offset 29.
TEST_F(DiskTest, PassThroughPacketAndAnswers) {
    Bytes answer(10 + 20, 0);
    answer[6] = 20;
    answer[10] = 0x15;
    firmware = [&answer](uint8_t command, const Bytes&) {
        return command == zym::kCmdDiskPassThrough ? FirmwareAnswer::Payload(answer)
                                                   : FirmwareAnswer::Status('E');
    };
    Attach(3, 1);
    Bytes request(zym::kPassThroughRecordSize, 0);
    request[0] = 0x4D;
    request[2] = 0x55;
    request[8] = 20;
    request[zym::kPassThroughRequestLength] = 16;
    request[zym::kPassThroughDirection] = 1;
    ASSERT_EQ(kOk, controller->DiskPassThrough(0, 3, request.data()));
    const Bytes& data = sent.back().data;
    ASSERT_EQ(zym::kDiskCommandSize, data.size());
    // The command opens with 0x16 and the text "SmrT", followed by disk 3, request length 16, a
    // zero and the transfer size.
    EXPECT_EQ(0x16, data[0]);
    EXPECT_EQ("SmrT", std::string(data.begin() + 1, data.begin() + 5));
    EXPECT_EQ(3, data[5]);
    EXPECT_EQ(16, data[6]);
    EXPECT_EQ(0, data[7]);
    // Direction 1 makes the transfer size 512.
    EXPECT_EQ(512u, ReadLe32(data.data() + 9));
    EXPECT_EQ(0, data[13]);
    EXPECT_EQ(0x4D, data[29]);
    EXPECT_EQ(0x55, data[31]);
    EXPECT_EQ(20, data[37]);
    // The answer's 20 data bytes land at kPassThroughData, and their count lands at
    // kPassThroughDataLength.
    EXPECT_EQ(0x15, request[zym::kPassThroughData]);
    EXPECT_EQ(20u, ReadLe32(request.data() + zym::kPassThroughDataLength));

    // A refused request leaves the status and its detail in the record.
    answer = {0x02, 0, 0, 0, 0x34, 0x12};
    EXPECT_EQ(kRefused, controller->DiskPassThrough(0, 3, request.data()));
    EXPECT_EQ(2u, ReadLe32(request.data()));
    EXPECT_EQ(0x1234, ReadLe16(request.data() + 4));

    // No data: the transfer size is 0.
    request[zym::kPassThroughDirection] = 0;
    answer = Bytes(10, 0);
    EXPECT_EQ(kOk, controller->DiskPassThrough(0, 3, request.data()));
    EXPECT_EQ(0u, ReadLe32(sent.back().data.data() + 9));
}

}  // namespace
