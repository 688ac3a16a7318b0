// Enclosures (command 0x1B with data): the enclosure record, the values and backup-module
// replies, and the sensor record the library assembles from them.
#pragma once

#include <algorithm>

#include "RecordFields.h"

namespace zym {

// Sub-commands of the enclosure command (data byte 1; byte 0 is the enclosure).
constexpr uint8_t kEnclosureSubInfo = 0;
constexpr uint8_t kEnclosureSubSection = 1;  // data byte 2: section 0-5, its names
constexpr uint8_t kEnclosureSubValues = 2;
constexpr uint8_t kEnclosureSubBackup = 3;
// Sections: 0 the disk slots, then voltages, fans, power supplies, temperatures, currents.
constexpr int kEnclosureSections = 6;
// Section numbers serve two layouts: in the values reply, section s has its count at byte 30 + s.
// In the sensor record, only sections 1-5 get a SensorSection block, and the slots section uses
// the record's first bytes.
constexpr int kSensorSlotsSection = 0;
constexpr int kSensorVoltages = 1;
constexpr int kSensorFans = 2;
constexpr int kSensorPowerSupplies = 3;
constexpr int kSensorTemperatures = 4;
constexpr int kSensorCurrents = 5;

// Enclosure record, 64 bytes.
constexpr size_t kEnclosureSize = 64;
constexpr size_t kEnclosureVendor = 0;  // 8
constexpr size_t kEnclosureVendorSize = 8;
constexpr size_t kEnclosureProduct = 8;  // 16
constexpr size_t kEnclosureProductSize = 16;
constexpr size_t kEnclosureRevision = 24;  // 4
constexpr size_t kEnclosureRevisionSize = 4;
constexpr size_t kEnclosureType = 28;  // 1-3: holds disk slots; 0: nothing there
constexpr size_t kEnclosureSlots = 30;

class EnclosureView : public RecordView {
public:
    using RecordView::RecordView;
    std::string Vendor() const { return Text(kEnclosureVendor, kEnclosureVendorSize); }
    std::string Product() const { return Text(kEnclosureProduct, kEnclosureProductSize); }
    std::string Revision() const { return Text(kEnclosureRevision, kEnclosureRevisionSize); }
    uint8_t Type() const { return U8(kEnclosureType); }
    // Types 1, 2 and 3 hold disks; 0 and any value above 3 return false.
    bool HoldsDisks() const { return Type() >= 1 && Type() <= 3; }
    uint8_t Slots() const { return U8(kEnclosureSlots); }
};

class EnclosureWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void SetVendor(std::string_view text) { SetText(kEnclosureVendor, kEnclosureVendorSize, text); }
    void SetProduct(std::string_view text) { SetText(kEnclosureProduct, kEnclosureProductSize, text); }
    void SetRevision(std::string_view text) { SetText(kEnclosureRevision, kEnclosureRevisionSize, text); }
    void SetType(uint8_t type) { SetU8(kEnclosureType, type); }
    void SetSlots(uint8_t count) { SetU8(kEnclosureSlots, count); }
};

// Values reply: the entry count of each section at 30-35, then from 36, for sections 1-5
// in turn, the section's values and its second values, 4 bytes each.
constexpr size_t kEnclosureValueCounts = 30;
// Each section's block is count * 4 bytes of values followed by count * 4 bytes of second values,
// so finding a section means adding up the blocks of the sections before it. Example: with 3
// voltages and 2 fans, the voltages take 36-47, their second values 48-59, and the fan values
// start at 60.
constexpr size_t kEnclosureValues = 36;
constexpr size_t kEnclosureValueSize = 4;
// Six count bytes, one per section including the slots, fill 30-35, so the values begin right
// after them.
static_assert(kEnclosureValueCounts + kEnclosureSections == kEnclosureValues);

