/*
 * Turns an INI-style profile into controller descriptions. Sections named controller0 to
 * controller63 are read in order. Each key is either dispatched through a fixed table of per-field
 * handlers or parsed as an indexed key such as raidset_N, volume_N, disk_E_S, enclosure_N, event_N
 * or attach_N. Validate then checks the section as a whole and sorts it, and the loader rejects a
 * port used twice. Text profiles take the same path through a temporary file. ControllerProfile's
 * derived values (family code, limits, model digits) fill in defaults that the keys leave open.
 */
#include "Profile.h"

#include <filesystem>
#include <fstream>
#include <random>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "CConfigFile.h"
#include "CStrUtil.h"
#include "DemoProfile.h"

namespace zymsim {

bool ParseIp(const std::string& text, std::array<uint8_t, 4>& ip) {
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255) {
        return false;
    }
    ip = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c), static_cast<uint8_t>(d)};
    return true;
}

namespace {

// Section numbers 0-63 are probed. Gaps are allowed, and any section numbered above this limit is
// never read.
constexpr int kMaxSections = 64;

std::string Trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    // A value made only of blanks trims to the empty string.
    if (start == std::string::npos) {
        return "";
    }
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// A ';' after white space starts a comment; '#' does not, names use it ("Raid Set # 000").
std::string StripComment(const std::string& value) {
    // The loop starts at 1, so a ';' in the first position is kept as text. For example, "5 ;
    // note" gives "5", but "a;b" stays whole.
    for (size_t i = 1; i < value.size(); ++i) {
        if (value[i] == ';' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
            return Trim(value.substr(0, i));
        }
    }
    return Trim(value);
}

// Each part is trimmed. An empty value yields one empty part, and "a,,b" yields three parts with
// an empty middle, which the number parsers then reject.
std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t comma = value.find(',', start);
        parts.push_back(
            Trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) {
            return parts;
        }
        start = comma + 1;
    }
}

bool ParseNumber(const std::string& text, long min, long max, long& value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    // Base 0 lets values be written in hex or octal: "0x10" is 16 and "010" is 8. errno is cleared
    // first, so out-of-range input that strtol clamps is caught rather than accepted as the
    // clamped value.
    long parsed = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed < min || parsed > max) {
        return false;
    }
    value = parsed;
    return true;
}

// Matching is case-insensitive. An unrecognised word returns false and leaves value unchanged.
bool ParseBool(const std::string& text, bool& value) {
    for (const char* yes : {"yes", "true", "on", "1"}) {
        if (CStrUtil::EqualsNoCase(text, yes)) {
            value = true;
            return true;
        }
    }
    for (const char* no : {"no", "false", "off", "0"}) {
        if (CStrUtil::EqualsNoCase(text, no)) {
            value = false;
            return true;
        }
    }
    return false;
}

bool ParseMac(const std::string& text, std::array<uint8_t, 6>& mac) {
    unsigned m[6];
    char extra;
    std::string normal = text;
    // Colons are turned into dashes so that both separators share one format. %2x reads at most
    // two hex digits per group, and the trailing %c rejects anything after the sixth group.
    std::replace(normal.begin(), normal.end(), ':', '-');
    if (std::sscanf(normal.c_str(), "%2x-%2x-%2x-%2x-%2x-%2x%c", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5],
                    &extra) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        mac[i] = static_cast<uint8_t>(m[i]);
    }
    return true;
}

bool ParseNumberList(const std::string& text, long max, std::vector<int>& list) {
    // The list is cleared first, so an accepted value replaces the earlier list rather than
    // appending to it. An empty value fails, because its single empty part is not a number.
    list.clear();
    for (const std::string& part : SplitList(text)) {
        long value;
        if (!ParseNumber(part, 0, max, value)) {
            return false;
        }
        list.push_back(static_cast<int>(value));
    }
    return true;
}

