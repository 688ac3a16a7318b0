// Disks, enclosures, sensors and the hardware monitor.
#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "CZymlib.h"

using namespace zymresult;

namespace {
constexpr int kReplyCapacity = 4096;
constexpr size_t kDiskCommandReply = 2048;
}  // namespace

int CZymlib::GetEnclosureInfo(int enclosure, uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    // Enclosure queries are served only when the generation byte is 3.
    if (SysInfoByte(zym::kSysInfoGeneration) != 3) {
        return kNotAvailable;
    }
    if (enclosure < 0 || enclosure > SysInfoByte(zym::kSysInfoEnclosures)) {
        return kInvalidArgument;
    }
    uint8_t data[2] = {static_cast<uint8_t>(enclosure), zym::kEnclosureSubInfo};
    uint8_t reply[kReplyCapacity] = {};
    int length = 0;
    // record is zeroed before the command, so any failure leaves it all zeros.
    std::memset(record, 0, zym::kEnclosureSize);
    int result = SendCommand(zym::kCmdEnclosure, data, 2, reply, sizeof(reply), length);
    if (result != kOk) {
        return result;
    }
    std::memcpy(record, reply, zym::kEnclosureSize);
    return kOk;
}

int CZymlib::GetEnclosureSection(int enclosure, int section, uint8_t* buffer, int bufferSize, int* length) {
    if (SysInfoByte(zym::kSysInfoGeneration) != 3) {
        return kNotAvailable;
    }
    if (section < 0 || section >= zym::kEnclosureSections || buffer == nullptr || bufferSize <= 0) {
        return kInvalidArgument;
    }
    uint8_t data[3] = {static_cast<uint8_t>(enclosure), zym::kEnclosureSubSection,
                       static_cast<uint8_t>(section)};
    uint8_t reply[kReplyCapacity] = {};
    int replyLength = 0;
    int result = SendCommand(zym::kCmdEnclosure, data, 3, reply, sizeof(reply), replyLength);
    if (result != kOk) {
        return result;
    }
    // A reply larger than bufferSize returns kReplyTooLarge and leaves buffer untouched.
    if (replyLength > bufferSize) {
        return kReplyTooLarge;
    }
    std::memcpy(buffer, reply, static_cast<size_t>(replyLength));
    if (length != nullptr) {
        *length = replyLength;
    }
    return kOk;
}

