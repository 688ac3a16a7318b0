// Drives, enclosures, sensors and the hardware monitor as the firmware reports them.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "FirmwareRecords.h"
#include "ZymProtocol.h"

namespace zymsim {

namespace {

constexpr uint64_t kBlocksPerGb = 1953125;
constexpr uint8_t kDiskPresent = 0x01;
constexpr uint8_t kDiskOfflined = 0x04;
constexpr uint8_t kDiskFailed = 0x10;

void Put(std::vector<uint8_t>& record, size_t offset, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void PutText(std::vector<uint8_t>& record, size_t offset, const std::string& text, size_t size) {
    std::memcpy(record.data() + offset, text.data(), std::min(text.size(), size));
}

const DiskProfile* FindDisk(const ControllerProfile& profile, int enclosure, int slot) {
    for (const DiskProfile& disk : profile.disks) {
        if (disk.enclosure == enclosure && disk.slot == slot) {
            return &disk;
        }
    }
    return nullptr;
}

const EnclosureProfile* FindEnclosure(const ControllerProfile& profile, int number) {
    for (const EnclosureProfile& enclosure : profile.enclosureList) {
        if (enclosure.number == number) {
            return &enclosure;
        }
    }
    return nullptr;
}

struct Sensor {
    std::string name;
    int32_t value;
};

// Sections 1-5 of one enclosure, or of the controller itself (number = enclosure count).
std::vector<Sensor> Sensors(const ControllerProfile& profile, int enclosure, int section) {
    if (enclosure == profile.enclosures) {
        switch (section) {
            case 1:
                return {
                    {"CPU VCore", 1040}, {"DDR4 +1.2V", 1216}, {"12V", 12160}, {"5V", 5080}, {"3.3V", 3344}};
            case 2:
                return {{"CPU Fan", 2700}};
            case 4:
                return {{"CPU Temperature", 52}, {"Controller Temp.", 41}};
            default:
                return {};
        }
    }
    switch (section) {
        case 1:
            return {{"Enclosure 12V", 12100}, {"Enclosure 5V", 5050}};
        case 2:
            return {{"Enclosure Fan 01", 3200 + 100 * enclosure}};
        case 3:
            return {{"Power Supply 01", 1}, {"Power Supply 02", 0}};
        case 4:
            return {{"Enclosure Temp", 31}, {"Backplane Temp", -20}};
        case 5:
            return {{"12V Current", 1500}};
        default:
            return {};
    }
}

std::vector<std::string> SectionNames(const ControllerProfile& profile, int enclosure, int section) {
    std::vector<std::string> names;
    if (section == 0) {
        const EnclosureProfile* e = FindEnclosure(profile, enclosure);
        for (int slot = 0; e != nullptr && slot < e->slots; ++slot) {
            char name[16];
            std::snprintf(name, sizeof(name), "SLOT %02d", slot + 1);
            names.push_back(name);
        }
        return names;
    }
    for (const Sensor& sensor : Sensors(profile, enclosure, section)) {
        names.push_back(sensor.name);
    }
    return names;
}

std::vector<uint8_t> Backup(const ControllerProfile& profile) {
    if (profile.backup == BackupKind::Battery) {
        return {static_cast<uint8_t>(profile.batteryStatus), 0};
    }
    bool superCap = profile.backup == BackupKind::SuperCap;
    std::vector<uint8_t> reply(32, 0);
    Put(reply, 0, 214, 4);   // power cycles
    Put(reply, 4, 8760, 4);  // power-on hours
    Put(reply, 16, 96, 2);   // capacitor estimate
    reply[20] = superCap ? 1 : 0;
    reply[21] = superCap ? 0 : 1;  // the battery is charging
    Put(reply, 22, 37, 2);         // charge counts
    Put(reply, 24, superCap ? 4950 : 8210, 4);
    reply[28] = 35;
    return reply;
}

}  // namespace

std::vector<uint8_t> BuildDiskRecord(const ControllerProfile& profile, int enclosure, int slot) {
    std::vector<uint8_t> record(zym::kDiskSize, 0);
    const DiskProfile* disk = FindDisk(profile, profile.generation == 3 ? enclosure : 0, slot);
    if (disk == nullptr) {
        return record;
    }
    // Offsets are those of the record; list entries carry two more bytes in front.
    PutText(record, 0, disk->model, 40);
    PutText(record, 40, disk->serial, 20);
    PutText(record, 60, disk->kind == DiskKind::Nvme ? "2B2QEXM7" : "SN04", 8);
    Put(record, 68, disk->capacityGb * kBlocksPerGb, 8);
    record[76] = kDiskPresent | (disk->offlined ? kDiskOfflined : 0) | (disk->failed ? kDiskFailed : 0);
    record[77] = disk->kind == DiskKind::Sata ? 0x01 : disk->kind == DiskKind::Nvme ? 0x40 : 0x00;
    Put(record, 88, static_cast<uint64_t>(slot), 4);   // media errors
    Put(record, 92, disk->failed ? 3 : 0, 4);          // timeouts
    Put(record, 96, 0x5000C50000A1B200ULL + slot, 8);  // SAS address
    if (disk->kind == DiskKind::Sata) {
        const uint8_t smart[12] = {100, 6, 97, 0, 100, 36, 60, 30, 100, 97, 100, 20};
        for (size_t i = 0; i < 6; ++i) {
            record[106 + 4 * i] = smart[2 * i];
            record[107 + 4 * i] = smart[2 * i + 1];
        }
        record[130] = disk->failed ? 255 : static_cast<uint8_t>(30 + slot);
    } else if (disk->kind == DiskKind::Sas) {
        Put(record, 104, 7200, 2);
        Put(record, 106, static_cast<uint64_t>(33 + slot), 2);
        for (int i = 0; i < 20; ++i) {
            Put(record, 112 + 8 * i, static_cast<uint64_t>(i * 0x101 + slot), 8);
        }
    } else {
        Put(record, 106, 38, 2);
        record[113] = 3;
        Put(record, 114, 1, 2);
        record[121] = 0x02;
        record[122] = 5;
        record[128] = 100;
        record[129] = 10;
        record[130] = 3;
        Put(record, 136, 70, 2);
        Put(record, 138, 80, 2);
        Put(record, 144, 1500, 4);
        Put(record, 148, 42, 4);
        Put(record, 152, 1000, 4);
        Put(record, 156, 7, 4);
        Put(record, 160, 0, 4);
        Put(record, 164, 61, 4);
        Put(record, 168, 1441, 4);
        Put(record, 176, 123456789, 8);
        Put(record, 184, 98765432, 8);
        Put(record, 192, 4000000, 8);
        Put(record, 200, 2000000, 8);
    }
    if (disk->sed) {
        Put(record, 290, 0x70 | (disk->locked ? 0x80 : 0), 2);
    }
    return record;
}

std::vector<uint8_t> AnswerEnclosureCommand(const ControllerProfile& profile, const uint8_t* data,
                                            size_t length) {
    if (length == 0) {
        if (profile.generation == 3) {
            return {};
        }
        if (strncasecmp(profile.model.c_str(), "ZYM-7310", 8) == 0 ||
            strncasecmp(profile.model.c_str(), "ZYM-7320", 8) == 0) {
            std::vector<uint8_t> record(32, 0);
            Put(record, 4, profile.fans.empty() ? 0 : profile.fans[0], 2);
            for (size_t i = 0; i < 4; ++i) {
                uint16_t measured = 2 * i + 1 < profile.voltages.size() ? profile.voltages[2 * i + 1] : 0;
                Put(record, 8 + 4 * i, measured, 2);
            }
            record[22] = profile.temperatures.size() > 0 ? profile.temperatures[0] : 0;
            record[23] = profile.temperatures.size() > 1 ? profile.temperatures[1] : 0;
            return record;
        }
        std::vector<uint8_t> reply = {static_cast<uint8_t>(profile.fans.size()),
                                      static_cast<uint8_t>(profile.voltages.size() / 2),
                                      static_cast<uint8_t>(profile.temperatures.size()), 2};
        for (uint16_t value : profile.fans) {
            AppendLe16(reply, value);
        }
        for (uint16_t value : profile.voltages) {
            AppendLe16(reply, value);
        }
        reply.insert(reply.end(), profile.temperatures.begin(), profile.temperatures.end());
        reply.push_back(0x03);  // both supplies good
        reply.push_back(0x00);
        if (profile.olderBattery >= 0) {
            reply.insert(reply.end(), {0x55, 0xAA, 0x01, static_cast<uint8_t>(profile.olderBattery)});
        }
        return reply;
    }
    if (profile.generation != 3 || length < 2 || data[0] > profile.enclosures) {
        return {};
    }
    int enclosure = data[0];
    switch (data[1]) {
        case zym::kEnclosureSubInfo: {
            std::vector<uint8_t> record(zym::kEnclosureSize, 0);
            const EnclosureProfile* e = FindEnclosure(profile, enclosure);
            if (e != nullptr) {
                PutText(record, zym::kEnclosureVendor, e->vendor, 8);
                PutText(record, zym::kEnclosureProduct, e->product, 16);
                PutText(record, zym::kEnclosureRevision, e->revision, 4);
                record[zym::kEnclosureType] = static_cast<uint8_t>(e->type);
                record[zym::kEnclosureSlots] = static_cast<uint8_t>(e->slots);
            } else if (enclosure == profile.enclosures) {
                PutText(record, zym::kEnclosureVendor, "Norla", 8);
                PutText(record, zym::kEnclosureProduct, profile.model, 16);
            }
            return record;
        }
        case zym::kEnclosureSubSection: {
            if (length < 3 || data[2] > 5) {
                return {};
            }
            std::vector<uint8_t> reply;
            for (const std::string& name : SectionNames(profile, enclosure, data[2])) {
                std::vector<uint8_t> entry(zym::kSensorNameSize, 0);
                PutText(entry, 0, name, zym::kSensorNameSize - 1);
                reply.insert(reply.end(), entry.begin(), entry.end());
            }
            return reply.empty() ? std::vector<uint8_t>(zym::kSensorNameSize, 0) : reply;
        }
        case zym::kEnclosureSubValues: {
            std::vector<uint8_t> reply(zym::kEnclosureValues, 0);
            reply[zym::kEnclosureValueCounts] =
                static_cast<uint8_t>(SectionNames(profile, enclosure, 0).size());
            for (int section = 1; section <= 5; ++section) {
                std::vector<Sensor> sensors = Sensors(profile, enclosure, section);
                reply[zym::kEnclosureValueCounts + section] = static_cast<uint8_t>(sensors.size());
                for (const Sensor& sensor : sensors) {
                    reply.resize(reply.size() + 4);
                    Put(reply, reply.size() - 4, static_cast<uint32_t>(sensor.value), 4);
                }
                reply.resize(reply.size() + 4 * sensors.size(), 0);  // second values
            }
            return reply;
        }
        case zym::kEnclosureSubBackup:
            if (enclosure != profile.enclosures || profile.backup == BackupKind::None) {
                return {'H'};  // not available on this hardware
            }
            return Backup(profile);
        default:
            return {};
    }
}

std::vector<uint8_t> AnswerDiskPassThrough(const ControllerProfile& profile, const uint8_t* data,
                                           size_t length) {
    if (length < 61 || data[0] != 0x16 || std::memcmp(data + 1, "SmrT", 4) != 0) {
        return {};
    }
    const DiskProfile* disk = FindDisk(profile, profile.generation == 3 ? data[13] : 0, data[5]);
    // Only SAS drives keep the background-scan results page (LOG SENSE 0x4D, page 0x15).
    if (disk == nullptr || disk->kind != DiskKind::Sas || data[29] != 0x4D || (data[31] & 0x3F) != 0x15) {
        return {0x02, 0, 0, 0, 0x05, 0x24};
    }
    std::vector<uint8_t> reply(10 + 20, 0);
    Put(reply, 6, 20, 4);
    reply[10] = 0x15;
    reply[13] = 16;
    uint32_t minutes = 60u * (20000u + static_cast<uint32_t>(disk->slot)) + 30u;
    for (int i = 0; i < 4; ++i) {
        reply[18 + i] = static_cast<uint8_t>(minutes >> (24 - 8 * i));
    }
    return reply;
}

}  // namespace zymsim
