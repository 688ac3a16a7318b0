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
#include "FileOps.h"
#include "ReportRetention.h"
#include "ServiceCounters.h"

namespace supportreport {
namespace {

// Heading underlines 43, 53 and 63 characters wide. The 43 rule is used for the system, raid set,
// volume set and older monitor sections, 53 for the generation-3 monitor and 63 for drives.
constexpr const char kRule43[] = "===========================================\n";
constexpr const char kRule53[] = "=====================================================\n";
constexpr const char kRule63[] = "===============================================================\n";
// Written as two line feeds; stored, each becomes CR CR LF.
constexpr const char kSeparator[] = "\r\n\r\n";

// Caps the per-set volume loop whatever count the raid set record reports.
constexpr size_t kMaxVolumesPerSet = 128;
// WriteReport tries counters 0 to 99999, the range of the five-digit field in the file name,
// before giving up.
constexpr int kMaxFileCounter = 100000;

// Counts 512-byte blocks in decimal gigabytes: 2,000,000,000 blocks gives 1024.0.
double Gigabytes(uint64_t blocks) {
    return static_cast<double>(blocks) * 512.0 / 1e9;
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf returns the full length even when it truncates, so the copy is clamped to 511
// characters. A 600-character result keeps its first 511. An encoding error gives an empty string.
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
    // With no arguments this overload is chosen over the template, so the text is appended
    // unformatted and a '%' in it stays literal. Rules and kSeparator go this way.
    void Line(const char* text) { m_text += text; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// generation3 selects the record layouts and the lines written; BuildReport sets it again after
// the system query.
struct Controller {
    CBaseController& library;
    bool generation3;
};

// When GetSystemInfo fails, the whole section, heading included, is left out. BuildReport still
// writes the separator after it.
void SystemSection(Controller& c, Report& report) {
    uint8_t info[zym::kSysInfoSize] = {};
    if (c.library.GetSystemInfo(info) != zymresult::kOk) {
        return;
    }
    report.Line("The System Information\n");
    report.Line(kRule43);
    zym::SystemInfoView system(info);
    auto number = [](uint32_t value) { return static_cast<int>(value); };
    const uint8_t* address = system.IpAddress();
    report.Line("Main Processor     : %dMHz\n", number(system.CpuMhz()));
    // Cache sizes are reported in bytes and divided to KB: 32768 gives 32KB.
    report.Line("CPU ICache Size    : %dKB\n", number(system.InstructionCache()) / 1024);
    report.Line("CPU DCache Size    : %dKB\n", number(system.DataCache()) / 1024);
    report.Line("CPU SCache Size    : %dKB\n", number(system.SecondaryCache()) / 1024);
    report.Line("System Memory      : %dMB/%dMHz%s\n", number(system.MemoryMb()), number(system.MemoryMhz()),
                system.Ecc() ? "/ECC" : "");
    report.Line("Firmware Version   : %s\n", system.Firmware().c_str());
    report.Line("BOOT ROM Version   : %s\n", system.BootRom().c_str());
    report.Line("Serial Number      : %s", system.Serial().c_str());
    report.Line("\n");
    report.Line("Controller Name    : %s%s\n", system.ModelName().c_str(), system.ModelSuffix().c_str());
    // The IP line appears only when the record marks the network data valid.
    if (system.NetworkValid()) {
        report.Line("Current IP Address : %d.%d.%d.%d\n", address[0], address[1], address[2], address[3]);
    }
}

void RaidSetSection(Controller& c, Report& report) {
    // Sized for the list header plus 256 entries. The count is clamped to 256 below, so a larger
    // count in the header never indexes past the buffer.
    std::vector<uint8_t> list(zym::kListEntries + 256 * zym::kRaidSetListEntry);
    if (c.library.GetRaidSetList(list.data(), list.size()) != zymresult::kOk) {
        return;
    }
    report.Line("Raid Set Information \n");
    report.Line(kRule43);
    uint32_t count = std::min<uint32_t>(ReadLe32(list.data() + zym::kListCount), 256);
    for (uint32_t n = 0; n < count; ++n) {
        const uint8_t* set = list.data() + zym::ListRecordAt(n, zym::kRaidSetListEntry);
        zym::RaidSetView raidSet(set);
        // Each volume of the set is read to OR its state bits into states and to test bit 0x2,
        // which VolumeStateText shows as "Failed". allFailed starts false for a set with no
        // volumes.
        size_t volumes = std::min<size_t>(raidSet.VolumeCount(), kMaxVolumesPerSet);
        uint32_t states = 0;
        bool allFailed = volumes > 0;
        bool readable = true;
        for (size_t i = 0; i < volumes; ++i) {
            uint8_t volume[zym::kVolumeSize] = {};
            if (c.library.GetVolumeInfo(raidSet.VolumeNumber(i), volume) != zymresult::kOk) {
                readable = false;
                break;
            }
            uint32_t state = zym::VolumeView(volume).State();
            states |= state;
            allFailed = allFailed && (state & 2) != 0;
        }
        // A set with a volume that could not be read is skipped whole, not shown with a partial
        // state.
        if (!readable) {
            continue;
        }
        uint8_t members = raidSet.MemberCount();
        uint64_t smallest = raidSet.SmallestMember();
        size_t segments = std::min<size_t>(raidSet.FreeSegmentCount(), zym::kRaidSetMaxFreeSegments);
        uint64_t largestFree = raidSet.FreeSegment(0);
        for (size_t i = 1; i < segments; ++i) {
            largestFree = std::max<uint64_t>(largestFree, raidSet.FreeSegment(i));
        }
        uint8_t flags = raidSet.State();
        report.Line("Raid Set Name        : %s\n", raidSet.Name().c_str());
        report.Line("Member Disks         : %d\n", members);
        // Raw capacity is members times the smallest member: 4 members of 1,000,000,000 blocks
        // give 4 × 512.0 = 2048.0GB.
        report.Line("Total Raw Capacity   : %.1fGB\n", static_cast<double>(members) * Gigabytes(smallest));
        report.Line("Free Raw Capacity    : %.1fGB\n",
                    static_cast<double>(members) * static_cast<double>(largestFree) * 512.0 * 512.0 / 1e9);
        report.Line("Min Member Disk Size : %.1fGB\n", Gigabytes(smallest));
        // For example, a limit byte of 0x81 gives 128 and 0x82 gives 16. The line appears only on
        // generation-3 controllers.
        if (c.generation3) {
            uint8_t support = raidSet.VolumeLimit();
            report.Line("Supported Volumes    : %d\n",
                        (support & 0x80) != 0 && (support & 3) == 1 ? 128 : 16);
        }
        report.Line("Raid Set Power State : %s\n", (flags & 0x10) != 0 ? "Spun Down" : "Operating");
        // The state text combines the set's own flags with the OR of its volumes' states collected
        // above.
        report.Line("Raid Set State       : %s\n",
                    RaidSetStateText(flags, raidSet.Degraded(), states, allFailed).c_str());
        report.Line("Security Status      : %s\n",
                    (raidSet.Flags() & 0x1000) != 0 ? "SED RaidSet" : "ISE Disks");
        // Receives the raw record pointer, since MemberChannelText builds its own view of it.
        report.Line("Member Disk Channels : %s\n", MemberChannelText(set, c.generation3).c_str());
    }
}

void VolumeSetSection(Controller& c, Report& report, int model) {
    std::vector<uint8_t> list(zym::kVolumeListSize);
    if (c.library.GetVolumeList(list.data(), list.size()) != zymresult::kOk) {
        return;
    }
    report.Line("Volume Set Information \n");
    report.Line(kRule43);
    uint32_t count = std::min<uint32_t>(ReadLe32(list.data() + zym::kListCount), 256);
    for (uint32_t n = 0; n < count; ++n) {
        zym::VolumeView volume(list.data() + zym::ListRecordAt(n, zym::kVolumeListEntry));
        uint32_t volumeFlags = volume.Flags();
        uint8_t level = volume.RaidLevel();
        uint8_t members = volume.Members();
        std::string state =
            VolumeStateText(volume.State(), volume.Degraded(), volumeFlags, volume.Progress());
        // Stripe()/2 is printed with a K suffix, so a stripe value of 128 reads 64K. Levels 2, 5
        // and 6 (Raid3, PassThr and Raid1/PT in RaidLevelText's table) print N.A.
        std::string stripe = level == 2 || level == 5 || level == 6
                                 ? "N.A."
                                 : Format("%dK", static_cast<int>(volume.Stripe() / 2));
        uint8_t raidSet[zym::kRaidSetSize] = {};
        // A raid set that cannot be read ends the section, so the remaining volumes are left out
        // as well.
        if (c.library.GetRaidSetInfo(volume.RaidSet(), raidSet) != zymresult::kOk) {
            break;
        }
        // For a volume spanning sets, the raid set name is omitted, member disks print as
        // sets*members, and RaidLevelText picks from the spanned names.
        bool spansSets = (volumeFlags & 0x100000) != 0;
        report.Line("Volume Set Name   : %s\n", volume.Name().c_str());
        report.Line("Volume Serial     : %s\n", volume.SerialText().c_str());
        if (!spansSets) {
            report.Line("Raid Set Name     : %s\n", zym::RaidSetView(raidSet).Name().c_str());
        }
        report.Line("Volume Capacity   : %.1fGB\n", Gigabytes(volume.Capacity()));
        report.Line("SCSI Ch/Id/Lun    : %s\n", ScsiAddressText(volume.Data()).c_str());
        report.Line("Raid Level        : %s\n", RaidLevelText(level, volumeFlags, members).c_str());
        report.Line("Stripe Size       : %s\n", stripe.c_str());
        if (spansSets) {
            report.Line("Member Disks      : %d*%d\n", volume.SpannedSets(), members);
        } else {
            report.Line("Member Disks      : %d\n", members);
        }
        report.Line("Cache Mode        : %s\n", volume.WriteBack() != 0 ? "Write Back" : "Write Through");
        report.Line("Write Protection  : %s\n", (volumeFlags & 0x4000) != 0 ? "Enabled" : "Disabled");
        // The encryption line is left out for model 0x4468. Otherwise 0x8000 marks encryption and
        // 0x40000000 unlocked; VolumeStateText reads the same two bits as "Locked".
        if (model != 0x4468) {
            const char* encryption = (volumeFlags & 0x8000) == 0       ? "Non-Encrypted"
                                     : (volumeFlags & 0x40000000) != 0 ? "Encrypted, Unlocked"
                                                                       : "Encrypted, Locked";
            report.Line("Volume Encryption : %s\n", encryption);
        }
        // The first IO line follows bit 0x2000 and the second bit 0x80000000, so a volume can show
        // different configured and current modes.
        report.Line("IO Mode           : %s\n", (volumeFlags & 0x2000) != 0 ? "Direct IO" : "Cached IO");
        report.Line("Current IO Mode   : %s\n", (volumeFlags & 0x80000000u) != 0 ? "Direct IO" : "Cached IO");
        report.Line("Tagged Queuing    : %s\n", volume.Tagged() ? "Enabled" : "Disabled");
        report.Line("Volume State      : %s\n", state.c_str());
    }
}

// 255 is the value shown as N.A.; every other byte is printed in decimal.
std::string ByteOrNa(uint8_t value) {
    return value == 255 ? std::string("N.A.") : Format("%d", value);
}

// The format must take three %d. For example, 1500 minutes gives 1 day, 1 hour and 0 minutes.
void DaysHoursMinutes(Report& report, const char* format, uint32_t minutes) {
    report.Line(format, static_cast<int>(minutes / 1440), static_cast<int>(minutes % 1440 / 60),
                static_cast<int>(minutes % 60));
}

void SataLines(Report& report, const zym::DiskView& disk) {
    uint8_t temperature = disk.SataTemperature();
    // The temporary from Format lives until the end of the full expression, so its c_str() is
    // still valid while Line copies it.
    report.Line("Device Temperature                 : %s\n",
                temperature == 255 ? "N.A." : Format("%d C", temperature).c_str());
    static const char* const kSmart[] = {
        "SMART Read Error Rate              : %s(%s)\n", "SMART Spinup Time                  : %s(%s)\n",
        "SMART Reallocation Count           : %s(%s)\n", "SMART Seek Error Rate              : %s(%s)\n",
        "SMART Spinup Retries               : %s(%s)\n", "SMART Calibration Retries          : %s(%s)\n"};
    // Indexes kSmart, so kDiskSmartAttributes must not exceed its six formats.
    for (size_t i = 0; i < zym::kDiskSmartAttributes; ++i) {
        report.Line(kSmart[i], ByteOrNa(disk.SmartValue(i)).c_str(),
                    ByteOrNa(disk.SmartThreshold(i)).c_str());
    }
}

void NvmeLines(Report& report, const zym::DiskView& disk) {
    uint8_t warning = disk.NvmeWarning();
    auto yesNo = [](bool yes) { return yes ? "Yes" : "No"; };
    report.Line("Rotation Speed                     : %s\n", "SSD");
    report.Line("Device Temperature                 : %d C\n", disk.Temperature());
    report.Line("NVME Revision                      : %d.%d\n", disk.NvmeRevisionMajor(),
                disk.NvmeRevisionMinor());
    // 2^(exponent + 12) bytes in KB: exponent 5 gives 131072 bytes, printed as 128 KB.
    report.Line("Max Data Transfer Size             : %.0f KB\n",
                std::ldexp(1.0, disk.NvmeTransferExponent() + 12) / 1024.0);
    report.Line("Available Spare                    : %d%%\n", disk.NvmeAvailableSpare());
    report.Line("Available Spare Threshold          : %d%%\n", disk.NvmeSpareThreshold());
    report.Line("Usage Percentage                   : %d%%\n", disk.NvmeUsage());
    report.Line("Warning Temperature                : %d C\n", disk.NvmeWarningTemperature());
    report.Line("Critical Temperature               : %d C\n", disk.NvmeCriticalTemperature());
    report.Line("Host Read Commands                 : %lld\n", static_cast<long long>(disk.NvmeHostReads()));
    report.Line("Host Write Commands                : %lld\n", static_cast<long long>(disk.NvmeHostWrites()));
    // Each unit counts as 500 bytes in TB: 2,000,000 units print 1.000 TB, and the same factor is
    // used for data written.
    report.Line("Data Read                          : %.3f TB\n",
                static_cast<double>(disk.NvmeDataRead()) * 1000.0 * 0.5 / 1e9);
    report.Line("Data Written                       : %.3f TB\n",
                static_cast<double>(disk.NvmeDataWritten()) * 1000.0 * 0.5 / 1e9);
    report.Line("Power Cycles                       : %d\n", static_cast<int>(disk.NvmePowerCycles()));
    report.Line("Unsafe Shutdowns                   : %d\n", static_cast<int>(disk.NvmeUnsafeShutdowns()));
    report.Line("Media And Data Integrity Errors    : %d\n", static_cast<int>(disk.NvmeMediaErrors()));
    uint32_t hours = disk.NvmePowerOnHours();
    // Hours are split into days and hours: 50 gives 2 Days 2 Hours.
    report.Line("Power On Hours                     : %d Days %d Hours\n", static_cast<int>(hours / 24),
                static_cast<int>(hours % 24));
    DaysHoursMinutes(report, "Busy Time                          : %d Days %d Hours %d Minutes\n",
                     disk.NvmeBusyMinutes());
    DaysHoursMinutes(report, "Operation In Warning Temperature   : %d Days %d Hours %d Minutes\n",
                     disk.NvmeWarningMinutes());
    DaysHoursMinutes(report, "Operation In Critical Temperature  : %d Days %d Hours %d Minutes\n",
                     disk.NvmeCriticalMinutes());
    // The spare threshold line is always "No"; the other flags below come from the warning byte.
    report.Line("Spare Threshold Warning\t           : %s\n", "No");
    report.Line("Temperature Warning                : %s\n", yesNo(warning & 1));
    report.Line("Reliability Warning                : %s\n", yesNo(warning & 2));
    report.Line("Read Only Mode Warning\t           : %s\n", yesNo(warning & 3));
    report.Line("Volatile Backup Device Failed\t   : %s\n", yesNo(warning & 4));
}

void SasLines(Controller& c, Report& report, const zym::DiskEntryView& entry) {
    zym::DiskView disk = entry.Disk();
    uint16_t speed = disk.RotationSpeed();
    // A rotation speed of 1 prints SSD; any other value is printed as RPM.
    if (speed == 1) {
        report.Line("Rotation Speed                     : %s\n", "SSD");
    } else {
        report.Line("Rotation Speed                     : %d(RPM)\n", speed);
    }
    report.Line("Device Temperature                 : %d C\n", disk.Temperature());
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
    // Indexes kCounters, so kDiskSasCounterCount must not exceed its twenty formats. Each counter
    // is printed as sixteen hex digits.
    for (size_t i = 0; i < zym::kDiskSasCounterCount; ++i) {
        report.Line(kCounters[i], static_cast<unsigned long long>(disk.SasCounter(i)));
    }
    // Accumulated power-on minutes from the background-scan results log page: LOG SENSE of
    // its cumulative values (page control 01), 20 bytes.
    std::vector<uint8_t> request(zym::kPassThroughRecordSize, 0);
    // The request block is zero-filled, so every command byte not set here is 0.
    uint8_t* logSense = request.data() + zym::kPassThroughRequest;
    logSense[0] = zym::kLogSense;
    logSense[2] = 0x40 | zym::kScanResultsPage;
    logSense[8] = zym::kScanPageSize;
    request[zym::kPassThroughRequestLength] = 16;
    request[zym::kPassThroughDirection] = zym::kPassThroughFromDevice;
    // When the pass-through fails, the drive gets an Unknown power-on line and the report moves on
    // to the next drive.
    if (c.library.DiskPassThrough(entry.Enclosure(), entry.Slot(), request.data()) != zymresult::kOk) {
        report.Line("Power On Hours(POH)                : Unknown\n");
        return;
    }
    const uint8_t* page = request.data() + zym::kPassThroughData;
    // Minutes are used only when the page's parameter code is 0, otherwise 0.00 is shown; 90
    // minutes print 1.50.
    double hours = ReadBe16(page + zym::kScanParameterCode) == 0
                       ? ReadBe32(page + zym::kScanPowerOnMinutes) / 60.0
                       : 0.0;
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
    zym::SensorRecordView sensorRecord(sensors.data());
    int sensorEnclosure = -1;
    // The count is clamped to the list's maximum, so the header cannot send the loop past the
    // buffer.
    uint32_t count = std::min<uint32_t>(ReadLe32(list.data() + zym::kListCount), zym::kDiskListMaxEntries);
    for (uint32_t n = 0; n < count; ++n) {
        zym::DiskEntryView entry(list.data() + zym::DiskEntryAt(n));
        zym::DiskView disk = entry.Disk();
        // Sensors are re-read only when the enclosure differs from the previous entry's, so drives
        // in a row share one read. A failed read ends the whole drives section.
        if (c.generation3 && entry.Enclosure() != sensorEnclosure) {
            sensorEnclosure = entry.Enclosure();
            if (c.library.GetEnclosureSensors(sensorEnclosure, sensors.data()) != zymresult::kOk) {
                return;
            }
        }
        uint8_t deviceFlags = disk.DeviceFlags();
        // Entries with no device flags are skipped without any output.
        if (deviceFlags == 0) {
            continue;
        }
        uint8_t type = disk.Type();
        uint16_t security = disk.Security();
        bool secure = (security & zym::kDiskSecuritySed) != 0;
        std::string model = disk.Model();
        // For self-encrypting drives, trailing spaces are trimmed, the model is cut to 36
        // characters and "(SED)" is appended: "ABC   " becomes "ABC(SED)".
        if (secure) {
            model.erase(model.find_last_not_of(' ') + 1);
            model = model.substr(0, 36) + "(SED)";
        }
        // The Offlined bit is tested before the Failed bit, so a drive with both shows Offlined.
        const char* state = (deviceFlags & zym::kDiskOfflinedBit) != 0 ? "Offlined"
                            : (deviceFlags & zym::kDiskFailedBit) != 0 ? "FAILED"
                                                                       : "NORMAL";
        if (c.generation3) {
            std::string kind = Format("%s(%llX)", (type & zym::kDiskTypeSata) != 0 ? "SATA" : "SAS",
                                      static_cast<unsigned long long>(disk.SasAddress()));
            report.Line("Device Type                        : %s\n", kind.c_str());
            // Slots at or beyond the sensor record's slot count get an empty slot name.
            std::string slotName =
                entry.Slot() < zym::kSensorMaxSlots ? sensorRecord.SlotName(entry.Slot()) : "";
            report.Line("Device Location                    : Enclosure#%d %s\n", entry.Enclosure() + 1,
                        slotName.c_str());
        } else {
            report.Line("IDE Channel                        : %d\n", entry.Slot() + 1);
        }
        report.Line("Model Name                         : %s\n", model.c_str());
        report.Line("Serial Number                      : %s\n", disk.Serial().c_str());
        report.Line("Firmware Rev.                      : %s\n", disk.Firmware().c_str());
        report.Line("Disk Capacity                      : %.1fGB\n", Gigabytes(disk.Capacity()));
        report.Line("Device State                       : %s\n", state);
        if (secure) {
            report.Line(
                "Security Capability                : %s\n",
                (security & zym::kDiskSecurityTcg) != 0 ? "TCG SED" : "Cryptographic Erase And Password");
            report.Line("Security State                     : %s\n",
                        (security & zym::kDiskSecurityEnabled) == 0  ? "Disabled"
                        : (security & zym::kDiskSecurityLocked) != 0 ? "Locked"
                                                                     : "Unlocked");
        } else {
            report.Line("Security Capability                : %s\n", "N.A.");
            report.Line("Security State                     : %s\n", "N.A.");
        }
        report.Line("Timeout Count                      : %d\n", static_cast<int>(disk.Timeouts()));
        report.Line("Media Error Count                  : %d\n", static_cast<int>(disk.MediaErrors()));
        // Older controllers always use the SATA lines. Generation 3 chooses by type: SATA, then
        // NVMe, and anything else as SAS.
        if (!c.generation3 || (type & zym::kDiskTypeSata) != 0) {
            SataLines(report, disk);
        } else if ((type & zym::kDiskTypeNvme) != 0) {
            NvmeLines(report, disk);
        } else {
            SasLines(c, report, entry);
        }
        // Each drive block ends with a separator, so the section's last drive is followed by two
        // (this one and BuildReport's).
        report.Line(kSeparator);
    }
}

// Generation-3 monitor: the controller's own sensors, then each enclosure's.
void EnclosureMonitor(Controller& c, Report& report) {
    // Enclosures are numbered 0 to enclosures-1, and the sensor call at number enclosures returns
    // the controller's own sensors. If that call fails, only the controller heading is written and
    // the enclosure loop still runs.
    int enclosures = c.library.SysInfoByte(zym::kSysInfoEnclosures);
    std::vector<uint8_t> record(zym::kSensorRecordSize);
    zym::SensorRecordView sensors(record.data());
    auto value = [&](int section, size_t i) { return sensors.Value(section, i); };
    auto name = [&](int section, size_t i) { return sensors.EntryName(section, i); };
    auto entries = [&](int section) { return sensors.Entries(section); };
    using zym::kSensorCurrents;
    using zym::kSensorFans;
    using zym::kSensorPowerSupplies;
    using zym::kSensorTemperatures;
    using zym::kSensorVoltages;

    report.Line("The Hardware Monitor Information\n");
    report.Line(kRule53);
    report.Line("[Controller H/W Monitor]\n");
    if (c.library.GetEnclosureSensors(enclosures, record.data()) == zymresult::kOk) {
        for (size_t i = 0; i < entries(kSensorTemperatures); ++i) {
            report.Line("  %-32s : %u C\n", name(kSensorTemperatures, i).c_str(),
                        value(kSensorTemperatures, i));
        }
        for (size_t i = 0; i < entries(kSensorFans); ++i) {
            report.Line("  %-32s : %u RPM\n", name(kSensorFans, i).c_str(), value(kSensorFans, i));
        }
        for (size_t i = 0; i < entries(kSensorVoltages); ++i) {
            // Voltages are in millivolts here: 12000 prints 12.000 V. Currents below use the same
            // scaling for amperes.
            report.Line("  %-32s : %2.3lf V\n", name(kSensorVoltages, i).c_str(),
                        value(kSensorVoltages, i) / 1000.0);
        }
        auto backupName = [&](size_t i) { return sensors.BackupName(i); };
        auto backupValue = [&](size_t i) { return sensors.BackupValue(i); };
        // A single backup entry is a charge percentage, with 0xFF and 0xFE as special states.
        // kSensorBackupEntries entries mean a voltage, three plain values and a fifth whose format
        // depends on BackupKind. Any other count prints nothing.
        if (sensors.BackupCount() == 1) {
            uint32_t v = backupValue(0);
            if (v == 0xFF) {
                report.Line("  %-32s : Not Installed\n", backupName(0).c_str());
            } else if (v == 0xFE) {
                report.Line("  %-32s : Failed\n", backupName(0).c_str());
            } else {
                report.Line("  %-32s : %d%%\n", backupName(0).c_str(), static_cast<int>(v));
            }
        } else if (sensors.BackupCount() == zym::kSensorBackupEntries) {
            report.Line("  %-32s : (%s)%2.3lf V\n", backupName(0).c_str(),
                        sensors.BackupCharging() ? "Charging" : "Charged", backupValue(0) / 1000.0);
            for (size_t i = 1; i < 4; ++i) {
                report.Line("  %-32s : %u\n", backupName(i).c_str(), backupValue(i));
            }
            if (sensors.BackupKind() != 0) {
                report.Line("  %-32s : %2.3lfu\n", backupName(4).c_str(), backupValue(4) / 1000.0);
            } else {
                report.Line("  %-32s : %u\n", backupName(4).c_str(), backupValue(4));
            }
        }
    }
    for (int enclosure = 0; enclosure < enclosures; ++enclosure) {
        uint8_t info[zym::kEnclosureSize] = {};
        zym::EnclosureView view(info);
        // Enclosures whose info cannot be read or whose type is 0 are skipped with no heading. A
        // sensor failure after the heading leaves that enclosure with no values.
        if (c.library.GetEnclosureInfo(enclosure, info) != zymresult::kOk || view.Type() == 0) {
            continue;
        }
        report.Line("[Enclosure#%d : %s%s%s]\n", enclosure + 1, view.Vendor().c_str(), view.Product().c_str(),
                    view.Revision().c_str());
        if (c.library.GetEnclosureSensors(enclosure, record.data()) != zymresult::kOk) {
            continue;
        }
        for (size_t i = 0; i < entries(kSensorVoltages); ++i) {
            report.Line("  %-32s : %2.3lf V\n", name(kSensorVoltages, i).c_str(),
                        value(kSensorVoltages, i) / 1000.0);
        }
        for (size_t i = 0; i < entries(kSensorFans); ++i) {
            report.Line("  %-32s : %u RPM\n", name(kSensorFans, i).c_str(), value(kSensorFans, i));
        }
        for (size_t i = 0; i < entries(kSensorPowerSupplies); ++i) {
            // A power supply value of 1 prints OK; every other value prints FAILED.
            report.Line("  %-32s : %s\n", name(kSensorPowerSupplies, i).c_str(),
                        value(kSensorPowerSupplies, i) == 1 ? "OK" : "FAILED");
        }
        for (size_t i = 0; i < entries(kSensorTemperatures); ++i) {
            // A sensor that is not fitted reads -20.
            if (static_cast<int32_t>(value(kSensorTemperatures, i)) == -20) {
                report.Line("  %-32s : %s\n", name(kSensorTemperatures, i).c_str(), "N.A.");
            } else {
                report.Line("  %-32s : %u C\n", name(kSensorTemperatures, i).c_str(),
                            value(kSensorTemperatures, i));
            }
        }
        for (size_t i = 0; i < entries(kSensorCurrents); ++i) {
            report.Line("  %-32s : %2.3lf A\n", name(kSensorCurrents, i).c_str(),
                        value(kSensorCurrents, i) / 1000.0);
        }
    }
}

// Copies at most kHardwareMonitorMaxValues values, whatever count the record claims.
std::vector<uint16_t> MonitorValues(const uint8_t* record) {
    zym::HardwareMonitorView monitor(record);
    std::vector<uint16_t> values(std::min<size_t>(monitor.Count(), zym::kHardwareMonitorMaxValues));
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = monitor.Value(i);
    }
    return values;
}

void OlderMonitor(Controller& c, Report& report) {
    uint8_t inquiry[64] = {};
    if (c.library.GetInquiry(inquiry) != zymresult::kOk) {
        return;
    }
    zym::InquiryView identity(inquiry);
    std::string model = identity.ModelName();
    // These two models are matched by name, ignoring case, and use the legacy monitor layout
    // instead of the four typed records.
    if (strcasecmp(model.c_str(), "ZYM-7310") == 0 || strcasecmp(model.c_str(), "ZYM-7320") == 0) {
        std::vector<uint8_t> legacy(zym::kLegacyMonitorSize);
        if (c.library.GetLegacyHardwareMonitor(legacy.data()) != zymresult::kOk) {
            return;
        }
        zym::LegacyMonitorView monitor(legacy.data());
        report.Line("The Hardware Monitor Information\n");
        report.Line(kRule43);
        report.Line("Controller Temp : %d (Celsius)\n", monitor.ControllerTemperature());
        report.Line("BackPlane Temp  : %d (Celsius)\n", monitor.BackplaneTemperature());
        report.Line("Fan Speed (RPM) : %d\n", monitor.Fan());
        report.Line("Power +12.00V   : %2.3lf\n", monitor.Voltage(0) / 1000.0);
        report.Line("Power +5.00V    : %2.3lf\n", monitor.Voltage(1) / 1000.0);
        report.Line("Power +3.30V    : %2.3lf\n", monitor.Voltage(2) / 1000.0);
        report.Line("Power +1.50V    : %2.3lf\n", monitor.Voltage(3) / 1000.0);
        return;
    }

    std::vector<uint16_t> lists[4];
    const int types[4] = {zym::kMonitorFans, zym::kMonitorTemperatures, zym::kMonitorVoltages,
                          zym::kMonitorBattery};
    // All four typed records must be read before anything is written, so one failure drops the
    // whole section, heading included.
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
    // Temperatures from first onward are numbered from HDD #1: with first 2 and five temperatures,
    // HDD #1 to #3 are printed.
    auto hddTemperatures = [&](size_t first) {
        for (size_t i = first; i < temperatures.size(); ++i) {
            report.Line("HDD #%-2d Temp.       : %d\n", static_cast<int>(i - first + 1), temperatures[i]);
        }
    };

    report.Line("The Hardware Monitor Information\n");
    report.Line(kRule43);
    int family = c.library.SysInfoByte(zym::kSysInfoFamily);
    // Families 1 and 2 print fans and batteries first; other families print voltages, fans and the
    // controller temperature.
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
        unsigned long digits = identity.ModelNumber(10);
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
            // Only the second value of each pair is printed, under the name list, with at most
            // nine lines: 18 voltages give 9 lines.
            for (size_t k = 0; k < voltages.size() / 2 && k < 9; ++k) {
                report.Line("%-20.20s: %2.3lf\n", kVoltageNames[k], voltages[2 * k + 1] / 1000.0);
            }
            // In these models the first two temperatures are CPU and controller, so drive
            // numbering starts at index 2.
            hddTemperatures(2);
        } else {
            hddTemperatures(0);
        }
        return;
    }
    // Voltages come in pairs: the first forms the label and the second the reading. [12000, 11950]
    // prints "Power +12.00V" and 11.950, and a trailing odd value is ignored.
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
    // Index 0 was printed as the controller, so drives start at index 1.
    hddTemperatures(1);
}

}  // namespace