// Backup-module reply of a flash module; a battery alone answers 2 bytes, its status first.
constexpr size_t kBackupBatteryStatus = 0;
// A reply of this length is a battery's status. Offset 0 is also the start of PowerCycles in the
// 32-byte form, so the reply's length decides which reading applies.
constexpr size_t kBackupShortReply = 2;
constexpr size_t kBackupPowerCycles = 0;         // 4
constexpr size_t kBackupPowerOnHours = 4;        // 4
constexpr size_t kBackupCapacitorEstimate = 16;  // 2
constexpr size_t kBackupSuperCap = 20;           // non-zero: a super-capacitor, not a battery
constexpr size_t kBackupCharging = 21;
constexpr size_t kBackupChargeCounts = 22;  // 2
constexpr size_t kBackupVoltage = 24;       // 4, millivolts
constexpr size_t kBackupTemperature = 28;
constexpr size_t kBackupReplySize = 32;

// Reads either reply form; in a 2-byte battery reply, only BatteryStatus lies inside the reply.
class BackupView : public RecordView {
public:
    using RecordView::RecordView;
    uint8_t BatteryStatus() const { return U8(kBackupBatteryStatus); }
    uint32_t PowerCycles() const { return Le32(kBackupPowerCycles); }
    uint32_t PowerOnHours() const { return Le32(kBackupPowerOnHours); }
    uint16_t CapacitorEstimate() const { return Le16(kBackupCapacitorEstimate); }
    uint8_t SuperCap() const { return U8(kBackupSuperCap); }
    uint8_t Charging() const { return U8(kBackupCharging); }
    uint16_t ChargeCounts() const { return Le16(kBackupChargeCounts); }
    uint32_t Voltage() const { return Le32(kBackupVoltage); }
    uint8_t Temperature() const { return U8(kBackupTemperature); }
};

class BackupWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void SetPowerCycles(uint32_t count) { SetLe32(kBackupPowerCycles, count); }
    void SetPowerOnHours(uint32_t hours) { SetLe32(kBackupPowerOnHours, hours); }
    void SetCapacitorEstimate(uint16_t value) { SetLe16(kBackupCapacitorEstimate, value); }
    // Stores exactly 1 or 0, while kBackupSuperCap counts any non-zero byte as a super-capacitor.
    void SetSuperCap(bool on) { SetU8(kBackupSuperCap, on ? 1 : 0); }
    void SetCharging(bool on) { SetU8(kBackupCharging, on ? 1 : 0); }
    void SetChargeCounts(uint16_t count) { SetLe16(kBackupChargeCounts, count); }
    void SetVoltage(uint32_t millivolts) { SetLe32(kBackupVoltage, millivolts); }
    void SetTemperature(uint8_t celsius) { SetU8(kBackupTemperature, celsius); }
};

// Enclosure sensor record, filled by GetEnclosureSensors: the slot names, sections 1-5
// (count, 48-byte names, values and second values) one every 7169 bytes, and the backup
// module's entries.
constexpr size_t kSensorRecordSize = 50183;
constexpr size_t kSensorNameSize = 48;
constexpr size_t kSensorSlotCount = 0;
constexpr size_t kSensorSlotNames = 1;
// The base equals the stride, so the slot count and slot names get the record's first stride and
// section 1 starts right after it.
constexpr size_t kSensorSectionBase = 7169;
constexpr size_t kSensorSectionStride = 7169;
constexpr size_t kSensorNamesOffset = 1;
// A section block is a count byte, then 128 names of 48 bytes (1 + 6144 = 6145), 128 values of 4
// bytes (6145 + 512 = 6657) and 128 second values (6657 + 512 = 7169). Together they fill exactly
// one stride.
constexpr size_t kSensorValuesOffset = 6145;
constexpr size_t kSensorSecondOffset = 6657;
constexpr size_t kSensorValueSize = 4;
constexpr size_t kSensorMaxEntries = 128;
constexpr size_t kSensorMaxSlots = 149;
constexpr size_t kSensorBackupCount = 43014;
// The backup area has the same shape as a section: a count byte at 43014, a 6144-byte name area
// from 43015, then 512 bytes of values from 49159, then the charging word at 49671.
constexpr size_t kSensorBackupNames = 43015;
constexpr size_t kSensorBackupValues = 49159;
constexpr size_t kSensorBackupCharging = 49671;  // 4
constexpr size_t kSensorBackupKind = 49687;
constexpr size_t kSensorBackupEntries = 5;
// Takes sections 1-5 only; with section 0, the unsigned product wraps. Example: SensorSection(4) =
// 7169 + 3 * 7169 = 28676.
constexpr size_t SensorSection(int section) {
    return kSensorSectionBase + static_cast<size_t>(section - 1) * kSensorSectionStride;
}
static_assert(kSensorNamesOffset + kSensorMaxEntries * kSensorNameSize == kSensorValuesOffset);
// 149 slot names end at 1 + 149 * 48 = 7153, inside the 7169 bytes before section 1.
static_assert(kSensorSlotNames + kSensorMaxSlots * kSensorNameSize <= kSensorSectionBase);
// The backup area follows section 5 directly: SensorSection(6) = 6 * 7169 = 43014.
static_assert(SensorSection(kSensorCurrents + 1) == kSensorBackupCount);

