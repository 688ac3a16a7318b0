// Drives, enclosures, sensors and the hardware monitor as the firmware reports them.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "ByteOrder.h"
#include "FirmwareRecords.h"
#include "FixedText.h"
#include "ZymProtocol.h"

namespace zymsim {

namespace {

// Decimal gigabytes in 512-byte blocks: 10^9 / 512 = 1953125.
constexpr uint64_t kBlocksPerGb = 1953125;

// A linear search by enclosure and slot. It returns null for an empty position, which callers turn
// into an all-zero record or an error reply.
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

// The signed value goes into the values reply as its 32-bit two's-complement pattern, so -20
// survives the cast to uint32_t.
struct Sensor {
    std::string name;
    int32_t value;
};

// Sections 1-5 of one enclosure, or of the controller itself (number = enclosure count).
std::vector<Sensor> Sensors(const ControllerProfile& profile, int enclosure, int section) {
    // The controller's number is one past the last enclosure. It has no supply or current
    // readings, so sections 3 and 5 come back empty for it, as does any unknown section for either
    // kind.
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
            // Each enclosure's fan reads 100 above the one before it; for example, enclosure 2
            // reports 3400.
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
    // Section 0 lists slot names from "SLOT 01" up to the enclosure's slot count, and an unknown
    // enclosure gives none. Other sections take their names from Sensors, in the same order as the
    // values.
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
    // Battery hardware answers only its status byte and a zero. Every other backup kind gets a
    // full module record of kBackupReplySize bytes with fixed readings.
    if (profile.backup == BackupKind::Battery) {
        return {static_cast<uint8_t>(profile.batteryStatus), 0};
    }
    bool superCap = profile.backup == BackupKind::SuperCap;
    std::vector<uint8_t> reply(zym::kBackupReplySize, 0);
    zym::BackupWriter module(reply.data());
    module.SetPowerCycles(214);
    module.SetPowerOnHours(8760);
    module.SetCapacitorEstimate(96);
    module.SetSuperCap(superCap);
    module.SetCharging(!superCap);  // the battery is charging
    module.SetChargeCounts(37);
    module.SetVoltage(superCap ? 4950 : 8210);
    module.SetTemperature(35);
    return reply;
}

}  // namespace

std::vector<uint8_t> BuildDiskRecord(const ControllerProfile& profile, int enclosure, int slot) {
    std::vector<uint8_t> record(zym::kDiskSize, 0);
    // Only generation 3 addresses disks by enclosure. Older hardware looks the slot up in
    // enclosure 0, and there the slot is a channel index.
    const DiskProfile* disk = FindDisk(profile, profile.generation == 3 ? enclosure : 0, slot);
    if (disk == nullptr) {
        // An empty slot answers all zeros, so not even the present bit is set.
        return record;
    }
    zym::DiskWriter drive(record.data());
    drive.SetModel(disk->model);
    drive.SetSerial(disk->serial);
    drive.SetFirmware(disk->kind == DiskKind::Nvme ? "2B2QEXM7" : "SN04");
    drive.SetCapacity(disk->capacityGb * kBlocksPerGb);
    // A found disk always has the present bit; offlined and failed add their own bits.
    drive.SetDeviceFlags(zym::kDiskPresentBit | (disk->offlined ? zym::kDiskOfflinedBit : 0) |
                         (disk->failed ? zym::kDiskFailedBit : 0));
    drive.SetType(disk->kind == DiskKind::Sata   ? zym::kDiskTypeSata
                  : disk->kind == DiskKind::Nvme ? zym::kDiskTypeNvme
                                                 : 0);
    // Media errors equal the slot number, so each slot reports a distinct count.
    drive.SetMediaErrors(static_cast<uint32_t>(slot));
    drive.SetTimeouts(disk->failed ? 3 : 0);
    drive.SetSasAddress(0x5000C50000A1B200ULL + static_cast<uint64_t>(slot));
    if (disk->kind == DiskKind::Sata) {
        // The table is read in pairs: attribute i takes smart[2*i] and smart[2*i+1].
        const uint8_t smart[12] = {100, 6, 97, 0, 100, 36, 60, 30, 100, 97, 100, 20};
        for (size_t i = 0; i < zym::kDiskSmartAttributes; ++i) {
            drive.SetSmart(i, smart[2 * i], smart[2 * i + 1]);
        }
        // A failed SATA disk reports 255; any other reports 30 plus its slot, for example 33 in
        // slot 3.
        drive.SetSataTemperature(disk->failed ? 255 : static_cast<uint8_t>(30 + slot));
    } else if (disk->kind == DiskKind::Sas) {
        drive.SetRotationSpeed(7200);
        drive.SetTemperature(static_cast<uint16_t>(33 + slot));
        for (size_t i = 0; i < zym::kDiskSasCounterCount; ++i) {
            // Counter i in slot s is i*0x101+s; for example, counter 1 in slot 2 is 0x103.
            drive.SetSasCounter(i, static_cast<uint64_t>(i * 0x101 + static_cast<size_t>(slot)));
        }
    } else {
        drive.SetTemperature(38);
        drive.SetNvmeRevision(1, 3);
        drive.SetNvmeWarning(0x02);
        drive.SetNvmeTransferExponent(5);
        drive.SetNvmeSpare(100, 10);
        drive.SetNvmeUsage(3);
        drive.SetNvmeTemperatureLimits(70, 80);
        drive.SetNvmeBusyMinutes(1500);
        drive.SetNvmePowerCycles(42);
        drive.SetNvmePowerOnHours(1000);
        drive.SetNvmeUnsafeShutdowns(7);
        drive.SetNvmeMediaErrors(0);
        drive.SetNvmeWarningMinutes(61);
        drive.SetNvmeCriticalMinutes(1441);
        drive.SetNvmeHostCommands(123456789, 98765432);
        drive.SetNvmeData(4000000, 2000000);
    }
    // Self-encrypting disks report TCG, SED and enabled, plus locked when the profile locks them.
    // Other disks leave the security field zero.
    if (disk->sed) {
        drive.SetSecurity(zym::kDiskSecurityTcg | zym::kDiskSecuritySed | zym::kDiskSecurityEnabled |
                          (disk->locked ? zym::kDiskSecurityLocked : 0));
    }
    return record;
}

std::vector<uint8_t> AnswerEnclosureCommand(const ControllerProfile& profile, const uint8_t* data,
                                            size_t length) {
    // A request with no data asks for the older hardware monitor, which generation 3 does not
    // answer.
    if (length == 0) {
        if (profile.generation == 3) {
            return {};
        }
        // A case-insensitive match on the first eight characters of the model selects the
        // fixed-layout legacy monitor record.
        if (strncasecmp(profile.model.c_str(), "ZYM-7310", 8) == 0 ||
            strncasecmp(profile.model.c_str(), "ZYM-7320", 8) == 0) {
            std::vector<uint8_t> record(zym::kLegacyMonitorReplySize, 0);
            zym::LegacyMonitorWriter monitor(record.data());
            monitor.SetFan(profile.fans.empty() ? 0 : profile.fans[0]);
            for (size_t i = 0; i < zym::kLegacyMonitorVoltageCount; ++i) {
                // Voltages sit in pairs, and only the second value of each pair (index 2*i+1) is
                // reported; missing entries read 0.
                uint16_t measured = 2 * i + 1 < profile.voltages.size() ? profile.voltages[2 * i + 1] : 0;
                monitor.SetVoltage(i, measured);
            }
            monitor.SetControllerTemperature(profile.temperatures.size() > 0 ? profile.temperatures[0] : 0);
            monitor.SetBackplaneTemperature(profile.temperatures.size() > 1 ? profile.temperatures[1] : 0);
            return record;
        }
        // The variable reply is a four-byte count header, then fans and voltages as 16-bit
        // little-endian values, one byte per temperature, two supply bytes and an optional battery
        // part. For example, 1 fan, 4 voltage values and 2 temperatures give 4+2+8+2+2 bytes.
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
        // A negative olderBattery leaves out both the battery mark and its status byte.
        if (profile.olderBattery >= 0) {
            reply.insert(reply.end(), std::begin(zym::kMonitorBatteryMark),
                         std::end(zym::kMonitorBatteryMark));
            reply.push_back(static_cast<uint8_t>(profile.olderBattery));
        }
        return reply;
    }
    // With data, only generation 3 answers. Numbers run up to and including the enclosure count,
    // and the last number stands for the controller.
    if (profile.generation != 3 || length < 2 || data[0] > profile.enclosures) {
        return {};
    }
    int enclosure = data[0];
    switch (data[1]) {
        case zym::kEnclosureSubInfo: {
            std::vector<uint8_t> record(zym::kEnclosureSize, 0);
            zym::EnclosureWriter info(record.data());
            const EnclosureProfile* e = FindEnclosure(profile, enclosure);
            if (e != nullptr) {
                info.SetVendor(e->vendor);
                info.SetProduct(e->product);
                info.SetRevision(e->revision);
                info.SetType(static_cast<uint8_t>(e->type));
                info.SetSlots(static_cast<uint8_t>(e->slots));
            } else if (enclosure == profile.enclosures) {
                info.SetVendor("Norla");
                info.SetProduct(profile.model);
            }
            return record;
        }
        case zym::kEnclosureSubSection: {
            if (length < 3 || data[2] >= zym::kEnclosureSections) {
                return {};
            }
            std::vector<uint8_t> reply;
            // Entries of kSensorNameSize bytes are laid end to end in section order.
            for (const std::string& name : SectionNames(profile, enclosure, data[2])) {
                uint8_t entry[zym::kSensorNameSize];
                // A name keeps room for its terminating zero.
                WriteFixedText(entry, sizeof(entry), std::string_view(name).substr(0, sizeof(entry) - 1));
                reply.insert(reply.end(), std::begin(entry), std::end(entry));
            }
            // A section without names still answers one zeroed entry, since an empty reply means
            // an unknown request.
            return reply.empty() ? std::vector<uint8_t>(zym::kSensorNameSize, 0) : reply;
        }
        case zym::kEnclosureSubValues: {
            std::vector<uint8_t> reply(zym::kEnclosureValues, 0);
            // The fixed part holds the slot count and then one count per sensor section at that
            // section's offset. The values are appended after it.
            reply[zym::kEnclosureValueCounts] =
                static_cast<uint8_t>(SectionNames(profile, enclosure, zym::kSensorSlotsSection).size());
            for (int section = zym::kSensorVoltages; section <= zym::kSensorCurrents; ++section) {
                std::vector<Sensor> sensors = Sensors(profile, enclosure, section);
                reply[zym::kEnclosureValueCounts + section] = static_cast<uint8_t>(sensors.size());
                for (const Sensor& sensor : sensors) {
                    // Each sensor adds its value as 4 bytes little-endian. After the section,
                    // kEnclosureValueSize zero bytes per sensor follow, so n sensors grow the
                    // reply by n*(4+kEnclosureValueSize).
                    AppendLe32(reply, static_cast<uint32_t>(sensor.value));
                }
                reply.resize(reply.size() + zym::kEnclosureValueSize * sensors.size(), 0);  // second values
            }
            return reply;
        }
        case zym::kEnclosureSubBackup:
            // Only the controller's own number has a backup module.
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
    // The request must reach the data offset and carry both the mark byte and the four signature
    // bytes; otherwise it is not a pass-through request.
    if (length < zym::kDiskCommandData || data[zym::kDiskCommandMark] != zym::kDiskCommandMarkByte ||
        std::memcmp(data + zym::kDiskCommandSignature, zym::kDiskCommandSignatureText, 4) != 0) {
        return {};
    }
    const uint8_t* request = data + zym::kDiskCommandRequest;
    const DiskProfile* disk = FindDisk(
        profile, profile.generation == 3 ? data[zym::kDiskCommandEnclosure] : 0, data[zym::kDiskCommandSlot]);
    // Only SAS drives keep the background-scan results page; LOG SENSE names its page in
    // the low six bits of its byte 2.
    if (disk == nullptr || disk->kind != DiskKind::Sas || request[0] != zym::kLogSense ||
        (request[2] & 0x3F) != zym::kScanResultsPage) {
        return {0x02, 0, 0, 0, 0x05, 0x24};  // check condition: illegal request, invalid field
    }
    // The data-length field holds the page size, and the page's own length byte excludes its
    // 4-byte header.
    std::vector<uint8_t> reply(zym::kDiskReplyData + zym::kScanPageSize, 0);
    WriteLe32(reply.data() + zym::kDiskReplyDataLength, zym::kScanPageSize);
    uint8_t* page = reply.data() + zym::kDiskReplyData;
    page[zym::kScanPageCode] = zym::kScanResultsPage;
    page[zym::kScanPageLength] = zym::kScanPageSize - 4;
    // For example, slot 3 gives 60*20003+30 = 1200210 minutes, stored big-endian as SCSI log pages
    // are.
    uint32_t minutes = 60u * (20000u + static_cast<uint32_t>(disk->slot)) + 30u;
    WriteBe32(page + zym::kScanPowerOnMinutes, minutes);
    return reply;
}

}  // namespace zymsim