// Checks run in a fixed priority. First the set's flags (both bits of 5 needed), then degraded or
// all volumes failed, then the OR of volume states. States 0x8|0x100 give Rebuilding because
// rebuild is tested before check.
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
    // With no state bits, a locked volume is one with 0x8000 set and 0x40000000 clear.
    if (state == 0) {
        if (degraded != 0) {
            return "Degraded";
        }
        return (volumeFlags & 0x40008000) == 0x8000 ? "Locked" : "Normal";
    }
    // Progress is in tenths of a percent: 456 gives "Rebuilding( 45.6%)".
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
    // Cloning (0x8000) is tested before Need Check (0x200), so a volume with both bits shows
    // Cloning.
    if (state & 0x8000) {
        return withProgress("Cloning");
    }
    if (state & 0x200) {
        return "Need Check";
    }
    // Bits none of the tests above match give Degraded when degraded is set, otherwise Unknown.
    return degraded != 0 ? "Degraded" : "Unknown";
}

std::string RaidLevelText(uint8_t level, uint32_t volumeFlags, uint8_t memberDisks) {
    // Spanned volumes map levels 0 to 4 onto their own names; higher levels give Unknown.
    if ((volumeFlags & 0x100000) != 0) {
        static const char* const kSpanned[] = {"Raid00", "Raid100", "Raid30", "Raid50", "Raid60"};
        return level < 5 ? kSpanned[level] : "Unknown";
    }
    static const char* const kLevels[] = {"Raid0",   "Raid1+0",  "Raid3", "Raid5", "Raid6",
                                          "PassThr", "Raid1/PT", "Raid1", "Raid1"};
    // Level 1 reads Raid1 with two members and Raid1+0 otherwise; levels above 8 give Unknown.
    if (level == 1 && memberDisks == 2) {
        return "Raid1";
    }
    return level < 9 ? kLevels[level] : "Unknown";
}