bool ParseValueList(const std::string& text, long max, std::vector<uint16_t>& list) {
    std::vector<int> values;
    if (!ParseNumberList(text, max, values)) {
        return false;
    }
    // The narrowing to uint16_t cannot lose bits, because callers pass a max of 65535 or less.
    list.assign(values.begin(), values.end());
    return true;
}

// Key handlers: each returns false when the value is not acceptable.
using Handler = std::function<bool(ControllerProfile&, const std::string&)>;

// Each factory captures a pointer to a profile field, so one lambda shape serves every field of
// that type. A rejected value leaves the field as it was.
Handler Text(std::string ControllerProfile::*field, size_t maxLength) {
    return [field, maxLength](ControllerProfile& p, const std::string& v) {
        if (v.size() > maxLength) {
            return false;
        }
        p.*field = v;
        return true;
    };
}

template <typename T>
Handler Number(T ControllerProfile::*field, long min, long max) {
    return [field, min, max](ControllerProfile& p, const std::string& v) {
        long value;
        if (!ParseNumber(v, min, max, value)) {
            return false;
        }
        // The range check above keeps the cast lossless for each field type used in the table.
        p.*field = static_cast<T>(value);
        return true;
    };
}

Handler Flag(bool ControllerProfile::*field) {
    return [field](ControllerProfile& p, const std::string& v) { return ParseBool(v, p.*field); };
}

Handler TrapIp(int i) {
    return [i](ControllerProfile& p, const std::string& v) { return ParseIp(v, p.trapIp[i]); };
}

Handler TrapPort(int i) {
    return [i](ControllerProfile& p, const std::string& v) {
        long value;
        if (!ParseNumber(v, 0, 65535, value)) {
            return false;
        }
        p.trapPort[i] = static_cast<uint16_t>(value);
        return true;
    };
}

Handler TrapText(int i) {
    return [i](ControllerProfile& p, const std::string& v) {
        if (v.size() > 48) {
            return false;
        }
        p.trapText[i] = v;
        return true;
    };
}

// Declared here because the table below refers to it before its definition.
bool ParseKind(const std::string& text, AttachKind& kind);