// Builds the sensor record from three enclosure queries: the value counts and readings, each
// section's names through GetEnclosureSection, then the backup module. Only the backup query
// treats kNotAvailable as success.
int CZymlib::GetEnclosureSensors(int enclosure, uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    if (SysInfoByte(zym::kSysInfoGeneration) != 3) {
        return kNotAvailable;
    }
    std::memset(record, 0, zym::kSensorRecordSize);
    uint8_t info[zym::kEnclosureSize] = {};
    // This call also checks the enclosure number's range. Its record is not used further.
    int result = GetEnclosureInfo(enclosure, info);
    if (result != kOk) {
        return result;
    }

    uint8_t data[2] = {static_cast<uint8_t>(enclosure), zym::kEnclosureSubValues};
    uint8_t values[kReplyCapacity] = {};
    int valuesLength = 0;
    result = SendCommand(zym::kCmdEnclosure, data, 2, values, sizeof(values), valuesLength);
    if (result != kOk) {
        return result;
    }
    zym::SensorRecordWriter sensors(record);
    size_t valueOffset = zym::kEnclosureValues;
    for (int section = 0; section < zym::kEnclosureSections; ++section) {
        // Each section's count sits in its own byte. The sections' values follow one another,
        // starting at kEnclosureValues.
        size_t count = values[zym::kEnclosureValueCounts + static_cast<size_t>(section)];
        if (count == 0) {
            continue;
        }
        size_t limit = section == zym::kSensorSlotsSection ? zym::kSensorMaxSlots : zym::kSensorMaxEntries;
        // A reported count above the record's limit is cut to that limit. The cut count is the one
        // used for the names, the values and the offset step.
        count = std::min(count, limit);
        uint8_t names[kReplyCapacity] = {};
        int namesLength = 0;
        // A failed name read is not an error. The section is just left out of the record.
        bool named = GetEnclosureSection(enclosure, section, names, sizeof(names), &namesLength) == kOk;
        // The reply carries 4096 bytes at most: names beyond it stay empty.
        size_t nameBytes = std::min(count * zym::kSensorNameSize, static_cast<size_t>(namesLength));
        // The slots section carries names only. Its values are not read, and valueOffset does not
        // move for it.
        if (section == zym::kSensorSlotsSection) {
            if (named) {
                sensors.SetSlotCount(static_cast<uint8_t>(count));
                std::memcpy(sensors.SlotNames(), names, nameBytes);
            }
            continue;
        }
        // The values reply lists every section's values whether or not its names came.
        size_t valueBytes = count * zym::kEnclosureValueSize;
        if (named) {
            sensors.SetEntries(section, static_cast<uint8_t>(count));
            std::memcpy(sensors.EntryNames(section), names, nameBytes);
            for (size_t i = 0; i < count; ++i) {
                // A section holds all its first values, then all its second values. Entry i's
                // second value sits count value-sizes after its first. For example, with count 3,
                // entry 1's second value is four value-sizes past valueOffset.
                size_t first = valueOffset + i * zym::kEnclosureValueSize;
                size_t second = valueOffset + valueBytes + i * zym::kEnclosureValueSize;
                // An entry whose second value would run past the 4096-byte values buffer is left
                // unset.
                if (second + zym::kEnclosureValueSize <= sizeof(values)) {
                    sensors.SetValue(section, i, ReadLe32(values + first));
                    sensors.SetSecondValue(section, i, ReadLe32(values + second));
                }
            }
        }
        // Steps past both halves of this section, 2 × count × the value size.
        valueOffset += 2 * valueBytes;
    }

    uint8_t backupData[2] = {static_cast<uint8_t>(enclosure), zym::kEnclosureSubBackup};
    uint8_t backup[kReplyCapacity] = {};
    int backupLength = 0;
    result = SendCommand(zym::kCmdEnclosure, backupData, 2, backup, sizeof(backup), backupLength);
    // A controller without the backup query still succeeds, with no backup entries in the record.
    if (result == kNotAvailable) {
        return kOk;
    }
    if (result != kOk) {
        return result;
    }
    zym::BackupView module(backup);
    // A reply no longer than kBackupShortReply carries only a battery status, which is written as
    // one entry.
    if (backupLength <= static_cast<int>(zym::kBackupShortReply)) {
        sensors.SetBackupCount(1);
        sensors.SetBackupName(0, "Battery Status");
        sensors.SetBackupValue(0, module.BatteryStatus());
        return kOk;
    }
    // The SuperCap flag picks the first and last entry names, and whether the last value is the
    // capacitor estimate or the charge count.
    bool superCap = module.SuperCap() != 0;
    sensors.SetBackupCount(zym::kSensorBackupEntries);
    sensors.SetBackupKind(module.SuperCap());
    sensors.SetBackupCharging(module.Charging());
    const char* entryNames[zym::kSensorBackupEntries] = {
        superCap ? "Flash/SuperCap Module" : "Flash/Battery Module", "Module Power Cycles",
        "Module Power On Hours", "Module Temperature",
        superCap ? "Module Capacitor Estimated" : "Module Charge Counts"};
    uint32_t entryValues[zym::kSensorBackupEntries] = {
        module.Voltage(), module.PowerCycles(), module.PowerOnHours(), module.Temperature(),
        superCap ? module.CapacitorEstimate() : module.ChargeCounts()};
    for (size_t i = 0; i < zym::kSensorBackupEntries; ++i) {
        sensors.SetBackupName(i, entryNames[i]);
        sensors.SetBackupValue(i, entryValues[i]);
    }
    return kOk;
}

