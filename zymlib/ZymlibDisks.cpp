// Disks, enclosures, sensors and the hardware monitor.
#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "CZymlib.h"

using namespace zymresult;

namespace {
constexpr int kReplyCapacity = 4096;
constexpr size_t kBackupEntries = 5;
constexpr size_t kDiskCommandReply = 2048;

void PutName(uint8_t* at, const char* name) {
    std::memset(at, 0, zym::kSensorNameSize);
    std::memcpy(at, name, std::min(std::strlen(name), zym::kSensorNameSize - 1));
}
}  // namespace

int CZymlib::GetEnclosureInfo(int enclosure, uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    if (SysInfoByte(zym::kSysInfoGeneration) != 3) {
        return kNotAvailable;
    }
    if (enclosure < 0 || enclosure > SysInfoByte(zym::kSysInfoEnclosures)) {
        return kInvalidArgument;
    }
    uint8_t data[2] = {static_cast<uint8_t>(enclosure), zym::kEnclosureSubInfo};
    uint8_t reply[kReplyCapacity] = {};
    int length = 0;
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
    if (section < 0 || section >= 6 || buffer == nullptr || bufferSize <= 0) {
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
    if (replyLength > bufferSize) {
        return kReplyTooLarge;
    }
    std::memcpy(buffer, reply, static_cast<size_t>(replyLength));
    if (length != nullptr) {
        *length = replyLength;
    }
    return kOk;
}

int CZymlib::GetEnclosureSensors(int enclosure, uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    if (SysInfoByte(zym::kSysInfoGeneration) != 3) {
        return kNotAvailable;
    }
    std::memset(record, 0, zym::kSensorRecordSize);
    uint8_t info[zym::kEnclosureSize] = {};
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
    size_t valueOffset = zym::kEnclosureValues;
    for (int section = 0; section < 6; ++section) {
        size_t count = values[zym::kEnclosureValueCounts + section];
        if (count == 0) {
            continue;
        }
        size_t limit = section == 0 ? zym::kSensorMaxSlots : zym::kSensorMaxEntries;
        count = std::min(count, limit);
        uint8_t names[kReplyCapacity] = {};
        int namesLength = 0;
        bool named = GetEnclosureSection(enclosure, section, names, sizeof(names), &namesLength) == kOk;
        // The reply carries 4096 bytes at most: names beyond it stay empty.
        size_t nameBytes = std::min(count * zym::kSensorNameSize, static_cast<size_t>(namesLength));
        if (section == 0) {
            if (named) {
                record[zym::kSensorSlotCount] = static_cast<uint8_t>(count);
                std::memcpy(record + zym::kSensorSlotNames, names, nameBytes);
            }
            continue;
        }
        size_t base = zym::SensorSection(section);
        // The values reply lists every section's values whether or not its names came.
        size_t valueBytes = count * 4;
        if (named) {
            record[base] = static_cast<uint8_t>(count);
            std::memcpy(record + base + zym::kSensorNamesOffset, names, nameBytes);
            for (size_t i = 0; i < count; ++i) {
                size_t first = valueOffset + i * 4;
                size_t second = valueOffset + valueBytes + i * 4;
                if (second + 4 <= sizeof(values)) {
                    WriteLe32(record + base + zym::kSensorValuesOffset + i * 4, ReadLe32(values + first));
                    WriteLe32(record + base + zym::kSensorSecondOffset + i * 4, ReadLe32(values + second));
                }
            }
        }
        valueOffset += 2 * valueBytes;
    }

    uint8_t backupData[2] = {static_cast<uint8_t>(enclosure), zym::kEnclosureSubBackup};
    uint8_t backup[kReplyCapacity] = {};
    int backupLength = 0;
    result = SendCommand(zym::kCmdEnclosure, backupData, 2, backup, sizeof(backup), backupLength);
    if (result == kNotAvailable) {
        return kOk;
    }
    if (result != kOk) {
        return result;
    }
    uint8_t* names = record + zym::kSensorBackupNames;
    uint8_t* entries = record + zym::kSensorBackupValues;
    if (backupLength <= 2) {
        record[zym::kSensorBackupCount] = 1;
        PutName(names, "Battery Status");
        WriteLe32(entries, backup[0]);
        return kOk;
    }
    bool superCap = backup[20] != 0;
    record[zym::kSensorBackupCount] = kBackupEntries;
    record[zym::kSensorBackupKind] = backup[20];
    WriteLe32(record + zym::kSensorBackupCharging, backup[21]);
    const char* entryNames[kBackupEntries] = {
        superCap ? "Flash/SuperCap Module" : "Flash/Battery Module", "Module Power Cycles",
        "Module Power On Hours", "Module Temperature",
        superCap ? "Module Capacitor Estimated" : "Module Charge Counts"};
    uint32_t entryValues[kBackupEntries] = {ReadLe32(backup + 24), ReadLe32(backup + 0), ReadLe32(backup + 4),
                                            backup[28], ReadLe16(backup + (superCap ? 16 : 22))};
    for (size_t i = 0; i < kBackupEntries; ++i) {
        PutName(names + i * zym::kSensorNameSize, entryNames[i]);
        WriteLe32(entries + i * 4, entryValues[i]);
    }
    return kOk;
}

int CZymlib::GetDiskInfo(int enclosure, int slot, uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    bool generation3 = SysInfoByte(zym::kSysInfoGeneration) == 3;
    uint8_t data[2] = {static_cast<uint8_t>(slot), static_cast<uint8_t>(generation3 ? enclosure : 0)};
    uint8_t reply[kDiskCommandReply] = {};
    int length = 0;
    std::memset(record, 0, zym::kDiskSize);
    int result = SendCommand(zym::kCmdDiskInfo, data, 2, reply, sizeof(reply), length);
    if (result != kOk) {
        return result;
    }
    if (reply[zym::kDiskPresent] == 0) {
        return kNoSuchObject;
    }
    std::memcpy(record, reply, zym::kDiskSize);
    return kOk;
}

int CZymlib::GetDiskByIndex(int index, uint8_t* record) {
    if (record == nullptr) {
        return kInvalidArgument;
    }
    if (SysInfoByte(zym::kSysInfoGeneration) == 3) {
        return kNotAvailable;
    }
    return GetDiskInfo(0, index, record);
}

int CZymlib::GetDiskList(uint8_t* list, size_t capacity) {
    if (list == nullptr || capacity < 4) {
        return kInvalidArgument;
    }
    uint32_t count = 0;
    int result = kOk;
    // Appends the record just read at the next entry; false when the list is full.
    auto append = [&](int enclosure, int slot) {
        size_t offset = 4 + count * zym::kDiskEntrySize;
        if (offset + zym::kDiskEntrySize > capacity) {
            return false;
        }
        list[offset] = static_cast<uint8_t>(enclosure);
        list[offset + 1] = static_cast<uint8_t>(slot);
        ++count;
        return true;
    };
    auto entryRecord = [&]() { return list + 4 + count * zym::kDiskEntrySize + 2; };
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
            uint8_t type = info[zym::kEnclosureType];
            if (type < 1 || type > 3) {
                continue;
            }
            for (int slot = 0; slot < info[zym::kEnclosureSlots]; ++slot) {
                result = GetDiskInfo(enclosure, slot, scratch);
                if (result != kOk && result != kNoSuchObject) {
                    continue;
                }
                if (4 + (count + 1) * zym::kDiskEntrySize > capacity) {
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
                break;
            }
            if (4 + (count + 1) * zym::kDiskEntrySize > capacity) {
                WriteLe32(list, count);
                return kReplyTooLarge;
            }
            std::memcpy(entryRecord(), scratch, zym::kDiskSize);
            append(0, index);
        }
    }
    WriteLe32(list, count);
    return result == kNoSuchObject ? kOk : result;
}