// Members are capped at kRaidSetMaxMembers. Slot 255 gives "x.". Generation 3 gives 1-based
// "E1S3." forms. Older controllers give one character per member: slots 0 to 8 become '1' to '9'
// and slot 10 becomes 'B'.
std::string MemberChannelText(const uint8_t* raidSet, bool generation3) {
    std::string text;
    zym::RaidSetView set(raidSet);
    size_t members = std::min<size_t>(set.MemberCount(), zym::kRaidSetMaxMembers);
    for (size_t i = 0; i < members; ++i) {
        uint8_t channel = set.MemberSlot(i);
        if (channel == 255) {
            text += "x.";
        } else if (generation3) {
            text += Format("E%dS%d.", set.MemberEnclosure(i) + 1, channel + 1);
        } else if (channel < 9) {
            text += static_cast<char>('1' + channel);
        } else {
            text += static_cast<char>('A' + channel - 9);
        }
    }
    return text;
}

std::string ScsiAddressText(const uint8_t* volume) {
    zym::VolumeView view(volume);
    uint8_t channel = view.Channel();
    uint8_t target = view.Target();
    uint8_t lun = view.Lun();
    // Without the channel-mask bit the address is plain, e.g. "00/01/00". With it, the set mask
    // bits are joined by '&': mask 0x5 gives "0&2/01/00".
    if ((channel & zym::kVolumeOnChannelMask) == 0) {
        return Format("%02d/%02d/%02d", channel, target, lun);
    }
    uint32_t mask = view.ChannelMask();
    std::string channels;
    for (int bit = 0; bit < 32; ++bit) {
        if ((mask >> bit) & 1) {
            channels.append(channels.empty() ? "" : "&").append(std::to_string(bit));
        }
    }
    return Format("%s/%02d/%02d", channels.c_str(), target, lun);
}