class SensorRecordView : public RecordView {
public:
    using RecordView::RecordView;
    std::string SlotName(size_t i) const { return Name(kSensorSlotNames, i); }
    // Entries of section 1-5, at most kSensorMaxEntries.
    size_t Entries(int section) const {
        // The stored byte can exceed the 128 entries a block has room for, so it is clamped. A
        // count of 200 reads as 128, which keeps name and value indexes inside the section.
        return std::min<size_t>(U8(SensorSection(section)), kSensorMaxEntries);
    }
    std::string EntryName(int section, size_t i) const {
        return Name(SensorSection(section) + kSensorNamesOffset, i);
    }
    // Reads the first values only. i is not checked, so callers keep it below Entries(section).
    uint32_t Value(int section, size_t i) const {
        return Le32(SensorSection(section) + kSensorValuesOffset + kSensorValueSize * i);
    }
    uint8_t BackupCount() const { return U8(kSensorBackupCount); }
    std::string BackupName(size_t i) const { return Name(kSensorBackupNames, i); }
    uint32_t BackupValue(size_t i) const { return Le32(kSensorBackupValues + kSensorValueSize * i); }
    // The field is 4 bytes wide, and any non-zero word reads as charging.
    bool BackupCharging() const { return Le32(kSensorBackupCharging) != 0; }
    uint8_t BackupKind() const { return U8(kSensorBackupKind); }

private:
    // Name i of a table of 48-byte names starting at namesAt; for example, slot name 2 starts at 1
    // + 2 * 48 = 97.
    std::string Name(size_t namesAt, size_t i) const {
        return Text(namesAt + i * kSensorNameSize, kSensorNameSize);
    }
};

class SensorRecordWriter : public RecordWriter {
public:
    using RecordWriter::RecordWriter;
    void SetSlotCount(uint8_t count) { SetU8(kSensorSlotCount, count); }
    // A pointer into the record, where the caller writes 48-byte slot names in place, up to
    // kSensorMaxSlots of them.
    uint8_t* SlotNames() const { return Field(kSensorSlotNames); }
    // The count byte is stored as given; SensorRecordView clamps it to kSensorMaxEntries when it
    // reads it.
    void SetEntries(int section, uint8_t count) { SetU8(SensorSection(section), count); }
    uint8_t* EntryNames(int section) const { return Field(SensorSection(section) + kSensorNamesOffset); }
    void SetValue(int section, size_t i, uint32_t value) {
        SetLe32(SensorSection(section) + kSensorValuesOffset + kSensorValueSize * i, value);
    }
    void SetSecondValue(int section, size_t i, uint32_t value) {
        SetLe32(SensorSection(section) + kSensorSecondOffset + kSensorValueSize * i, value);
    }
    void SetBackupCount(uint8_t count) { SetU8(kSensorBackupCount, count); }
    // A name keeps room for its terminating zero.
    void SetBackupName(size_t i, std::string_view name) {
        // substr keeps at most 47 bytes: a 60-character name is cut to its first 47, and a shorter
        // one is passed whole.
        SetText(kSensorBackupNames + i * kSensorNameSize, kSensorNameSize,
                name.substr(0, kSensorNameSize - 1));
    }
    void SetBackupValue(size_t i, uint32_t value) {
        SetLe32(kSensorBackupValues + kSensorValueSize * i, value);
    }
    void SetBackupCharging(uint32_t value) { SetLe32(kSensorBackupCharging, value); }
    void SetBackupKind(uint8_t kind) { SetU8(kSensorBackupKind, kind); }
};

}  // namespace zym