int CZymlib::GetHardwareMonitor(int type, uint8_t* record) {
    if (SysInfoByte(zym::kSysInfoGeneration) == 3) {
        return kNotAvailable;
    }
    if (record == nullptr || type < 1 || type > 7) {
        return kInvalidArgument;
    }
    std::memset(record, 0, zym::kHardwareMonitorSize);
    if (type == 7) {
        return kOk;
    }
    uint8_t reply[2048] = {};
    int length = 0;
    int result = SendCommand(zym::kCmdEnclosure, nullptr, 0, reply, sizeof(reply), length);
    if (result != kOk) {
        return result;
    }
    if (length < 4) {
        return kShortReply;
    }
    size_t fans = reply[0];
    size_t pairs = reply[1];
    size_t temperatures = reply[2];
    size_t supplies = reply[3];
    size_t fanAt = 4;
    size_t voltageAt = fanAt + 2 * fans;
    size_t temperatureAt = voltageAt + 4 * pairs;
    size_t supplyAt = temperatureAt + temperatures;
    size_t trailingAt = supplyAt + supplies;
    if (trailingAt > static_cast<size_t>(length)) {
        return kShortReply;
    }
    size_t trailing = static_cast<size_t>(length) - trailingAt;

    uint16_t count = 0;
    auto put = [&](uint16_t value) { WriteLe16(record + 2 + 2 * count++, value); };
    switch (type) {
        case 1:
            for (size_t i = 0; i < fans; ++i) {
                put(ReadLe16(reply + fanAt + 2 * i));
            }
            break;
        case 2:
            for (size_t i = 0; i < 2 * pairs; ++i) {
                put(ReadLe16(reply + voltageAt + 2 * i));
            }
            break;
        case 3:
            for (size_t i = 0; i < temperatures; ++i) {
                uint8_t reading = reply[temperatureAt + i];
                put((reading & 0x80) ? 0 : reading);
            }
            break;
        case 4:
            for (size_t i = 0; i < supplies; ++i) {
                put(static_cast<uint16_t>(reply[supplyAt] & (i < 8 ? 1u << i : 0u)));
            }
            break;
        case 5:
            if (trailing > 0 && reply[trailingAt] != 0x55) {
                put(reply[trailingAt]);
            }
            break;
        case 6:
            if (trailing > 3 && reply[trailingAt] == 0x55 && reply[trailingAt + 1] == 0xAA &&
                reply[trailingAt + 2] == 0x01) {
                put(reply[trailingAt + 3]);
            }
            break;
        default:
            break;
    }
    WriteLe16(record, count);
    return kOk;
}

