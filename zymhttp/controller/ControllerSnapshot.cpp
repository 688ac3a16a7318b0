/*
 * Reads a controller's RAID sets, volumes, drives and sensors through the library into one
 * ControllerSnapshot, one section after another. It turns the support report's state texts into
 * the fixed state names. A section reader sets its read flag and fills its list only after the
 * library's list or record command returned kOk, so an unanswered section stays empty and
 * unflagged. Counts taken from replies are capped before indexing. Generation 3 controllers report
 * sensors per enclosure; older ones use one monitor reply, and two models named in the code use a
 * separate record instead.
 */
#include "ControllerSnapshot.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "ByteOrder.h"
#include "SupportReport.h"

namespace {

// Record capacities are counted in 512-byte blocks.
constexpr uint64_t kBlockBytes = 512;
// Cap on the RAID sets, volumes and per-set volumes read, whatever count a reply states.
constexpr size_t kMaxListed = 256;
// Volume state bits for which a progress ratio is reported.
constexpr uint32_t kRunningOperations = 0x1 | 0x4 | 0x8 | 0x100 | 0x8000;
constexpr uint32_t kBackupNotInstalled = 0xFF;
constexpr uint32_t kBackupFailed = 0xFE;
// A generation-3 enclosure sensor that is not fitted reads -20.
constexpr int32_t kAbsentTemperature = -20;
constexpr uint8_t kNoSataTemperature = 255;

// prefix followed by the number, built by appending (GCC 12 at -O3 warns of an overlap
// that is not there in a chain of + starting from a literal).
std::string Numbered(const char* prefix, int number) {
    std::string text = prefix;
    text.append(std::to_string(number));
    return text;
}

void ReadRaidSets(CBaseController& library, ControllerSnapshot& snapshot,
                  const std::function<bool()>& stopping) {
    // Room for the list header plus kMaxListed entries, so the clamped count below never indexes
    // past the buffer.
    std::vector<uint8_t> list(zym::kListEntries + kMaxListed * zym::kRaidSetListEntry);
    if (library.GetRaidSetList(list.data(), list.size()) != zymresult::kOk) {
        return;
    }
    snapshot.raidSetsRead = true;
    // A reply that claims 300 sets makes the loop read only the first 256 entries.
    uint32_t count = std::min<uint32_t>(ReadLe32(list.data() + zym::kListCount), kMaxListed);
    for (uint32_t n = 0; n < count; ++n) {
        const uint8_t* entry = list.data() + zym::ListEntryAt(n, zym::kRaidSetListEntry);
        zym::RaidSetView set(entry + zym::kListEntryRecord);
        // The set's state depends on its volumes', as the support report shows it.
        uint32_t states = 0;
        size_t volumes = std::min<size_t>(set.VolumeCount(), kMaxListed);
        // allFailed starts true only when the set has a volume, so a set with none is never all
        // failed.
        bool allFailed = volumes > 0;
        // A volume whose info cannot be read is skipped: it adds no state bits and does not clear
        // allFailed. A stop ends this loop early, but the set is still recorded with the states
        // read so far.
        for (size_t i = 0; i < volumes && !stopping(); ++i) {
            uint8_t volume[zym::kVolumeSize] = {};
            if (library.GetVolumeInfo(set.VolumeNumber(i), volume) != zymresult::kOk) {
                continue;
            }
            uint32_t state = zym::VolumeView(volume).State();
            states |= state;
            // allFailed stays true only while every volume read so far has this bit set.
            allFailed = allFailed && (state & 2) != 0;
        }
        RaidSetReading reading;
        reading.number = static_cast<int>(ReadLe32(entry + zym::kListEntryNumber));
        reading.name = set.Name();
        reading.memberDisks = set.MemberCount();
        // For example, 4 members with a smallest member of 1,000,000 blocks give 4 × 1,000,000 ×
        // 512 = 2,048,000,000 bytes.
        reading.capacityBytes = set.MemberCount() * set.SmallestMember() * kBlockBytes;
        reading.state = StateName(
            supportreport::RaidSetStateText(set.State(), set.Degraded(), states, allFailed), RaidSetStates());
        snapshot.raidSets.push_back(std::move(reading));
    }
}

void ReadVolumes(CBaseController& library, ControllerSnapshot& snapshot) {
    std::vector<uint8_t> list(zym::kVolumeListSize);
    if (library.GetVolumeList(list.data(), list.size()) != zymresult::kOk) {
        return;
    }
    snapshot.volumesRead = true;
    // Capped as for RAID sets; this reader makes no further controller calls per entry, so it does
    // not check stopping.
    uint32_t count = std::min<uint32_t>(ReadLe32(list.data() + zym::kListCount), kMaxListed);
    for (uint32_t n = 0; n < count; ++n) {
        const uint8_t* entry = list.data() + zym::ListEntryAt(n, zym::kVolumeListEntry);
        zym::VolumeView volume(entry + zym::kListEntryRecord);
        VolumeReading reading;
        reading.number = static_cast<int>(ReadLe32(entry + zym::kListEntryNumber));
        reading.name = volume.Name();
        reading.raidSet = volume.RaidSet();
        reading.raidLevel =
            supportreport::RaidLevelText(volume.RaidLevel(), volume.Flags(), volume.Members());
        reading.capacityBytes = volume.Capacity() * kBlockBytes;
        reading.state = StateName(supportreport::VolumeStateText(volume.State(), volume.Degraded(),
                                                                 volume.Flags(), volume.Progress()),
                                  VolumeStates());
        if ((volume.State() & kRunningOperations) != 0) {
            // Progress is scaled by 1000: 125 gives 0.125, and anything above 1000 is capped at
            // 1.0.
            reading.progressRatio = std::min(1.0, volume.Progress() / 1000.0);
        }
        snapshot.volumes.push_back(std::move(reading));
    }
}

void ReadDrives(CBaseController& library, ControllerSnapshot& snapshot, bool generation3) {
    std::vector<uint8_t> list(zym::kDiskListSize);
    if (library.GetDiskList(list.data(), list.size()) != zymresult::kOk) {
        return;
    }
    snapshot.drivesRead = true;
    // The drive count is capped at the library's list maximum, so DiskEntryAt stays inside the
    // buffer.
    uint32_t count = std::min<uint32_t>(ReadLe32(list.data() + zym::kListCount), zym::kDiskListMaxEntries);
    for (uint32_t n = 0; n < count; ++n) {
        zym::DiskEntryView entry(list.data() + zym::DiskEntryAt(n));
        zym::DiskView disk = entry.Disk();
        uint8_t flags = disk.DeviceFlags();
        if (flags == 0) {
            continue;  // an empty slot
        }
        uint8_t type = disk.Type();
        DriveReading reading;
        // Numbers are 0-based in the record. Enclosure 0, slot 2 becomes "E1S3" on generation 3;
        // before that, slot 2 gives "3".
        reading.slot = generation3
                           ? Numbered("E", entry.Enclosure() + 1).append(Numbered("S", entry.Slot() + 1))
                           : std::to_string(entry.Slot() + 1);
        reading.model = disk.Model();
        reading.serial = disk.Serial();
        reading.capacityBytes = disk.Capacity() * kBlockBytes;
        // Offline is tested first, so a drive with both bits set is reported offline.
        reading.state = (flags & zym::kDiskOfflinedBit) != 0 ? "offline"
                        : (flags & zym::kDiskFailedBit) != 0 ? "failed"
                                                             : "normal";
        // Which temperature field holds the reading follows the drive's kind, as in the
        // support report.
        if (!generation3 || (type & zym::kDiskTypeSata) != 0) {
            reading.kind = "sata";
            // 255 in the SATA field means no reading, and the temperature is left unset. On the
            // SAS/NVMe branch the value is always taken.
            if (disk.SataTemperature() != kNoSataTemperature) {
                reading.temperatureCelsius = disk.SataTemperature();
            }
        } else {
            reading.kind = (type & zym::kDiskTypeNvme) != 0 ? "nvme" : "sas";
            reading.temperatureCelsius = disk.Temperature();
        }
        snapshot.drives.push_back(std::move(reading));
    }
}

void AddSection(ControllerSnapshot& snapshot, const zym::SensorRecordView& sensors,
                const std::string& location, int section, SensorKind kind, double scale) {
    // Each entry's raw value is read as signed and multiplied by scale; a voltage of 12000 at
    // scale 0.001 becomes 12.0.
    for (size_t i = 0; i < sensors.Entries(section); ++i) {
        auto raw = static_cast<int32_t>(sensors.Value(section, i));
        if (kind == SensorKind::kTemperature && raw == kAbsentTemperature) {
            continue;
        }
        snapshot.sensors.push_back({location, sensors.EntryName(section, i), kind, raw * scale});
    }
}

void ReadBackup(ControllerSnapshot& snapshot, const zym::SensorRecordView& sensors) {
    // One backup entry is a status value. Exactly kSensorBackupEntries entries mean a module
    // reported by its voltage. Any other count leaves backup unset.
    if (sensors.BackupCount() == 1) {
        uint32_t value = sensors.BackupValue(0);
        BackupReading backup;
        backup.state = value == kBackupNotInstalled ? "not_installed"
                       : value == kBackupFailed     ? "failed"
                                                    : "ok";
        // A value of 85 gives a charge of 0.85; values between 101 and 253 are capped at 1.0.
        if (backup.state == "ok") {
            backup.chargeRatio = std::min(1.0, value / 100.0);
        }
        snapshot.backup = backup;
    } else if (sensors.BackupCount() == zym::kSensorBackupEntries) {
        // Here the module is reported as ok without a charge, and its first value is added as a
        // controller voltage in volts.
        snapshot.backup = BackupReading{"ok", std::nullopt};
        snapshot.sensors.push_back(
            {"controller", sensors.BackupName(0), SensorKind::kVoltage, sensors.BackupValue(0) / 1000.0});
    }
}

// Every GetEnclosureSensors call writes into the same record buffer that sensors views, so each
// AddSection reads the most recent reply.
void ReadEnclosureSensors(CBaseController& library, ControllerSnapshot& snapshot) {
    int enclosures = library.SysInfoByte(zym::kSysInfoEnclosures);
    std::vector<uint8_t> record(zym::kSensorRecordSize);
    zym::SensorRecordView sensors(record.data());
    // The number after the last enclosure is the controller itself.
    if (library.GetEnclosureSensors(enclosures, record.data()) == zymresult::kOk) {
        snapshot.sensorsRead = true;
        AddSection(snapshot, sensors, "controller", zym::kSensorTemperatures, SensorKind::kTemperature, 1);
        AddSection(snapshot, sensors, "controller", zym::kSensorFans, SensorKind::kFan, 1);
        AddSection(snapshot, sensors, "controller", zym::kSensorVoltages, SensorKind::kVoltage, 0.001);
        ReadBackup(snapshot, sensors);
    }
    // An enclosure is skipped when its info cannot be read, its type is 0 or its sensors cannot be
    // read. sensorsRead becomes true if the controller or any enclosure answered.
    for (int enclosure = 0; enclosure < enclosures; ++enclosure) {
        uint8_t info[zym::kEnclosureSize] = {};
        if (library.GetEnclosureInfo(enclosure, info) != zymresult::kOk ||
            zym::EnclosureView(info).Type() == 0 ||
            library.GetEnclosureSensors(enclosure, record.data()) != zymresult::kOk) {
            continue;
        }
        snapshot.sensorsRead = true;
        std::string location = Numbered("enclosure", enclosure + 1);
        AddSection(snapshot, sensors, location, zym::kSensorTemperatures, SensorKind::kTemperature, 1);
        AddSection(snapshot, sensors, location, zym::kSensorFans, SensorKind::kFan, 1);
        AddSection(snapshot, sensors, location, zym::kSensorVoltages, SensorKind::kVoltage, 0.001);
        AddSection(snapshot, sensors, location, zym::kSensorCurrents, SensorKind::kCurrent, 0.001);
        AddSection(snapshot, sensors, location, zym::kSensorPowerSupplies, SensorKind::kPowerSupply, 1);
        // Only this enclosure's supply entries are rewritten. Earlier enclosures have a different
        // location and were already set to 1 or 0.
        for (SensorReading& reading : snapshot.sensors) {
            // The record says 1 for a good supply; anything else is a failed one.
            if (reading.kind == SensorKind::kPowerSupply && reading.location == location) {
                reading.value = reading.value == 1 ? 1 : 0;
            }
        }
    }
}

// read is only ever cleared, never set, so after several calls it is true only if every call
// succeeded. A failed call returns an empty list.
std::vector<uint16_t> MonitorValues(CBaseController& library, int type, bool& read) {
    uint8_t record[zym::kHardwareMonitorSize] = {};
    if (library.GetHardwareMonitor(type, record) != zymresult::kOk) {
        read = false;
        return {};
    }
    zym::HardwareMonitorView monitor(record);
    // The value count is capped at the library's maximum before Value is called.
    std::vector<uint16_t> values(std::min<size_t>(monitor.Count(), zym::kHardwareMonitorMaxValues));
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = monitor.Value(i);
    }
    return values;
}