const std::map<std::string, Handler>& KeyTable() {
    // Built once, on first use. Keys are all lower case because ReadSection lowercases every key
    // before looking it up, and any key not found here falls through to the indexed-key parser.
    static const std::map<std::string, Handler> table = {
        {"kind", [](ControllerProfile& p, const std::string& v) { return ParseKind(v, p.kind); }},
        {"scsi_path", Number(&ControllerProfile::scsiPath, 0, 2)},
        {"scsi_target", Number(&ControllerProfile::scsiTarget, 0, 127)},
        {"port", Number(&ControllerProfile::port, 0, 255)},
        {"product", Text(&ControllerProfile::product, 28)},
        {"model", Text(&ControllerProfile::model, 8)},
        {"suffix", Text(&ControllerProfile::suffix, 8)},
        {"serial", Text(&ControllerProfile::serial, 16)},
        {"tcmu", Text(&ControllerProfile::tcmuConfig, 64)},
        {"firmware", Text(&ControllerProfile::firmware, 16)},
        {"bootrom", Text(&ControllerProfile::bootRom, 16)},
        {"mac", [](ControllerProfile& p, const std::string& v) { return ParseMac(v, p.mac); }},
        {"ip", [](ControllerProfile& p, const std::string& v) { return ParseIp(v, p.ip); }},
        {"hardware_class", Number(&ControllerProfile::hardwareClass, 0, 3)},
        {"generation", Number(&ControllerProfile::generation, 1, 3)},
        {"family", Number(&ControllerProfile::family, 0, 255)},
        {"max_volumes", Number(&ControllerProfile::maxVolumes, 1, 128)},
        {"max_raidsets", Number(&ControllerProfile::maxRaidSets, 1, 128)},
        {"event_queue",
         [](ControllerProfile& p, const std::string& v) {
             long value;
             // The ring is indexed by the one-byte head modulo its size.
             if (!ParseNumber(v, 16, 256, value) || 256 % value != 0) {
                 return false;
             }
             p.eventQueue = static_cast<int>(value);
             return true;
         }},
        {"cpu_mhz", Number(&ControllerProfile::cpuMhz, 0, 100000)},
        {"icache", Number(&ControllerProfile::instructionCache, 0, 0x7FFFFFFF)},
        {"dcache", Number(&ControllerProfile::dataCache, 0, 0x7FFFFFFF)},
        {"l2cache", Number(&ControllerProfile::secondaryCache, 0, 0x7FFFFFFF)},
        {"memory_mb", Number(&ControllerProfile::memoryMb, 0, 0x7FFFFFFF)},
        {"memory_mhz", Number(&ControllerProfile::memoryMhz, 0, 100000)},
        {"ecc", Flag(&ControllerProfile::ecc)},
        {"channels", Number(&ControllerProfile::channels, 0, 255)},
        {"scsi_host", Flag(&ControllerProfile::scsiHost)},
        {"network", Flag(&ControllerProfile::networkValid)},
        {"enclosures", Number(&ControllerProfile::enclosures, 0, 255)},
        {"extended_volumes", Number(&ControllerProfile::extendedVolumes, 0, 1)},
        {"utc_clock", Flag(&ControllerProfile::utcClock)},
        {"ipv6", Flag(&ControllerProfile::ipv6)},
        {"password_required", Flag(&ControllerProfile::passwordRequired)},
        {"password", Text(&ControllerProfile::password, 15)},
        {"controller_mode", Number(&ControllerProfile::controllerMode, 0, 255)},
        {"trap_ip1", TrapIp(0)},
        {"trap_ip2", TrapIp(1)},
        {"trap_ip3", TrapIp(2)},
        {"trap_port1", TrapPort(0)},
        {"trap_port2", TrapPort(1)},
        {"trap_port3", TrapPort(2)},
        {"trap_level", Number(&ControllerProfile::trapLevel, 0, 255)},
        {"snmp_option", Number(&ControllerProfile::snmpOption, 0, 255)},
        {"community", Text(&ControllerProfile::community, 16)},
        {"syscontact", Text(&ControllerProfile::sysContact, 32)},
        {"syslocation", Text(&ControllerProfile::sysLocation, 32)},
        {"sysname", Text(&ControllerProfile::sysName, 32)},
        {"trap_text1", TrapText(0)},
        {"trap_text2", TrapText(1)},
        {"trap_text3", TrapText(2)},
        {"ipv6_flags", Number(&ControllerProfile::ipv6Flags, 0, 255)},
        {"ipv6_address", Text(&ControllerProfile::ipv6Address, 40)},
        {"ipv6_gateway", Text(&ControllerProfile::ipv6Gateway, 40)},
        {"snmpv3_trap", Number(&ControllerProfile::snmpV3Trap, 0, 255)},
        {"pad_texts",
         [](ControllerProfile& p, const std::string& v) {
             // The choice is case-insensitive. Any word other than space or zero is rejected.
             if (CStrUtil::EqualsNoCase(v, "space") || CStrUtil::EqualsNoCase(v, "zero")) {
                 p.padWithSpaces = CStrUtil::EqualsNoCase(v, "space");
                 return true;
             }
             return false;
         }},
        {"backup",
         [](ControllerProfile& p, const std::string& v) {
             long value = 0xFF;
             if (CStrUtil::EqualsNoCase(v, "none")) {
                 p.backup = BackupKind::None;
             } else if (CStrUtil::EqualsNoCase(v, "supercap")) {
                 p.backup = BackupKind::SuperCap;
             } else if (CStrUtil::EqualsNoCase(v, "flash-battery")) {
                 p.backup = BackupKind::FlashBattery;
             } else if (v.compare(0, 8, "battery:") == 0 && ParseNumber(v.substr(8), 0, 255, value)) {
                 p.backup = BackupKind::Battery;
                 p.batteryStatus = static_cast<int>(value);
             } else {
                 return false;
             }
             return true;
         }},
        {"fans", [](ControllerProfile& p, const std::string& v) { return ParseValueList(v, 65535, p.fans); }},
        {"voltages",
         [](ControllerProfile& p, const std::string& v) {
             // A list with an odd count, such as "1,2,3", is rejected.
             return ParseValueList(v, 65535, p.voltages) && p.voltages.size() % 2 == 0;
         }},
        {"temperatures",
         [](ControllerProfile& p, const std::string& v) {
             std::vector<uint16_t> values;
             // Values are checked against 255 while still in a wider list, then copied across.
             if (!ParseValueList(v, 255, values)) {
                 return false;
             }
             p.temperatures.assign(values.begin(), values.end());
             return true;
         }},
        {"older_battery", Number(&ControllerProfile::olderBattery, -1, 255)},
        {"volume_both_bitmaps",
         [](ControllerProfile& p, const std::string& v) {
             return ParseNumberList(v, 127, p.volumesInBothBitmaps);
         }},
        {"volume_bitmap_b_only",
         [](ControllerProfile& p, const std::string& v) {
             return ParseNumberList(v, 127, p.volumesOnlyInBitmapB);
         }},
    };
    return table;
}