int CZymlib::GetLegacyHardwareMonitor(uint8_t* record) {
    if (record == nullptr || SysInfoByte(zym::kSysInfoChannels) != 5) {
        return kInvalidArgument;
    }
    std::memset(record, 0, zym::kLegacyMonitorSize);
    int length = 0;
    return SendCommand(zym::kCmdEnclosure, nullptr, 0, record, static_cast<int>(zym::kLegacyMonitorSize),
                       length);
}

int CZymlib::DiskPassThrough(int enclosure, int slot, uint8_t* request) {
    if (request == nullptr) {
        return kInvalidArgument;
    }
    uint8_t data[zym::kPassThroughCommandSize] = {};
    uint8_t requestLength = std::min<uint8_t>(request[zym::kPassThroughRequestLength], 16);
    bool toDevice = request[zym::kPassThroughDirection] == 2;
    bool noData = request[zym::kPassThroughDirection] == 0;
    data[0] = 0x16;
    std::memcpy(data + 1, "SmrT", 4);
    data[5] = static_cast<uint8_t>(slot);
    data[6] = requestLength;
    data[7] = toDevice ? 1 : 0;
    WriteLe32(data + 9, noData ? 0 : 512);
    data[13] = static_cast<uint8_t>(enclosure);
    std::memcpy(data + 29, request + zym::kPassThroughRequest, requestLength);
    if (toDevice) {
        size_t dataLength =
            std::min<size_t>(ReadLe32(request + zym::kPassThroughDataLength), sizeof(data) - 61);
        std::memcpy(data + 61, request + zym::kPassThroughData, dataLength);
    }
    uint8_t reply[kReplyCapacity] = {};
    int length = 0;
    int result = SendCommand(zym::kCmdDiskPassThrough, data, sizeof(data), reply, sizeof(reply), length);
    if (result != kOk) {
        return result;
    }
    uint32_t status = ReadLe32(reply);
    if ((status & 0xFF) != 0 && (status & 0xFF) != 0xE1) {
        std::memset(request, 0, 16);
        WriteLe32(request, status);
        WriteLe16(request + 4, ReadLe16(reply + 4));
        return kRefused;
    }
    uint32_t dataLength = std::min<uint32_t>(ReadLe32(reply + 6), kReplyCapacity - 10);
    WriteLe32(request + zym::kPassThroughDataLength, dataLength);
    std::memcpy(request + zym::kPassThroughData, reply + 10, dataLength);
    return kOk;
}