std::string ReportFileName(int index, int counter) {
    // Gives names such as "Ctlr03-00042.log", which ReportCounter parses back for retention.
    return Format("Ctlr%02d-%05d.log", index, counter);
}

std::string ToStoredText(const std::string& text) {
    std::string stored;
    // Reserves one extra byte per sixteen characters as an estimate of how many line feeds gain a
    // CR.
    stored.reserve(text.size() + text.size() / 16);
    for (char ch : text) {
        // A CR is added before every LF, and CRs already present are kept.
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
    // Every section is followed by a separator, even when it wrote nothing.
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
    // Counters are tried from 0 upward. EEXIST moves on to the next counter, any other error
    // returns kCannotCreate at once, and if all 100000 names exist the check below fails too. name
    // always holds the path of the file that was opened.
    for (int counter = 0; counter < kMaxFileCounter && file == nullptr; ++counter) {
        name = directory + ReportFileName(index, counter);
        file = fileops::OpenForWriting(name, fileops::StreamStart::kCreateNew);
        if (file == nullptr && errno != EEXIST) {
            return kCannotCreate;
        }
    }
    if (file == nullptr) {
        return kCannotCreate;
    }
    // The file already exists, empty, while the report is built; ReportsBeyondRetention treats
    // such a file as a run in progress.
    std::string text = ToStoredText(BuildReport(controller));
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    // path receives the full path, directory included; ApplyRetention takes the name after its
    // last '/'.
    if (path != nullptr) {
        *path = name;
    }
    return 0;
}

}  // namespace supportreport

void CBaseHttpProxyServer::WriteSupportReport(CBaseControllerInfo& controller) {
    std::string written;
    metrics::ServiceCounters& counters = metrics::SharedServiceCounters();
    // Retention runs only after a successful write, with the new report's path. A failed write
    // increments reportsFailed and prunes nothing.
    if (supportreport::WriteReport(controller, GetStateDirectory(), controller.index, &written) == 0) {
        counters.reportsWritten.Add();
        supportreport::ApplyRetention(GetStateDirectory(), controller.index, written, m_errorLog);
    } else {
        counters.reportsFailed.Add();
    }
}

void CBaseHttpProxyServer::CollectSupportData() {
    // Writes one report per controller in order, each followed by its own retention pass.
    for (const ControllerPtr& controller : GetControllers()) {
        WriteSupportReport(*controller);
    }
}