// "raidset_3" gives prefix "raidset" and number 3.
bool ParseKind(const std::string& text, AttachKind& kind) {
    for (AttachKind candidate : {AttachKind::Miniport, AttachKind::Sas, AttachKind::Jbod, AttachKind::Nvme,
                                 AttachKind::Scsi, AttachKind::Drive, AttachKind::Serial}) {
        if (CStrUtil::EqualsNoCase(text, KindName(candidate))) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

bool SplitIndexedKey(const std::string& key, const std::string& prefix, int& number) {
    // At least one character must follow "prefix_", so "raidset_" alone is not an indexed key.
    // Base 0 applies, so "raidset_0x10" is number 16.
    if (key.size() <= prefix.size() + 1 || key.compare(0, prefix.size() + 1, prefix + "_") != 0) {
        return false;
    }
    long value;
    if (!ParseNumber(key.substr(prefix.size() + 1), 0, 255, value)) {
        return false;
    }
    number = static_cast<int>(value);
    return true;
}

// "disk_E_S = KIND,MODEL,SERIAL,GB[,STATE...]" with KIND sata, sas or nvme and the states
// failed, offline, sed and locked.
bool ParseDisk(ControllerProfile& p, const std::string& key, const std::vector<std::string>& parts) {
    DiskProfile disk;
    long enclosure, slot, gigabytes;
    // The search for the second '_' starts at index 5, just past "disk_". For example, "disk_2_7"
    // splits at 6, giving enclosure "2" and slot "7". A key without a second '_' is rejected.
    size_t split = key.find('_', 5);
    if (split == std::string::npos || !ParseNumber(key.substr(5, split - 5), 0, 255, enclosure) ||
        !ParseNumber(key.substr(split + 1), 0, 255, slot) || parts.size() < 4 || parts[1].size() > 40 ||
        parts[2].size() > 20 || !ParseNumber(parts[3], 1, 0x7FFFFFFF, gigabytes)) {
        return false;
    }
    if (CStrUtil::EqualsNoCase(parts[0], "sata")) {
        disk.kind = DiskKind::Sata;
    } else if (CStrUtil::EqualsNoCase(parts[0], "sas")) {
        disk.kind = DiskKind::Sas;
    } else if (CStrUtil::EqualsNoCase(parts[0], "nvme")) {
        disk.kind = DiskKind::Nvme;
    } else {
        return false;
    }
    // Every part after the fourth must name a state. An unknown word rejects the disk, while
    // repeating a state is harmless.
    for (size_t i = 4; i < parts.size(); ++i) {
        bool* flag = CStrUtil::EqualsNoCase(parts[i], "failed")    ? &disk.failed
                     : CStrUtil::EqualsNoCase(parts[i], "offline") ? &disk.offlined
                     : CStrUtil::EqualsNoCase(parts[i], "sed")     ? &disk.sed
                     : CStrUtil::EqualsNoCase(parts[i], "locked")  ? &disk.locked
                                                                   : nullptr;
        if (flag == nullptr) {
            return false;
        }
        *flag = true;
    }
    disk.enclosure = static_cast<int>(enclosure);
    disk.slot = static_cast<int>(slot);
    disk.model = parts[1];
    disk.serial = parts[2];
    disk.capacityGb = static_cast<uint64_t>(gigabytes);
    p.disks.push_back(disk);
    return true;
}

bool ParseIndexedKey(ControllerProfile& p, const std::string& key, const std::string& value, bool& known) {
    int number;
    std::vector<std::string> parts = SplitList(value);
    long a, b, c;
    // known turns false only when no prefix matches. A disk_ or other matched key with a bad value
    // stays known, so the caller reports a bad value rather than an unknown key.
    known = true;
    if (SplitIndexedKey(key, "raidset", number)) {
        // The name must be 1-16 characters and the second value 1-32.
        if (parts.size() != 2 || parts[0].empty() || parts[0].size() > 16 ||
            !ParseNumber(parts[1], 1, static_cast<long>(32), a)) {
            return false;
        }
        p.raidSets.push_back({number, parts[0], static_cast<int>(a)});
        return true;
    }
    if (SplitIndexedKey(key, "attach", number)) {
        // attach_K = KIND,NUMBER[,PATH,TARGET]: one more way to the same controller.
        Attachment attachment;
        // Either the two-part or the four-part form is accepted, and jbod is never allowed. The
        // four-part form is allowed only for scsi, with path 0-2 and target 0-127. The two-part
        // form leaves path and target at 0.
        if ((parts.size() != 2 && parts.size() != 4) || !ParseKind(parts[0], attachment.kind) ||
            attachment.kind == AttachKind::Jbod || !ParseNumber(parts[1], 0, 255, a) ||
            (parts.size() == 4 && (attachment.kind != AttachKind::Scsi || !ParseNumber(parts[2], 0, 2, b) ||
                                   !ParseNumber(parts[3], 0, 127, c)))) {
            return false;
        }
        attachment.number = static_cast<int>(a);
        attachment.path = parts.size() == 4 ? static_cast<int>(b) : 0;
        attachment.target = parts.size() == 4 ? static_cast<int>(c) : 0;
        p.moreAttachments.push_back(attachment);
        return true;
    }
    if (SplitIndexedKey(key, "volume", number)) {
        if (parts.size() < 3 || parts.size() > 7 || parts[0].empty() || parts[0].size() > 16 ||
            !ParseNumber(parts[1], 0, 127, a) || !ParseNumber(parts[2], 1, 0x7FFFFFFF, b)) {
            return false;
        }
        // Defaults for the optional fields: "v0,0,100" gives 5, state 0, progress 0 and flags 0.
        // Each optional field that is present overrides its default in order.
        c = 5;
        long state = 0;
        long progress = 0;
        long flags = 0;
        if ((parts.size() >= 4 && !ParseNumber(parts[3], 0, 255, c)) ||
            (parts.size() >= 5 && !ParseNumber(parts[4], 0, 0xFFFF, state)) ||
            (parts.size() >= 6 && !ParseNumber(parts[5], 0, 1000, progress)) ||
            (parts.size() >= 7 && !ParseNumber(parts[6], 0, 0x7FFFFFFF, flags))) {
            return false;
        }
        p.volumes.push_back({number, parts[0], static_cast<int>(a), static_cast<uint64_t>(b),
                             static_cast<int>(c), static_cast<uint32_t>(state),
                             static_cast<uint32_t>(progress), static_cast<uint32_t>(flags)});
        return true;
    }
    if (key.compare(0, 5, "disk_") == 0) {
        return ParseDisk(p, key, parts);
    }
    if (SplitIndexedKey(key, "enclosure", number)) {
        // Exactly five parts: three texts of at most 8, 16 and 4 characters, then a value of 0-255
        // and one of 0-149.
        if (parts.size() != 5 || parts[0].size() > 8 || parts[1].size() > 16 || parts[2].size() > 4 ||
            !ParseNumber(parts[3], 0, 255, a) || !ParseNumber(parts[4], 0, 149, b)) {
            return false;
        }
        p.enclosureList.push_back(
            {number, parts[0], parts[1], parts[2], static_cast<int>(a), static_cast<int>(b)});
        return true;
    }
    if (SplitIndexedKey(key, "event", number)) {
        if (parts.size() != 4 || parts[3].size() > 16 || !ParseNumber(parts[0], 0, 255, a) ||
            !ParseNumber(parts[1], 0, 255, b) || !ParseNumber(parts[2], 0, 255, c)) {
            return false;
        }
        p.events.push_back(
            {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c), parts[3]});
        return true;
    }
    known = false;
    return false;
}

bool Validate(ControllerProfile& p, bool productGiven, std::string& error) {
    // Every message is prefixed with the section, so the first failed check names where it
    // happened.
    const std::string where = "[" + p.section + "] ";
    for (const Attachment& attachment : p.Attachments()) {
        // The limit follows from AttachmentDeviceName, which names line N as COM(N+1), so 0-15
        // maps to COM1-COM16.
        if (attachment.kind == AttachKind::Serial && attachment.number >= 16) {
            error = where + "serial lines are 0-15 (COM1-COM16)";
            return false;
        }
    }
    // A jbod controller gets its fixed product name only when no product key was given.
    if (p.kind == AttachKind::Jbod && !productGiven) {
        p.product = "Norla JBOD Subsystem";
    }
    // This needs at least eight characters with '-' at index 3, as in "ZYM-1880", which is the
    // shape ModelDigits relies on.
    if (p.model.size() < 8 || p.model[3] != '-') {
        error = where + "model must look like ZYM-1880";
        return false;
    }
    bool familyOfClasses = p.FamilyCode() == 8 || p.FamilyCode() == 9;
    // The family must be 8 or 9 exactly when hardware_class is 1-3, whether the family was given
    // or derived.
    if (familyOfClasses != (p.hardwareClass != 0)) {
        error = where + "family 8 and 9 belong to hardware classes 1-3";
        return false;
    }
    bool wide = p.VolumeLimit() == 0x80;
    // Class 2 or 3 requires a volume limit of 128, and class 1 forbids it. Class 0 may use either.
    if (p.hardwareClass >= 2 ? !wide : (p.hardwareClass == 1 && wide)) {
        error = where + "max_volumes 128 marks hardware classes 2 and 3";
        return false;
    }
    std::set<int> setNumbers;
    for (const RaidSetProfile& set : p.raidSets) {
        if (set.number >= p.RaidSetLimit()) {
            error = where + "raidset_" + std::to_string(set.number) + " is beyond max_raidsets";
            return false;
        }
        setNumbers.insert(set.number);
    }
    for (const VolumeProfile& volume : p.volumes) {
        if (volume.number >= p.VolumeLimit()) {
            error = where + "volume_" + std::to_string(volume.number) + " is beyond max_volumes";
            return false;
        }
        if (setNumbers.count(volume.raidSet) == 0) {
            error =
                where + "volume_" + std::to_string(volume.number) + " names a RAID set that does not exist";
            return false;
        }
    }
    for (const DiskProfile& disk : p.disks) {
        bool placed = false;
        // Generation 3 places disks by enclosure entries: enclosure.slots must exceed the slot.
        // Other generations use enclosure 0 only, with the slot below channels. For example, with
        // channels 8, disk_0_8 fails.
        if (p.generation == 3) {
            for (const EnclosureProfile& enclosure : p.enclosureList) {
                placed = placed || (enclosure.number == disk.enclosure && disk.slot < enclosure.slots);
            }
        } else {
            placed = disk.enclosure == 0 && disk.slot < p.channels;
        }
        if (!placed) {
            error = where + "disk_" + std::to_string(disk.enclosure) + "_" + std::to_string(disk.slot) +
                    " is in no slot of an enclosure (or channel)";
            return false;
        }
    }
    // Enclosure numbers are checked only after the disks have been placed, so a disk in an
    // out-of-range enclosure can fail first.
    for (const EnclosureProfile& enclosure : p.enclosureList) {
        if (enclosure.number >= p.enclosures) {
            error = where + "enclosure_" + std::to_string(enclosure.number) + " is beyond enclosures";
            return false;
        }
    }
    // Sorting happens only once every check has passed, so a profile that fails keeps its parse
    // order.
    std::sort(p.raidSets.begin(), p.raidSets.end(),
              [](const RaidSetProfile& a, const RaidSetProfile& b) { return a.number < b.number; });
    std::sort(p.volumes.begin(), p.volumes.end(),
              [](const VolumeProfile& a, const VolumeProfile& b) { return a.number < b.number; });
    return true;
}

bool ReadSection(CConfigFile& file, const std::string& section, ControllerProfile& p, std::string& error) {
    p.section = section;
    // The section's number is the port unless the profile says otherwise.
    p.port = std::atoi(section.c_str() + 10);
    bool productGiven = false;
    std::map<int, EventProfile> orderedEvents;
    for (const auto& [rawKey, rawValue] : file.GetSection(section)) {
        std::string key = rawKey;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = StripComment(rawValue);
        auto handler = KeyTable().find(key);
        bool ok;
        if (handler != KeyTable().end()) {
            ok = handler->second(p, value);
            // productGiven records that the key appeared. A bad product value ends the section
            // before it could matter.
            productGiven = productGiven || key == "product";
        } else {
            bool known;
            size_t eventsBefore = p.events.size();
            ok = ParseIndexedKey(p, key, value, known);
            if (!known) {
                error = "[" + section + "] unknown key " + rawKey;
                return false;
            }
            int number;
            // Events are pulled out as they parse and held in a map keyed by their index. A
            // repeated event number keeps the later value, and the events are re-appended below in
            // ascending number, so event_5 listed before event_2 still ends up as 2 then 5.
            if (ok && p.events.size() > eventsBefore && SplitIndexedKey(key, "event", number)) {
                orderedEvents[number] = p.events.back();
                p.events.pop_back();
            }
        }
        if (!ok) {
            error = "[" + section + "] bad value for " + rawKey + ": " + value;
            return false;
        }
    }
    for (const auto& entry : orderedEvents) {
        p.events.push_back(entry.second);
    }
    return Validate(p, productGiven, error);
}

}  // namespace