int CZymlib::GetDiskInfo(int enclosure, int slot, uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    bool generation3 = SysInfoByte(zym::kSysInfoGeneration) == 3;
    // Generation 3 addresses a disk by slot and enclosure. Other generations always send enclosure
    // 0.
    uint8_t data[2] = {static_cast<uint8_t>(slot), static_cast<uint8_t>(generation3 ? enclosure : 0)};
    uint8_t reply[kDiskCommandReply] = {};
    int length = 0;
    std::memset(record, 0, zym::kDiskSize);
    int result = SendCommand(zym::kCmdDiskInfo, data, 2, reply, sizeof(reply), length);
    if (result != kOk) {
        return result;
    }
    // Zero device flags mean no disk at that position. The call returns kNoSuchObject, and record
    // stays zeroed.
    if (zym::DiskView(reply).DeviceFlags() == 0) {
        return kNoSuchObject;
    }
    std::memcpy(record, reply, zym::kDiskSize);
    return kOk;
}

// Looks up a disk by index through enclosure 0, and only for generations other than 3.
int CZymlib::GetDiskByIndex(int index, uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    if (SysInfoByte(zym::kSysInfoGeneration) == 3) {
        return kNotAvailable;
    }
    return GetDiskInfo(0, index, record);
}

// Fills a 4-byte little-endian count followed by one entry per disk position, holding its
// enclosure, its slot and its disk record. The count is written on every return, so a partial list
// can still be read.
int CZymlib::GetDiskList(uint8_t* list, size_t capacity) {
    if (list == nullptr || capacity < 4) {
        return kInvalidArgument;
    }
    uint32_t count = 0;
    int result = kOk;
    // Appends the record just read at the next entry; false when the list is full.
    auto append = [&](int enclosure, int slot) {
        size_t offset = zym::DiskEntryAt(count);
        if (offset + zym::kDiskEntrySize > capacity) {
            return false;
        }
        list[offset + zym::kDiskEntryEnclosure] = static_cast<uint8_t>(enclosure);
        list[offset + zym::kDiskEntrySlot] = static_cast<uint8_t>(slot);
        ++count;
        return true;
    };
    auto entryRecord = [&]() { return list + zym::DiskEntryAt(count) + zym::kDiskEntryRecord; };
    uint8_t scratch[zym::kDiskSize] = {};

    if (SysInfoByte(zym::kSysInfoGeneration) == 3) {
        int enclosures = SysInfoByte(zym::kSysInfoEnclosures);
        for (int enclosure = 0; enclosure < enclosures; ++enclosure) {
            uint8_t info[zym::kEnclosureSize] = {};
            result = GetEnclosureInfo(enclosure, info);
            if (result != kOk) {
                WriteLe32(list, count);
                return result;
            }
            zym::EnclosureView view(info);
            if (!view.HoldsDisks()) {
                continue;
            }
            for (int slot = 0; slot < view.Slots(); ++slot) {
                result = GetDiskInfo(enclosure, slot, scratch);
                // Empty positions (kNoSuchObject) are still listed, with the zeroed record
                // GetDiskInfo leaves. Any other failure skips only that slot.
                if (result != kOk && result != kNoSuchObject) {
                    continue;
                }
                // When the next entry would end past capacity, returns kReplyTooLarge with the
                // entries gathered so far counted.
                if (zym::DiskEntryAt(count + 1) > capacity) {
                    WriteLe32(list, count);
                    return kReplyTooLarge;
                }
                std::memcpy(entryRecord(), scratch, zym::kDiskSize);
                append(enclosure, slot);
            }
        }
    } else {
        int channels = SysInfoByte(zym::kSysInfoChannels);
        for (int index = 0; index < channels; ++index) {
            result = GetDiskByIndex(index, scratch);
            if (result != kOk && result != kNoSuchObject) {
                // In the index branch any other failure ends the scan, while the enclosure branch
                // skips the failed slot.
                break;
            }
            if (zym::DiskEntryAt(count + 1) > capacity) {
                WriteLe32(list, count);
                return kReplyTooLarge;
            }
            std::memcpy(entryRecord(), scratch, zym::kDiskSize);
            append(0, index);
        }
    }
    WriteLe32(list, count);
    // The result is that of the last query made, with kNoSuchObject counted as success. For
    // example, a skipped failure on the final slot is still returned.
    return result == kNoSuchObject ? kOk : result;
}

