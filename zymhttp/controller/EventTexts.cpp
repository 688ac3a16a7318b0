/*
 * Turns one raw controller event record into a reported line, a severity level and a device-rescan
 * flag, and turns its time stamp into text. ClassifyEvent reads the type, code and parameter
 * through zym::EventView and picks the text table for the type. It builds "Controller#N(name)
 * object text" through Format, which caps every line at kLineLimit characters. Levels come from
 * the tables, from MonitorLevel, or, for status events, from the record's own parameter byte; a
 * code past its table's end gives an urgent "Unknown Event" line. The functions keep no state, so
 * the event thread can call them for each record in any order.
 */
#include "EventTexts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "ByteOrder.h"
#include "FixedText.h"
#include "ZymProtocol.h"

namespace {

// Format's buffer holds this many characters plus the terminator; vsnprintf cuts longer output
// here.
constexpr size_t kLineLimit = 1023;

// Values of the record's type byte; type 0 and any value above kStatus are not reported at all.
enum EventType : uint8_t {
    kNoEvent = 0,
    kRaidSet = 1,
    kVolumeSet = 2,
    kDevice = 3,
    kHost = 4,
    kMonitor = 5,
    kStatus = 6
};

// One table entry: the text placed after the object name, and its EventLevel value, 1 (urgent) to
// 4 (informational).
struct EventText {
    const char* text;
    int level;
};

// Indexed by the event code; code 4, "RaidSet Degraded", is the only urgent entry.
const EventText kRaidSetTexts[] = {
    {"Create RaidSet", 3},  {"Delete RaidSet", 3},   {"Expand RaidSet", 3},
    {"Rebuild RaidSet", 3}, {"RaidSet Degraded", 1},
};

// Codes 22 to 26 carry our own levels: a stripe size the volume cannot use is serious,
// cloning news is a warning like the other start/complete/abort/stop events.
const EventText kVolumeSetTexts[] = {
    {"Start Initialize", 3},    {"Start Rebuilding", 3},        {"Start Migrating", 3},
    {"Start Checking", 3},      {"Complete Init", 3},           {"Complete Rebuild", 3},
    {"Complete Migrate", 3},    {"Complete Check", 3},          {"Create Volume", 3},
    {"Delete Volume", 3},       {"Modify Volume", 3},           {"Volume Degraded", 1},
    {"Volume Failed", 1},       {"Failed Volume Revived", 1},   {"Abort Initialization", 3},
    {"Abort Rebuilding", 3},    {"Abort Migration", 3},         {"Abort Checking", 3},
    {"Stop Initialization", 3}, {"Stop Rebuilding", 3},         {"Stop Migration", 3},
    {"Stop Checking", 3},       {"Unsupported Stripe Size", 2}, {"Start Cloning", 3},
    {"Complete Clone", 3},      {"Abort Cloning", 3},           {"Stop Cloning", 3},
};

// Codes 13 and 14 carry our own levels: a SMART warning is a warning, a SMART critical
// state is as urgent as a failed disk.
const EventText kDeviceTexts[] = {
    {"Device Inserted", 3},
    {"Device Removed", 3},
    {"Reading Error", 3},
    {"Writing Error", 3},
    {"ATA Ecc Error", 3},
    {"Change ATA Mode", 3},
    {"Time Out Error", 3},
    {"Device Failed", 1},
    {"PCI Parity Error", 2},
    {"Dev Fail (SMART)", 1},
    {"PassThrough Disk Created", 4},
    {"PassThrough Disk Modified", 4},
    {"PassThrough Disk Deleted", 4},
    {"SMART Warning", 3},
    {"SMART Critical", 1},
};

// Indexed by host event code 0 to 2; ClassifyEvent picks the SCSI or the IDE table by the
// controller's host bus byte.
const char* const kScsiBusTexts[] = {"SCSI Bus Reset", "SCSI Bus Parity", "SCSI Bus SE<>LVD"};
const char* const kIdeBusTexts[] = {"IDE Bus Reset", "IDE Bus UDMA CRC", "SCSI Bus SE<>LVD"};

// Several texts end in blanks that belong to them.
const char* const kMonitorTexts[] = {
    "DRAM 1-Bit ECC",
    "DRAM Fatal Error",
    "Controller Over Temperature",
    "Backplane Over Temperature",
    "1.5V Abnormal",
    "3.3V Abnormal",
    "5V Abnormal",
    "12V Abnormal",
    "1.3V Abnormal",
    "2.5V Abnormal",
    "1.2V or 1.8V or 1.25V Abnormal",
    "Power#1 Failed  ",
    "Fan#1 Failed    ",
    "Power#2 Failed  ",
    "Fan#2 Failed    ",
    "Power#3 Failed  ",
    "Fan#3 Failed    ",
    "Power#4 Failed  ",
    "Fan#4 Failed    ",
    "UPS ACPower Loss",
    "Controller Over Temperature Recovered",
    "Backplane Over Temperature Recovered",
    "1.5V Abnormal Recovered",
    "3.3V Abnormal Recovered",
    "5V Abnormal Recovered",
    "12V Abnormal Recovered",
    "1.3V Abnormal Recovered",
    "2.5V Abnormal Recovered",
    "1.2V or 1.8V or 1.25V Abnormal Recovered",
    "Power#1 Failed Recovered",
    "Fan#1 Failed Recovered",
    "Power#2 Failed Recovered",
    "Fan#2 Failed Recovered",
    "Power#3 Failed Recovered",
    "Fan#3 Failed Recovered",
    "Power#4 Failed Recovered",
    "Fan#4 Failed Recovered",
    "UPS ACPower Loss Recovered",
    "Raid Powered On",
    "Test Event",
    "Power On With Battery Backup",
};

// Follows the layout of kMonitorTexts: codes 0 to 19 are faults and urgent, 20 to 37 are
// recoveries and serious, 38 is a warning, 39 urgent and 40 serious. Code 12, "Fan#1 Failed",
// gives 1; code 30, "Fan#1 Failed Recovered", gives 2.
int MonitorLevel(int code) {
    if (code <= 19) {
        return 1;
    }
    if (code <= 37) {
        return 2;
    }
    return code == 38 ? 3 : (code == 39 ? 1 : 2);
}

// Indexed by code for status events; unlike the other tables it carries no level, which comes from
// the record's parameter byte instead.
const char* const kStatusTexts[] = {
    "Recovered",
    "Over Temp.",
    "Failed",
    "Under Voltage",
    "Over Voltage",
    "Discovered",
    "Lost Rebuilding/Migration LBA",
    "Offlined",
    "HTTP Log In",
    "Telnet Log In",
    "VT100 Log In",
    "API Log In",
    "FC Link Up",
    "FC Link Down",
    "In U160 Mode",
    "Restart Init LBA Point",
    "Restart Rebuild LBA Point",
    "Restart Migration LBA Point",
    "One BIT ECC Error",
    "Multi BIT ECC Error",
    "Off",
    "Unknown Error",
    "Added",
    "Removed",
    "Mismatch",
    "Ready",
    "Restart",
    "Halted",
    "Restart Cloning LBA Point",
    "Renamed",
    "HotSpare Created",
    "HotSpare Deleted",
    "HotSpare Used",
    "Pre-Fail Warning",
    "No Response",
    "Authentication Failed",
    "Secure Erased",
    "Evaluation Alert",
};

// Events after which the host looks for new, changed or vanished disks.
bool ChangesDevices(uint8_t type, uint8_t code) {
    // A volume set event with code 9, "Delete Volume", returns true; code 0, "Start Initialize",
    // returns false.
    switch (type) {
        case kRaidSet:
            return code == 1 || code == 2;
        case kVolumeSet:
            return code == 4 || code == 5 || (code >= 8 && code <= 13);
        case kDevice:
            return code == 0 || code == 1 || code == 7 || code == 10 || code == 11 || code == 12;
        default:
            return false;
    }
}

// The raid set, volume or device name held in the record, as EventView extracts it.
std::string ObjectName(const uint8_t* record) {
    return zym::EventView(record).ObjectName();
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The result is always terminated and at most kLineLimit characters long, since vsnprintf
// truncates within the buffer.
std::string Format(const char* format, ...) {
    char text[kLineLimit + 1];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace

// The array index equals the EventLevel value.
const char* EventLevelName(int level) {
    static const char* const kNames[] = {"DISABLE", "URGENT", "SERIOUS", "WARNING", "INFORMATIONAL"};
    return level >= 0 && level <= 4 ? kNames[level] : "";
}

// Disable, informational and any level outside 1 to 3 fall to the information type.
platform::EventType EventLevelLogType(int level) {
    switch (level) {
        case kLevelUrgent:
            return platform::EventType::kCritical;
        case kLevelSerious:
            return platform::EventType::kError;
        case kLevelWarning:
            return platform::EventType::kWarning;
        default:
            return platform::EventType::kInformation;
    }
}

std::string EventTimeText(const uint8_t* record) {
    uint32_t stamp = zym::EventView(record).Stamp();
    // A packed stamp is unpacked into calendar fields and the stored year is added to 2000. Fields
    // are not zero-padded, so 9 hours, 5 minutes and 0 seconds print as "9:5:0".
    if (stamp & zym::kEventTimePacked) {
        zym::EventCalendarTime time = zym::UnpackEventTime(stamp);
        return Format("%d-%d-%d  %d:%d:%d", time.yearsFrom2000 + 2000, time.month, time.day, time.hour,
                      time.minute, time.second);
    }
    // Bits 0-30 hold a signed 31-bit number.
    int32_t value = static_cast<int32_t>(stamp << 1) >> 1;
    // The left shift drops bit 31 and the arithmetic right shift copies bit 30 down, so a stamp of
    // 0x7FFFFFFF prints as "-1".
    return Format("%d", value);
}

ClassifiedEvent ClassifyEvent(const uint8_t* record, const EventSource& source) {
    ClassifiedEvent event;
    zym::EventView view(record);
    event.type = view.Type();
    event.code = view.Code();
    const uint8_t parameter = view.Parameter();
    // The caller skips such a record, since reported stays false; only type and code are filled.
    if (event.type == kNoEvent || event.type > kStatus) {
        return event;
    }
    event.reported = true;
    event.rescan = ChangesDevices(event.type, event.code);
    // Controllers are shown one-based: index 0 prints as "Controller#1".
    const int number = source.index + 1;
    const char* name = source.displayName.c_str();
    auto line = [&](const std::string& object, const char* text) {
        return Format("Controller#%d(%s) %s %s", number, name, object.c_str(), text);
    };
    // Used when a code runs past its table: the event is still reported, at urgent level, and
    // keeps the rescan flag ChangesDevices already set.
    auto unknown = [&] {
        event.level = kLevelUrgent;
        event.line = Format("Controller#%d(%s) %s", number, name, "Unknown Event");
        return event;
    };
    const int code = event.code;
    switch (event.type) {
        case kRaidSet:
            // Codes are unsigned bytes, so only the upper bound needs a check before indexing.
            if (code >= static_cast<int>(std::size(kRaidSetTexts))) {
                return unknown();
            }
            event.level = kRaidSetTexts[code].level;
            event.line = line(ObjectName(record), kRaidSetTexts[code].text);
            break;
        case kVolumeSet:
            if (code >= static_cast<int>(std::size(kVolumeSetTexts))) {
                return unknown();
            }
            event.level = kVolumeSetTexts[code].level;
            event.line = line(ObjectName(record), kVolumeSetTexts[code].text);
            break;
        case kDevice: {
            if (code >= static_cast<int>(std::size(kDeviceTexts))) {
                return unknown();
            }
            // Disks on IDE channels carry no name, only the channel number.
            std::string object =
                source.generation == 3 ? ObjectName(record) : Format("IDE Channel #%2d", parameter + 1);
            // Generation 3 uses the record's object name; any other generation prints the
            // parameter byte plus one with %2d padding, so parameter 0 gives "IDE Channel # 1".
            event.level = kDeviceTexts[code].level;
            event.line = line(object, kDeviceTexts[code].text);
            break;
        }
        case kHost: {
            // The bus tables hold three entries, so any code above 2 is unknown.
            if (code > 2) {
                return unknown();
            }
            const char* bus = source.hostBusKind != 0 ? kScsiBusTexts[code] : kIdeBusTexts[code];
            event.level = kLevelInformational;
            // Host lines have no object part: "HOST" and the bus text follow the controller name
            // directly, always at informational level.
            event.line = Format("Controller#%d(%s) %s", number, name, Format("%s %s\n", "HOST", bus).c_str());
            break;
        }
        case kMonitor:
            if (code >= static_cast<int>(std::size(kMonitorTexts))) {
                return unknown();
            }
            event.level = MonitorLevel(code);
            // Monitor events name no object; every one is shown as coming from the hardware
            // monitor.
            event.line = line("H/W MONITOR", kMonitorTexts[code]);
            break;
        case kStatus:
            if (code >= static_cast<int>(std::size(kStatusTexts))) {
                return unknown();
            }
            // The record carries its own level; one outside 1..4 is taken as urgent.
            event.level = parameter >= 1 && parameter <= 4 ? static_cast<int>(parameter)
                                                           : static_cast<int>(kLevelUrgent);
            event.line = line(ObjectName(record), kStatusTexts[code]);
            break;
    }
    // Reached only for a known type and an in-range code, with reported, level and line all set.
    return event;
}