// Controllers before generation 3: one monitor reply for the whole controller, with
// numbered fans, temperatures and voltage pairs (nominal, measured) in millivolts.
void ReadOlderMonitor(CBaseController& library, ControllerSnapshot& snapshot) {
    // The inquiry reply supplies the model name, which decides between the separate record and the
    // typed monitor replies.
    uint8_t inquiry[64] = {};
    if (library.GetInquiry(inquiry) != zymresult::kOk) {
        return;
    }
    std::string model = zym::InquiryView(inquiry).ModelName();
    if (strcasecmp(model.c_str(), "ZYM-7310") == 0 || strcasecmp(model.c_str(), "ZYM-7320") == 0) {
        std::vector<uint8_t> legacy(zym::kLegacyMonitorSize);
        if (library.GetLegacyHardwareMonitor(legacy.data()) != zymresult::kOk) {
            return;
        }
        zym::LegacyMonitorView monitor(legacy.data());
        snapshot.sensorsRead = true;
        auto& sensors = snapshot.sensors;
        sensors.push_back({"controller", "Controller Temp", SensorKind::kTemperature,
                           static_cast<double>(monitor.ControllerTemperature())});
        sensors.push_back({"controller", "BackPlane Temp", SensorKind::kTemperature,
                           static_cast<double>(monitor.BackplaneTemperature())});
        sensors.push_back({"controller", "Fan", SensorKind::kFan, static_cast<double>(monitor.Fan())});
        static const char* const kNames[] = {"Power +12.00V", "Power +5.00V", "Power +3.30V", "Power +1.50V"};
        // The four voltages are listed in the order of kNames; Voltage(i) is taken in millivolts
        // and shown in volts.
        for (size_t i = 0; i < 4; ++i) {
            sensors.push_back({"controller", kNames[i], SensorKind::kVoltage, monitor.Voltage(i) / 1000.0});
        }
        return;
    }
    // If any of the four replies fails, no older-monitor sensors or backup are recorded at all.
    bool read = true;
    std::vector<uint16_t> fans = MonitorValues(library, zym::kMonitorFans, read);
    std::vector<uint16_t> temperatures = MonitorValues(library, zym::kMonitorTemperatures, read);
    std::vector<uint16_t> voltages = MonitorValues(library, zym::kMonitorVoltages, read);
    std::vector<uint16_t> batteries = MonitorValues(library, zym::kMonitorBattery, read);
    if (!read) {
        return;
    }
    snapshot.sensorsRead = true;
    for (size_t i = 0; i < fans.size(); ++i) {
        if (fans[i] != 0xFFFF) {
            snapshot.sensors.push_back({"controller", Numbered("Fan#", static_cast<int>(i + 1)),
                                        SensorKind::kFan, static_cast<double>(fans[i])});
        }
    }
    for (size_t i = 0; i < temperatures.size(); ++i) {
        // An entry with the absent bit set is left out; the others are recorded unscaled.
        if ((temperatures[i] & zym::kMonitorTemperatureAbsent) == 0) {
            snapshot.sensors.push_back({"controller", Numbered("Temperature#", static_cast<int>(i + 1)),
                                        SensorKind::kTemperature, static_cast<double>(temperatures[i])});
        }
    }
    // The values are read in pairs: nominal 12000 and measured 11950 give "Power +12.00V" with the
    // value 11.95. An odd trailing value is ignored.
    for (size_t k = 0; k + 1 < voltages.size(); k += 2) {
        char name[32];
        std::snprintf(name, sizeof(name), "Power +%.2fV", voltages[k] / 1000.0);
        snapshot.sensors.push_back({"controller", name, SensorKind::kVoltage, voltages[k + 1] / 1000.0});
    }
    // Only the first battery value is used, with the same status and charge rules as the enclosure
    // backup.
    if (!batteries.empty()) {
        uint16_t battery = batteries.front();
        BackupReading backup;
        backup.state = battery == kBackupNotInstalled ? "not_installed"
                       : battery == kBackupFailed     ? "failed"
                                                      : "ok";
        if (backup.state == "ok") {
            backup.chargeRatio = std::min(1.0, battery / 100.0);
        }
        snapshot.backup = backup;
    }
}

}  // namespace