// Copies one kind of reading from the monitor reply into a count plus 16-bit values. Generation 3,
// the only generation GetEnclosureSensors accepts, is refused here.
int CZymlib::GetHardwareMonitor(int type, uint8_t* record) {
    if (SysInfoByte(zym::kSysInfoGeneration) == 3) {
        return kNotAvailable;
    }
    if (record == nullptr || type < zym::kMonitorFans || type > zym::kMonitorNothing) {
        return kInvalidArgument;
    }
    std::memset(record, 0, zym::kHardwareMonitorSize);
    // kMonitorNothing gives an empty, zeroed record without asking the controller.
    if (type == zym::kMonitorNothing) {
        return kOk;
    }
    uint8_t reply[2048] = {};
    int length = 0;
    int result = SendCommand(zym::kCmdEnclosure, nullptr, 0, reply, sizeof(reply), length);
    if (result != kOk) {
        return result;
    }
    if (length < static_cast<int>(zym::kMonitorReadings)) {
        return kShortReply;
    }
    size_t fans = reply[zym::kMonitorFanCount];
    size_t pairs = reply[zym::kMonitorVoltagePairCount];
    size_t temperatures = reply[zym::kMonitorTemperatureCount];
    size_t supplies = reply[zym::kMonitorSupplyCount];
    // After the fixed part come the fans (2 bytes each), the voltage pairs (4 bytes each), then
    // temperatures and supplies (1 byte each), then trailing bytes. For example, 3 fans, 2 pairs,
    // 4 temperatures and 1 supply place voltages at +6, temperatures at +14, supplies at +18 and
    // the trailing part at +19 past kMonitorReadings.
    size_t fanAt = zym::kMonitorReadings;
    size_t voltageAt = fanAt + 2 * fans;
    size_t temperatureAt = voltageAt + 4 * pairs;
    size_t supplyAt = temperatureAt + temperatures;
    size_t trailingAt = supplyAt + supplies;
    // A reply too short to hold every counted reading is rejected as a whole.
    if (trailingAt > static_cast<size_t>(length)) {
        return kShortReply;
    }
    size_t trailing = static_cast<size_t>(length) - trailingAt;

    zym::HardwareMonitorWriter values(record);
    uint16_t count = 0;
    auto put = [&](uint16_t value) { values.SetValue(count++, value); };
    const uint8_t* battery = reply + trailingAt;
    const size_t markSize = sizeof(zym::kMonitorBatteryMark);
    switch (type) {
        case zym::kMonitorFans:
            for (size_t i = 0; i < fans; ++i) {
                put(ReadLe16(reply + fanAt + 2 * i));
            }
            break;
        case zym::kMonitorVoltages:
            for (size_t i = 0; i < 2 * pairs; ++i) {
                put(ReadLe16(reply + voltageAt + 2 * i));
            }
            break;
        case zym::kMonitorTemperatures:
            for (size_t i = 0; i < temperatures; ++i) {
                uint8_t reading = reply[temperatureAt + i];
                // A reading with the absent bit set is reported as 0.
                put((reading & zym::kMonitorTemperatureAbsent) ? 0 : reading);
            }
            break;
        case zym::kMonitorSupplies:
            for (size_t i = 0; i < supplies; ++i) {
                // All supplies read the single byte at supplyAt, one bit each. Supply i reports
                // the bit's value, 1 << i when it is set. Supplies past the eighth always read 0.
                put(static_cast<uint16_t>(reply[supplyAt] & (i < 8 ? 1u << i : 0u)));
            }
            break;
        case zym::kMonitorTrailing:
            // The first trailing byte is reported only when it does not begin the battery mark.
            if (trailing > 0 && battery[0] != zym::kMonitorBatteryMark[0]) {
                put(battery[0]);
            }
            break;
        case zym::kMonitorBattery:
            // The battery level needs the whole mark plus at least one byte after it.
            if (trailing > markSize && std::memcmp(battery, zym::kMonitorBatteryMark, markSize) == 0) {
                put(battery[zym::kMonitorBatteryLevel]);
            }
            break;
        default:
            break;
    }
    values.SetCount(count);
    return kOk;
}