int ControllerProfile::FamilyCode() const {
    // A negative family means derived: class 0 gives 1, class 1 gives 8, and classes 2-3 give 9.
    if (family >= 0) {
        return family;
    }
    return hardwareClass == 0 ? 1 : (hardwareClass == 1 ? 8 : 9);
}

int ControllerProfile::VolumeLimit() const {
    // A positive max_volumes wins. Otherwise class 2 or higher gives 128 and lower classes give
    // 16. The key's range of 1-128 means any given value is used as is.
    if (maxVolumes > 0) {
        return maxVolumes;
    }
    return hardwareClass >= 2 ? 0x80 : 16;
}

int ControllerProfile::RaidSetLimit() const {
    if (maxRaidSets > 0) {
        return maxRaidSets;
    }
    return hardwareClass >= 2 ? 128 : 16;
}

bool ControllerProfile::ExtendedVolumeRecords() const {
    // A negative extended_volumes leaves the choice to the generation: only generation 3 uses
    // extended records.
    return extendedVolumes >= 0 ? extendedVolumes != 0 : generation == 3;
}

std::string ControllerProfile::ModelDigits() const {
    // For example, "ZYM-1880" gives "1880". A model shorter than eight characters is returned
    // whole.
    return model.size() >= 8 ? model.substr(4, 4) : model;
}

