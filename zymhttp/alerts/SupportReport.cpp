// The support report of one controller: system information, raid sets, volume sets,
// drives and the hardware monitor, one section after the other.
#include "SupportReport.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"
#include "FixedText.h"

namespace supportreport {
namespace {

constexpr const char kRule43[] = "===========================================\n";
constexpr const char kRule53[] = "=====================================================\n";
constexpr const char kRule63[] = "===============================================================\n";
// Written as two line feeds; stored, each becomes CR CR LF.
constexpr const char kSeparator[] = "\r\n\r\n";

constexpr size_t kRaidSetEntry = 4 + zym::kRaidSetSize;
constexpr size_t kMaxVolumesPerSet = 128;
constexpr int kMaxFileCounter = 100000;

std::string Text(const uint8_t* at, size_t size) {
    return ReadFixedText(at, size);
}

double Gigabytes(uint64_t blocks) {
    return static_cast<double>(blocks) * 512.0 / 1e9;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (length < 0) {
        return {};
    }
    return std::string(buffer, std::min(static_cast<size_t>(length), sizeof(buffer) - 1));
}

// The report text under construction.
class Report {
public:
    void Add(const std::string& text) { m_text += text; }
    template <typename... Args>
    void Line(const char* format, Args... args) {
        m_text += Format(format, args...);
    }
    void Line(const char* text) { m_text += text; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// The sensor record's name of entry i of a section (48-byte names from namesAt).
std::string SensorName(const uint8_t* record, size_t namesAt, size_t i) {
    return Text(record + namesAt + i * zym::kSensorNameSize, zym::kSensorNameSize);
}

struct Controller {
    CBaseController& library;
    bool generation3;
};

void SystemSection(Controller& c, Report& report) {
    uint8_t info[zym::kSysInfoSize] = {};
    if (c.library.GetSystemInfo(info) != zymresult::kOk) {
        return;
    }
    report.Line("The System Information\n");
    report.Line(kRule43);
    auto number = [&](size_t field) { return static_cast<int>(ReadLe32(info + field)); };
    const uint8_t* address = info + zym::kSysInfoIpAddress;
    report.Line("Main Processor     : %dMHz\n", number(zym::kSysInfoCpuMhz));
    report.Line("CPU ICache Size    : %dKB\n", number(zym::kSysInfoInstructionCache) / 1024);
    report.Line("CPU DCache Size    : %dKB\n", number(zym::kSysInfoDataCache) / 1024);
    report.Line("CPU SCache Size    : %dKB\n", number(zym::kSysInfoSecondaryCache) / 1024);
    report.Line("System Memory      : %dMB/%dMHz%s\n", number(zym::kSysInfoMemoryMb),
                number(zym::kSysInfoMemoryMhz), info[zym::kSysInfoEcc] != 0 ? "/ECC" : "");
    report.Line("Firmware Version   : %s\n", Text(info + zym::kSysInfoFirmware, 16).c_str());
    report.Line("BOOT ROM Version   : %s\n", Text(info + zym::kSysInfoBootRom, 16).c_str());
    report.Line("Serial Number      : %s", Text(info + zym::kSysInfoSerial, 16).c_str());
    report.Line("\n");
    report.Line("Controller Name    : %s%s\n", Text(info + zym::kSysInfoModelName, 8).c_str(),
                Text(info + zym::kSysInfoModelSuffix, 8).c_str());
    if (info[zym::kSysInfoNetworkValid] != 0) {
        report.Line("Current IP Address : %d.%d.%d.%d\n", address[0], address[1], address[2], address[3]);
    }
}

int VolumeNumber(const uint8_t* raidSet, size_t i) {
    return i < 16 ? raidSet[zym::kRaidSetVolumes + i] : raidSet[zym::kRaidSetMoreVolumes + i];
}

void RaidSetSection(Controller& c, Report& report) {
    std::vector<uint8_t> list(4 + 256 * kRaidSetEntry);
    if (c.library.GetRaidSetList(list.data(), list.size()) != zymresult::kOk) {
        return;
    }
    report.Line("Raid Set Information \n");
    report.Line(kRule43);
    uint32_t count = std::min<uint32_t>(ReadLe32(list.data()), 256);
    for (uint32_t n = 0; n < count; ++n) {
        const uint8_t* set = list.data() + 4 + n * kRaidSetEntry + 4;
        size_t volumes = std::min<size_t>(set[zym::kRaidSetVolumeCount], kMaxVolumesPerSet);
        uint32_t states = 0;
        bool allFailed = volumes > 0;
        bool readable = true;
        for (size_t i = 0; i < volumes; ++i) {
            uint8_t volume[zym::kVolumeSize] = {};
            if (c.library.GetVolumeInfo(VolumeNumber(set, i), volume) != zymresult::kOk) {
                readable = false;
                break;
            }
            uint32_t state = ReadLe32(volume + zym::kVolumeState);
            states |= state;
            allFailed = allFailed && (state & 2) != 0;
        }
        if (!readable) {
            continue;
        }
        uint8_t members = set[zym::kRaidSetMemberCount];
        uint64_t smallest = ReadLe64(set + zym::kRaidSetSmallestMember);
        size_t segments = std::min<size_t>(set[83], 7);
        uint64_t largestFree = ReadLe32(set + 84);
        for (size_t i = 1; i < segments; ++i) {
            largestFree = std::max<uint64_t>(largestFree, ReadLe32(set + 84 + 4 * i));
        }
        uint8_t flags = set[zym::kRaidSetState];
        report.Line("Raid Set Name        : %s\n", Text(set, 16).c_str());
        report.Line("Member Disks         : %d\n", members);
        report.Line("Total Raw Capacity   : %.1fGB\n", static_cast<double>(members) * Gigabytes(smallest));
        report.Line("Free Raw Capacity    : %.1fGB\n",
                    static_cast<double>(members) * static_cast<double>(largestFree) * 512.0 * 512.0 / 1e9);
        report.Line("Min Member Disk Size : %.1fGB\n", Gigabytes(smallest));
        if (c.generation3) {
            uint8_t support = set[zym::kRaidSetVolumeLimit];
            report.Line("Supported Volumes    : %d\n",
                        (support & 0x80) != 0 && (support & 3) == 1 ? 128 : 16);
        }
        report.Line("Raid Set Power State : %s\n", (flags & 0x10) != 0 ? "Spun Down" : "Operating");
        report.Line(
            "Raid Set State       : %s\n",
            RaidSetStateText(flags, ReadLe32(set + zym::kRaidSetDegraded), states, allFailed).c_str());
        report.Line("Security Status      : %s\n",
                    (ReadLe16(set + zym::kRaidSetFlags) & 0x1000) != 0 ? "SED RaidSet" : "ISE Disks");
        report.Line("Member Disk Channels : %s\n", MemberChannelText(set, c.generation3).c_str());
    }
}

void VolumeSetSection(Controller& c, Report& report, int model) {
    std::vector<uint8_t> list(4 + 256 * zym::kVolumeListEntry);
    if (c.library.GetVolumeList(list.data(), list.size()) != zymresult::kOk) {
        return;
    }
    report.Line("Volume Set Information \n");
    report.Line(kRule43);
    uint32_t count = std::min<uint32_t>(ReadLe32(list.data()), 256);
    for (uint32_t n = 0; n < count; ++n) {
        const uint8_t* volume = list.data() + 4 + n * zym::kVolumeListEntry + 4;
        uint32_t volumeFlags = ReadLe32(volume + zym::kVolumeFlags);
        uint8_t level = volume[zym::kVolumeRaidLevel];
        uint8_t members = volume[zym::kVolumeMembers];
        std::string state =
            VolumeStateText(ReadLe32(volume + zym::kVolumeState), ReadLe32(volume + zym::kVolumeDegraded),
                            volumeFlags, ReadLe32(volume + zym::kVolumeProgress));
        std::string stripe = level == 2 || level == 5 || level == 6
                                 ? "N.A."
                                 : Format("%dK", static_cast<int>(ReadLe32(volume + zym::kVolumeStripe) / 2));
        uint8_t raidSet[zym::kRaidSetSize] = {};
        if (c.library.GetRaidSetInfo(volume[zym::kVolumeRaidSet], raidSet) != zymresult::kOk) {
            break;
        }
        bool spansSets = (volumeFlags & 0x100000) != 0;
        report.Line("Volume Set Name   : %s\n", Text(volume + zym::kVolumeName, 16).c_str());
        report.Line("Volume Serial     : %s\n",
                    Text(volume + zym::kVolumeSerialText, zym::kVolumeSerialTextSize).c_str());
        if (!spansSets) {
            report.Line("Raid Set Name     : %s\n", Text(raidSet, 16).c_str());
        }
        report.Line("Volume Capacity   : %.1fGB\n", Gigabytes(ReadLe64(volume + zym::kVolumeCapacity)));
        report.Line("SCSI Ch/Id/Lun    : %s\n", ScsiAddressText(volume).c_str());
        report.Line("Raid Level        : %s\n", RaidLevelText(level, volumeFlags, members).c_str());
        report.Line("Stripe Size       : %s\n", stripe.c_str());
        if (spansSets) {
            report.Line("Member Disks      : %d*%d\n", volume[zym::kVolumeSpannedSets], members);
        } else {
            report.Line("Member Disks      : %d\n", members);
        }
        report.Line("Cache Mode        : %s\n",
                    volume[zym::kVolumeWriteBack] != 0 ? "Write Back" : "Write Through");
        report.Line("Write Protection  : %s\n", (volumeFlags & 0x4000) != 0 ? "Enabled" : "Disabled");
        if (model != 0x4468) {
            const char* encryption = (volumeFlags & 0x8000) == 0       ? "Non-Encrypted"
                                     : (volumeFlags & 0x40000000) != 0 ? "Encrypted, Unlocked"
                                                                       : "Encrypted, Locked";
            report.Line("Volume Encryption : %s\n", encryption);
        }
        report.Line("IO Mode           : %s\n", (volumeFlags & 0x2000) != 0 ? "Direct IO" : "Cached IO");
        report.Line("Current IO Mode   : %s\n", (volumeFlags & 0x80000000u) != 0 ? "Direct IO" : "Cached IO");
        report.Line("Tagged Queuing    : %s\n", volume[zym::kVolumeTagged] != 0 ? "Enabled" : "Disabled");
        report.Line("Volume State      : %s\n", state.c_str());
    }
}

std::string ByteOrNa(uint8_t value) {
    return value == 255 ? std::string("N.A.") : Format("%d", value);
}

void DaysHoursMinutes(Report& report, const char* format, uint32_t minutes) {
    report.Line(format, static_cast<int>(minutes / 1440), static_cast<int>(minutes % 1440 / 60),
                static_cast<int>(minutes % 60));
}

void SataLines(Report& report, const uint8_t* entry) {
    uint8_t temperature = entry[132];
    report.Line("Device Temperature                 : %s\n",
                temperature == 255 ? "N.A." : Format("%d C", temperature).c_str());
    static const char* const kSmart[] = {
        "SMART Read Error Rate              : %s(%s)\n", "SMART Spinup Time                  : %s(%s)\n",
        "SMART Reallocation Count           : %s(%s)\n", "SMART Seek Error Rate              : %s(%s)\n",
        "SMART Spinup Retries               : %s(%s)\n", "SMART Calibration Retries          : %s(%s)\n"};
    for (size_t i = 0; i < 6; ++i) {
        size_t at = 108 + 4 * i;
        report.Line(kSmart[i], ByteOrNa(entry[at]).c_str(), ByteOrNa(entry[at + 1]).c_str());
    }
}

void NvmeLines(Report& report, const uint8_t* entry) {
    uint8_t warning = entry[123];
    auto yesNo = [](bool yes) { return yes ? "Yes" : "No"; };
    report.Line("Rotation Speed                     : %s\n", "SSD");
    report.Line("Device Temperature                 : %d C\n", ReadLe16(entry + 108));
    report.Line("NVME Revision                      : %d.%d\n", ReadLe16(entry + 116), entry[115]);
    report.Line("Max Data Transfer Size             : %.0f KB\n", std::ldexp(1.0, entry[124] + 12) / 1024.0);
    report.Line("Available Spare                    : %d%%\n", entry[130]);
    report.Line("Available Spare Threshold          : %d%%\n", entry[131]);
    report.Line("Usage Percentage                   : %d%%\n", entry[132]);
    report.Line("Warning Temperature                : %d C\n", ReadLe16(entry + 138));
    report.Line("Critical Temperature               : %d C\n", ReadLe16(entry + 140));
    report.Line("Host Read Commands                 : %lld\n", static_cast<long long>(ReadLe64(entry + 178)));
    report.Line("Host Write Commands                : %lld\n", static_cast<long long>(ReadLe64(entry + 186)));
    report.Line("Data Read                          : %.3f TB\n",
                static_cast<double>(ReadLe64(entry + 194)) * 1000.0 * 0.5 / 1e9);
    report.Line("Data Written                       : %.3f TB\n",
                static_cast<double>(ReadLe64(entry + 202)) * 1000.0 * 0.5 / 1e9);
    report.Line("Power Cycles                       : %d\n", static_cast<int>(ReadLe32(entry + 150)));
    report.Line("Unsafe Shutdowns                   : %d\n", static_cast<int>(ReadLe32(entry + 158)));
    report.Line("Media And Data Integrity Errors    : %d\n", static_cast<int>(ReadLe32(entry + 162)));
    uint32_t hours = ReadLe32(entry + 154);
    report.Line("Power On Hours                     : %d Days %d Hours\n", static_cast<int>(hours / 24),
                static_cast<int>(hours % 24));
    DaysHoursMinutes(report, "Busy Time                          : %d Days %d Hours %d Minutes\n",
                     ReadLe32(entry + 146));
    DaysHoursMinutes(report, "Operation In Warning Temperature   : %d Days %d Hours %d Minutes\n",
                     ReadLe32(entry + 166));
    DaysHoursMinutes(report, "Operation In Critical Temperature  : %d Days %d Hours %d Minutes\n",
                     ReadLe32(entry + 170));
    report.Line("Spare Threshold Warning\t           : %s\n", "No");
    report.Line("Temperature Warning                : %s\n", yesNo(warning & 1));
    report.Line("Reliability Warning                : %s\n", yesNo(warning & 2));
    report.Line("Read Only Mode Warning\t           : %s\n", yesNo(warning & 3));
    report.Line("Volatile Backup Device Failed\t   : %s\n", yesNo(warning & 4));
}

void SasLines(Controller& c, Report& report, const uint8_t* entry) {
    uint16_t speed = ReadLe16(entry + 106);
    if (speed == 1) {
        report.Line("Rotation Speed                     : %s\n", "SSD");
    } else {
        report.Line("Rotation Speed                     : %d(RPM)\n", speed);
    }
    report.Line("Device Temperature                 : %d C\n", ReadLe16(entry + 108));
    static const char* const kCounters[] = {"Read Errors Receovered W/O Delay   : 0x%.16llX\n",
                                            "Read Errors Receovered W Delay     : 0x%.16llX\n",
                                            "Read Errors Receovered W Retry     : 0x%.16llX\n",
                                            "Read Errors Receovered             : 0x%.16llX\n",
                                            "Read Total Bytes                   : 0x%.16llX\n",
                                            "Read Errors Unrecovered            : 0x%.16llX\n",
                                            "Write Errors Receovered W/O Delay  : 0x%.16llX\n",
                                            "Write Errors Receovered W Delay    : 0x%.16llX\n",
                                            "Write Errors Receovered W Retry    : 0x%.16llX\n",
                                            "Write Errors Receovered            : 0x%.16llX\n",
                                            "Write Total Bytes                  : 0x%.16llX\n",
                                            "Write Errors Unrecovered           : 0x%.16llX\n",
                                            "Verify Errors Receovered W/O Delay : 0x%.16llX\n",
                                            "Verify Errors Receovered W Delay   : 0x%.16llX\n",
                                            "Verify Errors Receovered W Retry   : 0x%.16llX\n",
                                            "Verify Errors Receovered           : 0x%.16llX\n",
                                            "Verify Errors Unrecovered          : 0x%.16llX\n",
                                            "Non-Medium Errors                  : 0x%.16llX\n",
                                            "Defect PList Block Count           : 0x%.16llX\n",
                                            "Defect GList Block Count           : 0x%.16llX\n"};
    for (size_t i = 0; i < 20; ++i) {
        report.Line(kCounters[i], static_cast<unsigned long long>(ReadLe64(entry + 114 + 8 * i)));
    }
    // Accumulated power-on minutes from the background-scan results log page.
    std::vector<uint8_t> request(zym::kPassThroughRecordSize, 0);
    request[0] = 0x4D;
    request[2] = 0x55;
    request[8] = 20;
    request[zym::kPassThroughRequestLength] = 16;
    request[zym::kPassThroughDirection] = 1;
    if (c.library.DiskPassThrough(entry[0], entry[1], request.data()) != zymresult::kOk) {
        report.Line("Power On Hours(POH)                : Unknown\n");
        return;
    }
    const uint8_t* page = request.data() + zym::kPassThroughData;
    double hours = (page[4] == 0 && page[5] == 0) ? ReadBe32(page + 8) / 60.0 : 0.0;
    report.Line("Power On Hours(POH)                : %.2f\n", hours);
}

void DriveSection(Controller& c, Report& report) {
    std::vector<uint8_t> list(zym::kDiskListSize);
    if (c.library.GetDiskList(list.data(), list.size()) != zymresult::kOk) {
        return;
    }
    report.Line("Drives Information \n");
    report.Line(kRule63);
    std::vector<uint8_t> sensors(zym::kSensorRecordSize);
    int sensorEnclosure = -1;
    uint32_t count = std::min<uint32_t>(ReadLe32(list.data()), 320);
    for (uint32_t n = 0; n < count; ++n) {
        const uint8_t* entry = list.data() + 4 + n * zym::kDiskEntrySize;
        if (c.generation3 && entry[0] != sensorEnclosure) {
            sensorEnclosure = entry[0];
            if (c.library.GetEnclosureSensors(sensorEnclosure, sensors.data()) != zymresult::kOk) {
                return;
            }
        }
        uint8_t deviceFlags = entry[78];
        if (deviceFlags == 0) {
            continue;
        }
        uint8_t type = entry[79];
        uint16_t security = ReadLe16(entry + 292);
        bool secure = (security & 0x20) != 0;
        std::string model = Text(entry + 2, 40);
        if (secure) {
            model.erase(model.find_last_not_of(' ') + 1);
            model = model.substr(0, 36) + "(SED)";
        }
        const char* state = (deviceFlags & 4) != 0      ? "Offlined"
                            : (deviceFlags & 0x10) != 0 ? "FAILED"
                                                        : "NORMAL";
        if (c.generation3) {
            std::string kind = Format("%s(%llX)", (type & 1) != 0 ? "SATA" : "SAS",
                                      static_cast<unsigned long long>(ReadLe64(entry + 98)));
            report.Line("Device Type                        : %s\n", kind.c_str());
            std::string slotName = entry[1] < zym::kSensorMaxSlots
                                       ? SensorName(sensors.data(), zym::kSensorSlotNames, entry[1])
                                       : "";
            report.Line("Device Location                    : Enclosure#%d %s\n", entry[0] + 1,
                        slotName.c_str());
        } else {
            report.Line("IDE Channel                        : %d\n", entry[1] + 1);
        }
        report.Line("Model Name                         : %s\n", model.c_str());
        report.Line("Serial Number                      : %s\n", Text(entry + 42, 20).c_str());
        report.Line("Firmware Rev.                      : %s\n", Text(entry + 62, 8).c_str());
        report.Line("Disk Capacity                      : %.1fGB\n", Gigabytes(ReadLe64(entry + 70)));
        report.Line("Device State                       : %s\n", state);
        if (secure) {
            report.Line("Security Capability                : %s\n",
                        (security & 0x10) != 0 ? "TCG SED" : "Cryptographic Erase And Password");
            report.Line("Security State                     : %s\n", (security & 0x40) == 0   ? "Disabled"
                                                                     : (security & 0x80) != 0 ? "Locked"
                                                                                              : "Unlocked");
        } else {
            report.Line("Security Capability                : %s\n", "N.A.");
            report.Line("Security State                     : %s\n", "N.A.");
        }
        report.Line("Timeout Count                      : %d\n", static_cast<int>(ReadLe32(entry + 94)));
        report.Line("Media Error Count                  : %d\n", static_cast<int>(ReadLe32(entry + 90)));
        if (!c.generation3 || (type & 1) != 0) {
            SataLines(report, entry);
        } else if ((type & 0x40) != 0) {
            NvmeLines(report, entry);
        } else {
            SasLines(c, report, entry);
        }
        report.Line(kSeparator);
    }
}

// Generation-3 monitor: the controller's own sensors, then each enclosure's.
void EnclosureMonitor(Controller& c, Report& report) {
    int enclosures = c.library.SysInfoByte(zym::kSysInfoEnclosures);
    std::vector<uint8_t> record(zym::kSensorRecordSize);
    const uint8_t* r = record.data();
    auto section = [&](int number) { return zym::SensorSection(number); };
    auto value = [&](int number, size_t i) {
        return ReadLe32(r + section(number) + zym::kSensorValuesOffset + 4 * i);
    };
    auto name = [&](int number, size_t i) {
        return SensorName(r, section(number) + zym::kSensorNamesOffset, i);
    };
    auto entries = [&](int number) { return std::min<size_t>(r[section(number)], zym::kSensorMaxEntries); };

    report.Line("The Hardware Monitor Information\n");
    report.Line(kRule53);
    report.Line("[Controller H/W Monitor]\n");
    if (c.library.GetEnclosureSensors(enclosures, record.data()) == zymresult::kOk) {
        for (size_t i = 0; i < entries(4); ++i) {
            report.Line("  %-32s : %u C\n", name(4, i).c_str(), value(4, i));
        }
        for (size_t i = 0; i < entries(2); ++i) {
            report.Line("  %-32s : %u RPM\n", name(2, i).c_str(), value(2, i));
        }
        for (size_t i = 0; i < entries(1); ++i) {
            report.Line("  %-32s : %2.3lf V\n", name(1, i).c_str(), value(1, i) / 1000.0);
        }
        auto backupName = [&](size_t i) { return SensorName(r, zym::kSensorBackupNames, i); };
        auto backupValue = [&](size_t i) { return ReadLe32(r + zym::kSensorBackupValues + 4 * i); };
        if (r[zym::kSensorBackupCount] == 1) {
            uint32_t v = backupValue(0);
            if (v == 0xFF) {
                report.Line("  %-32s : Not Installed\n", backupName(0).c_str());
            } else if (v == 0xFE) {
                report.Line("  %-32s : Failed\n", backupName(0).c_str());
            } else {
                report.Line("  %-32s : %d%%\n", backupName(0).c_str(), static_cast<int>(v));
            }
        } else if (r[zym::kSensorBackupCount] == 5) {
            report.Line("  %-32s : (%s)%2.3lf V\n", backupName(0).c_str(),
                        ReadLe32(r + zym::kSensorBackupCharging) != 0 ? "Charging" : "Charged",
                        backupValue(0) / 1000.0);
            for (size_t i = 1; i < 4; ++i) {
                report.Line("  %-32s : %u\n", backupName(i).c_str(), backupValue(i));
            }
            if (r[zym::kSensorBackupKind] != 0) {
                report.Line("  %-32s : %2.3lfu\n", backupName(4).c_str(), backupValue(4) / 1000.0);
            } else {
                report.Line("  %-32s : %u\n", backupName(4).c_str(), backupValue(4));
            }
        }
    }
    for (int enclosure = 0; enclosure < enclosures; ++enclosure) {
        uint8_t info[zym::kEnclosureSize] = {};
        if (c.library.GetEnclosureInfo(enclosure, info) != zymresult::kOk || info[zym::kEnclosureType] == 0) {
            continue;
        }
        report.Line("[Enclosure#%d : %s%s%s]\n", enclosure + 1, Text(info, 8).c_str(),
                    Text(info + 8, 16).c_str(), Text(info + 24, 4).c_str());
        if (c.library.GetEnclosureSensors(enclosure, record.data()) != zymresult::kOk) {
            continue;
        }
        for (size_t i = 0; i < entries(1); ++i) {
            report.Line("  %-32s : %2.3lf V\n", name(1, i).c_str(), value(1, i) / 1000.0);
        }
        for (size_t i = 0; i < entries(2); ++i) {
            report.Line("  %-32s : %u RPM\n", name(2, i).c_str(), value(2, i));
        }
        for (size_t i = 0; i < entries(3); ++i) {
            report.Line("  %-32s : %s\n", name(3, i).c_str(), value(3, i) == 1 ? "OK" : "FAILED");
        }
        for (size_t i = 0; i < entries(4); ++i) {
            if (static_cast<int32_t>(value(4, i)) == -20) {
                report.Line("  %-32s : %s\n", name(4, i).c_str(), "N.A.");
            } else {
                report.Line("  %-32s : %u C\n", name(4, i).c_str(), value(4, i));
            }
        }
        for (size_t i = 0; i < entries(5); ++i) {
            report.Line("  %-32s : %2.3lf A\n", name(5, i).c_str(), value(5, i) / 1000.0);
        }
    }
}

std::vector<uint16_t> MonitorValues(const uint8_t* record) {
    std::vector<uint16_t> values(std::min<size_t>(ReadLe16(record), (zym::kHardwareMonitorSize - 2) / 2));
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = ReadLe16(record + 2 + 2 * i);
    }
    return values;
}

void OlderMonitor(Controller& c, Report& report) {
    uint8_t inquiry[64] = {};
    if (c.library.GetInquiry(inquiry) != zymresult::kOk) {
        return;
    }
    std::string model = Text(inquiry + zym::kInquiryModelName, 8);
    if (strcasecmp(model.c_str(), "ZYM-7310") == 0 || strcasecmp(model.c_str(), "ZYM-7320") == 0) {
        std::vector<uint8_t> legacy(zym::kLegacyMonitorSize);
        if (c.library.GetLegacyHardwareMonitor(legacy.data()) != zymresult::kOk) {
            return;
        }
        const uint8_t* l = legacy.data();
        report.Line("The Hardware Monitor Information\n");
        report.Line(kRule43);
        report.Line("Controller Temp : %d (Celsius)\n", l[22]);
        report.Line("BackPlane Temp  : %d (Celsius)\n", l[23]);
        report.Line("Fan Speed (RPM) : %d\n", ReadLe16(l + 4));
        report.Line("Power +12.00V   : %2.3lf\n", ReadLe16(l + 8) / 1000.0);
        report.Line("Power +5.00V    : %2.3lf\n", ReadLe16(l + 12) / 1000.0);
        report.Line("Power +3.30V    : %2.3lf\n", ReadLe16(l + 16) / 1000.0);
        report.Line("Power +1.50V    : %2.3lf\n", ReadLe16(l + 20) / 1000.0);
        return;
    }

    std::vector<uint16_t> lists[4];
    const int types[4] = {1, 3, 2, 6};
    for (int i = 0; i < 4; ++i) {
        uint8_t record[zym::kHardwareMonitorSize] = {};
        if (c.library.GetHardwareMonitor(types[i], record) != zymresult::kOk) {
            return;
        }
        lists[i] = MonitorValues(record);
    }
    const std::vector<uint16_t>& fans = lists[0];
    const std::vector<uint16_t>& temperatures = lists[1];
    const std::vector<uint16_t>& voltages = lists[2];
    const std::vector<uint16_t>& batteries = lists[3];
    auto hddTemperatures = [&](size_t first) {
        for (size_t i = first; i < temperatures.size(); ++i) {
            report.Line("HDD #%-2d Temp.       : %d\n", static_cast<int>(i - first + 1), temperatures[i]);
        }
    };

    report.Line("The Hardware Monitor Information\n");
    report.Line(kRule43);
    int family = c.library.SysInfoByte(zym::kSysInfoFamily);
    if (family == 1 || family == 2) {
        for (size_t i = 0; i < fans.size(); ++i) {
            if (fans[i] == 0xFFFF) {
                report.Line("Fan#%d Speed (RPM)   : N.A.\n", static_cast<int>(i + 1));
            } else {
                report.Line("Fan#%d Speed (RPM)   : %d\n", static_cast<int>(i + 1), fans[i]);
            }
        }
        for (uint16_t battery : batteries) {
            if (battery == 0xFF) {
                report.Line("Battery Status      : Not Installed\n");
            } else if (battery == 0xFE) {
                report.Line("Battery Status      : Failed\n");
            } else {
                report.Line("Battery Status      : %d%%\n", battery);
            }
        }
        unsigned long digits =
            std::strtoul(reinterpret_cast<const char*>(inquiry + zym::kInquiryModelDigits), nullptr, 10);
        if (digits == 4421 || digits == 4431 || digits == 4449 || digits == 4480) {
            static const char* const kVoltageNames[] = {"Power +12V",     "Power +5V",    "Power +3.3V",
                                                        "SATA PHY +2.5V", "DDR-II +1.8V", "PCI-E +1.8V",
                                                        "CPU +1.8V",      "CPU +1.2V",    "DDR-II +0.9V"};
            if (temperatures.size() > 0) {
                report.Line("%-20.20s: %d (Celsius)\n", "CPU Temperature", temperatures[0]);
            }
            if (temperatures.size() > 1) {
                report.Line("%-20.20s: %d (Celsius)\n", "Ctrl Temperature", temperatures[1]);
            }
            for (size_t k = 0; k < voltages.size() / 2 && k < 9; ++k) {
                report.Line("%-20.20s: %2.3lf\n", kVoltageNames[k], voltages[2 * k + 1] / 1000.0);
            }
            hddTemperatures(2);
        } else {
            hddTemperatures(0);
        }
        return;
    }
    for (size_t k = 0; k + 1 < voltages.size(); k += 2) {
        report.Line("Power +%-5.2lfV       : %2.3lf\n", voltages[k] / 1000.0, voltages[k + 1] / 1000.0);
    }
    for (size_t i = 0; i < fans.size(); ++i) {
        if (fans[i] == 0xFFFF) {
            report.Line("Fan#%-2d Speed (RPM)  : N.A.\n", static_cast<int>(i + 1));
        } else {
            report.Line("Fan#%-2d Speed (RPM)  : %d\n", static_cast<int>(i + 1), fans[i]);
        }
    }
    if (!temperatures.empty()) {
        report.Line("Controller Temp     : %d (Celsius)\n", temperatures[0]);
    }
    hddTemperatures(1);
}

}  // namespace

std::string RaidSetStateText(uint8_t flags, uint32_t degraded, uint32_t volumeStates, bool allFailed) {
    if ((flags & 5) != 5) {
        return (flags & 4) == 0 ? "Incompleted" : "Unkonwn";
    }
    if (degraded != 0 || allFailed) {
        return "Degraded";
    }
    if (volumeStates & 0x11) {
        return "Initializing";
    }
    if (volumeStates & 0x24) {
        return "Migrating";
    }
    if (volumeStates & 0x8) {
        return "Rebuilding";
    }
    if (volumeStates & 0x100) {
        return "Checking";
    }
    if (volumeStates & 0xC000) {
        return "Cloning";
    }
    return (volumeStates & 0x80) == 0 ? "Normal" : "Degraded";
}

std::string VolumeStateText(uint32_t state, uint32_t degraded, uint32_t volumeFlags, uint32_t progress) {
    if (state == 0) {
        if (degraded != 0) {
            return "Degraded";
        }
        return (volumeFlags & 0x40008000) == 0x8000 ? "Locked" : "Normal";
    }
    auto withProgress = [progress](const char* text) {
        return Format("%s(%3.1f%%)", text, static_cast<double>(progress) / 10.0);
    };
    if (state & 0x1) {
        return withProgress("Initializing");
    }
    if (state & 0x2) {
        return "Failed";
    }
    if (state & 0x4) {
        return withProgress("Migrating");
    }
    if (state & 0x8) {
        return withProgress("Rebuilding");
    }
    if (state & 0x10) {
        return "Need Init";
    }
    if (state & 0x20) {
        return "Need Migrate";
    }
    if (state & 0x80) {
        return "Need Rebuild";
    }
    if (state & 0x100) {
        return withProgress("Checking");
    }
    if (state & 0x8000) {
        return withProgress("Cloning");
    }
    if (state & 0x200) {
        return "Need Check";
    }
    return degraded != 0 ? "Degraded" : "Unknown";
}

std::string RaidLevelText(uint8_t level, uint32_t volumeFlags, uint8_t memberDisks) {
    if ((volumeFlags & 0x100000) != 0) {
        static const char* const kSpanned[] = {"Raid00", "Raid100", "Raid30", "Raid50", "Raid60"};
        return level < 5 ? kSpanned[level] : "Unknown";
    }
    static const char* const kLevels[] = {"Raid0",   "Raid1+0",  "Raid3", "Raid5", "Raid6",
                                          "PassThr", "Raid1/PT", "Raid1", "Raid1"};
    if (level == 1 && memberDisks == 2) {
        return "Raid1";
    }
    return level < 9 ? kLevels[level] : "Unknown";
}

std::string MemberChannelText(const uint8_t* raidSet, bool generation3) {
    std::string text;
    size_t members = std::min<size_t>(raidSet[zym::kRaidSetMemberCount], 32);
    for (size_t i = 0; i < members; ++i) {
        uint8_t channel = raidSet[zym::kRaidSetMemberSlots + i];
        if (channel == 255) {
            text += "x.";
        } else if (generation3) {
            text += Format("E%dS%d.", raidSet[zym::kRaidSetEnclosures + i] + 1, channel + 1);
        } else if (channel < 9) {
            text += static_cast<char>('1' + channel);
        } else {
            text += static_cast<char>(channel + 56);
        }
    }
    return text;
}

std::string ScsiAddressText(const uint8_t* volume) {
    uint8_t channel = volume[zym::kVolumeChannel];
    uint8_t target = volume[zym::kVolumeTarget];
    uint8_t lun = volume[zym::kVolumeLun];
    if ((channel & zym::kVolumeOnChannelMask) == 0) {
        return Format("%02d/%02d/%02d", channel, target, lun);
    }
    uint32_t mask = ReadLe32(volume + zym::kVolumeChannelMask);
    std::string channels;
    for (int bit = 0; bit < 32; ++bit) {
        if ((mask >> bit) & 1) {
            channels.append(channels.empty() ? "" : "&").append(std::to_string(bit));
        }
    }
    return Format("%s/%02d/%02d", channels.c_str(), target, lun);
}

std::string ReportFileName(int index, int counter) {
    return Format("Ctlr%02d-%05d.log", index, counter);
}

std::string ToStoredText(const std::string& text) {
    std::string stored;
    stored.reserve(text.size() + text.size() / 16);
    for (char ch : text) {
        if (ch == '\n') {
            stored += '\r';
        }
        stored += ch;
    }
    return stored;
}

std::string BuildReport(CBaseController& library) {
    Controller c{library, library.SysInfoByte(zym::kSysInfoGeneration) == 3};
    int model = 0;
    // A model that cannot be read stays 0, which no section treats specially.
    (void)library.GetModelNumber(model);
    Report report;
    SystemSection(c, report);
    // The system query refreshes the cached record the other sections read.
    c.generation3 = library.SysInfoByte(zym::kSysInfoGeneration) == 3;
    report.Line(kSeparator);
    RaidSetSection(c, report);
    report.Line(kSeparator);
    VolumeSetSection(c, report, model);
    report.Line(kSeparator);
    DriveSection(c, report);
    report.Line(kSeparator);
    if (c.generation3) {
        EnclosureMonitor(c, report);
    } else {
        OlderMonitor(c, report);
    }
    report.Line(kSeparator);
    return report.Text();
}

int WriteReport(CBaseController& controller, const std::string& directory, int index, std::string* path) {
    // Exclusive creation keeps two overlapping runs for one controller apart: the
    // second moves on to the next counter.
    FILE* file = nullptr;
    std::string name;
    for (int counter = 0; counter < kMaxFileCounter && file == nullptr; ++counter) {
        name = directory + ReportFileName(index, counter);
        file = std::fopen(name.c_str(), "wbx");
        if (file == nullptr && errno != EEXIST) {
            return kCannotCreate;
        }
    }
    if (file == nullptr) {
        return kCannotCreate;
    }
    std::string text = ToStoredText(BuildReport(controller));
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    if (path != nullptr) {
        *path = name;
    }
    return 0;
}

}  // namespace supportreport

void CBaseHttpProxyServer::WriteSupportReport(CBaseControllerInfo& controller) {
    supportreport::WriteReport(controller, GetProgramDirectory(), controller.index);
}

void CBaseHttpProxyServer::CollectSupportData() {
    for (const ControllerPtr& controller : GetControllers()) {
        WriteSupportReport(*controller);
    }
}