int CZymlib::GetLegacyHardwareMonitor(uint8_t* record) {
    // Only a controller reporting 5 channels takes this call. The raw reply is written straight
    // into record.
    if (record == nullptr || SysInfoByte(zym::kSysInfoChannels) != 5) {
        return kInvalidArgument;
    }
    std::memset(record, 0, zym::kLegacyMonitorSize);
    int length = 0;
    return SendCommand(zym::kCmdEnclosure, nullptr, 0, record, static_cast<int>(zym::kLegacyMonitorSize),
                       length);
}

// request carries in the command, the direction and any outgoing data. On success it gets back the
// data length and incoming data; on a drive error it gets the status and sense.
int CZymlib::DiskPassThrough(int enclosure, int slot, uint8_t* request) {
    if (request == nullptr) {
        return kInvalidArgument;
    }
    uint8_t data[zym::kDiskCommandSize] = {};
    // At most 16 command bytes are taken from the request.
    uint8_t requestLength = std::min<uint8_t>(request[zym::kPassThroughRequestLength], 16);
    bool toDevice = request[zym::kPassThroughDirection] == zym::kPassThroughToDevice;
    bool noData = request[zym::kPassThroughDirection] == zym::kPassThroughNoData;
    data[zym::kDiskCommandMark] = zym::kDiskCommandMarkByte;
    std::memcpy(data + zym::kDiskCommandSignature, zym::kDiskCommandSignatureText, 4);
    data[zym::kDiskCommandSlot] = static_cast<uint8_t>(slot);
    data[zym::kDiskCommandRequestLength] = requestLength;
    data[zym::kDiskCommandToDevice] = toDevice ? 1 : 0;
    // A fixed block transfer length is requested unless the direction is no-data.
    WriteLe32(data + zym::kDiskCommandTransferLength, noData ? 0 : zym::kDiskCommandBlock);
    data[zym::kDiskCommandEnclosure] = static_cast<uint8_t>(enclosure);
    std::memcpy(data + zym::kDiskCommandRequest, request + zym::kPassThroughRequest, requestLength);
    if (toDevice) {
        // Outgoing data is cut to the room left in the command buffer after kDiskCommandData.
        size_t dataLength = std::min<size_t>(ReadLe32(request + zym::kPassThroughDataLength),
                                             sizeof(data) - zym::kDiskCommandData);
        std::memcpy(data + zym::kDiskCommandData, request + zym::kPassThroughData, dataLength);
    }
    uint8_t reply[kReplyCapacity] = {};
    int length = 0;
    int result = SendCommand(zym::kCmdDiskPassThrough, data, sizeof(data), reply, sizeof(reply), length);
    if (result != kOk) {
        return result;
    }
    // The drive's status and sense go back in the request's first bytes.
    uint32_t status = ReadLe32(reply + zym::kDiskReplyStatus);
    // A low status byte of 0 or 0xE1 counts as success. Any other value returns kRefused.
    if ((status & 0xFF) != 0 && (status & 0xFF) != 0xE1) {
        std::memset(request, 0, 16);
        WriteLe32(request, status);
        WriteLe16(request + 4, ReadLe16(reply + zym::kDiskReplySense));
        return kRefused;
    }
    uint32_t dataLength =
        std::min<uint32_t>(ReadLe32(reply + zym::kDiskReplyDataLength), kReplyCapacity - zym::kDiskReplyData);
    WriteLe32(request + zym::kPassThroughDataLength, dataLength);
    std::memcpy(request + zym::kPassThroughData, reply + zym::kDiskReplyData, dataLength);
    return kOk;
}