const char* KindName(AttachKind kind) {
    switch (kind) {
        case AttachKind::Sas:
            return "sas";
        case AttachKind::Jbod:
            return "jbod";
        case AttachKind::Nvme:
            return "nvme";
        case AttachKind::Scsi:
            return "scsi";
        case AttachKind::Drive:
            return "drive";
        case AttachKind::Serial:
            return "serial";
        // Miniport and any unlisted value both fall here.
        default:
            return "miniport";
    }
}

std::string AttachmentDeviceName(const Attachment& attachment) {
    switch (attachment.kind) {
        case AttachKind::Drive:
            return "physicaldrive" + std::to_string(attachment.number);
        case AttachKind::Serial:
            // Serial numbers are zero-based, so 0 is COM1.
            return "COM" + std::to_string(attachment.number + 1);
        default:
            return "scsi" + std::to_string(attachment.number);
    }
}

std::vector<Attachment> ControllerProfile::Attachments() const {
    // The primary attachment is always first and built from kind, port, scsiPath and scsiTarget,
    // so its number is the port.
    std::vector<Attachment> all = {{kind, port, scsiPath, scsiTarget}};
    all.insert(all.end(), moreAttachments.begin(), moreAttachments.end());
    return all;
}

bool LoadProfileFile(const std::string& path, std::vector<ControllerProfile>& controllers,
                     std::string& error) {
    // On failure the vector keeps the controllers already loaded before the failing section.
    controllers.clear();
    CConfigFile file;
    if (file.SetPath(path) != 1) {
        error = "cannot read profile " + path;
        return false;
    }
    std::set<int> ports;
    for (int i = 0; i < kMaxSections; ++i) {
        std::string section = "controller" + std::to_string(i);
        // A section with no keys is treated the same as an absent one and skipped.
        if (file.GetSection(section).empty()) {
            continue;
        }
        ControllerProfile profile;
        if (!ReadSection(file, section, profile, error)) {
            return false;
        }
        // Only each controller's primary port is compared. The numbers of extra attachments are
        // not compared here.
        if (!ports.insert(profile.port).second) {
            error = "[" + section + "] port " + std::to_string(profile.port) + " is used twice";
            return false;
        }
        controllers.push_back(std::move(profile));
    }
    return true;  // a profile without controllers is fine: they can be added later
}

bool LoadProfileText(const std::string& text, std::vector<ControllerProfile>& controllers,
                     std::string& error) {
    // The INI reader reads files, so the text takes a short trip through one.
    std::error_code ignored;
    std::filesystem::path path = std::filesystem::temp_directory_path(ignored) /
                                 ("zymsim-profile-" + std::to_string(std::random_device{}()) + ".conf");
    bool written;
    {
        std::ofstream file(path);
        file << text;
        // The stream state is checked after the write, and the scope closes the file before the
        // reader opens it.
        written = static_cast<bool>(file);
    }
    bool loaded = written && LoadProfileFile(path.string(), controllers, error);
    if (!written) {
        error = "cannot write a temporary profile file";
    }
    // The temporary file is removed whether or not it was written or loaded, and a removal failure
    // is ignored.
    std::filesystem::remove(path, ignored);
    return loaded;
}

const std::string& DemoProfileText() {
    // The demo text is copied once, on first call, and the same string is returned every time
    // after.
    static const std::string text = kDemoProfile;
    return text;
}

}  // namespace zymsim