const std::vector<std::string>& RaidSetStates() {
    static const std::vector<std::string> kStates = {"normal",    "degraded",   "initializing",
                                                     "migrating", "rebuilding", "checking",
                                                     "cloning",   "incomplete", "unknown"};
    return kStates;
}

const std::vector<std::string>& VolumeStates() {
    static const std::vector<std::string> kStates = {
        "normal",  "degraded", "failed",    "initializing", "migrating",    "rebuilding", "checking",
        "cloning", "locked",   "need_init", "need_migrate", "need_rebuild", "need_check", "unknown"};
    return kStates;
}

const std::vector<std::string>& DriveStates() {
    static const std::vector<std::string> kStates = {"normal", "failed", "offline"};
    return kStates;
}

// Everything from the first '(' on is dropped, spaces become underscores and letters become lower
// case. A text without '(' is taken whole, because find returns npos and substr keeps the rest.
std::string StateName(const std::string& reportText, const std::vector<std::string>& states) {
    std::string name;
    for (char c : reportText.substr(0, reportText.find('('))) {
        name.push_back(c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (name == "incompleted") {
        name = "incomplete";
    } else if (name == "unkonwn") {
        name = "unknown";
    }
    return std::find(states.begin(), states.end(), name) != states.end() ? name : "unknown";
}

// Sections run in a fixed order: sets, volumes, drives, sensors. stopping is checked before each
// section and, in the RAID set reader, before each volume read. The other sections run to their
// end once started.
ControllerSnapshot ReadControllerSnapshot(CBaseController& library, const std::function<bool()>& stopping) {
    ControllerSnapshot snapshot;
    // generation3 chooses both the drive slot naming and the sensor reader.
    bool generation3 = library.SysInfoByte(zym::kSysInfoGeneration) == 3;
    const std::function<void()> sections[] = {
        [&] { ReadRaidSets(library, snapshot, stopping); },
        [&] { ReadVolumes(library, snapshot); },
        [&] { ReadDrives(library, snapshot, generation3); },
        [&] { generation3 ? ReadEnclosureSensors(library, snapshot) : ReadOlderMonitor(library, snapshot); },
    };
    for (const auto& section : sections) {
        if (stopping()) {
            break;
        }
        section();
    }
    return snapshot;
}
