// What one simulated controller looks like: identity, limits, arrays and settings.
//
// Profiles are INI files with one [controllerN] section per controller; zymsim --help
// and docs/simulator.md list the keys.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zymsim {

// How the host reaches a controller: the driver channels (miniport, SAS; enclosures on
// the miniport channel), NVMe and SCSI pass-through, a physical drive, a serial line.
enum class AttachKind { Miniport, Sas, Jbod, Nvme, Scsi, Drive, Serial };

// One way to the controller. number: the port (scsiN) for the driver channels and NVMe,
// the adapter (scsiN) for SCSI, the drive (physicaldriveN), the line (COM1 is line 0).
struct Attachment {
    AttachKind kind = AttachKind::Miniport;
    int number = 0;
    int path = 0;    // SCSI only
    int target = 0;  // SCSI only; the LUN is always 127
};

// The device-root entry an attachment is served at: "scsi3", "physicaldrive0", "COM1".
std::string AttachmentDeviceName(const Attachment& attachment);

struct RaidSetProfile {
    int number = 0;
    std::string name;
    int members = 0;
};

struct VolumeProfile {
    int number = 0;
    std::string name;
    int raidSet = 0;
    uint64_t capacityGb = 0;
    int raidLevel = 5;
    uint32_t state = 0;     // state bits of a running or needed background operation
    uint32_t progress = 0;  // tenths of a percent
    uint32_t flags = 0;     // volume flags (0x8000 encrypted, 0x40000000 unlocked)
    bool degraded = false;  // a member is missing (set by the control interface only)
};

enum class DiskKind { Sata, Sas, Nvme };

struct DiskProfile {
    int enclosure = 0;  // 0 on older hardware, whose slot is the channel index
    int slot = 0;
    DiskKind kind = DiskKind::Sata;
    std::string model;
    std::string serial;
    uint64_t capacityGb = 0;
    bool failed = false;
    bool offlined = false;
    bool sed = false;  // TCG self-encrypting, security enabled
    bool locked = false;
};

struct EnclosureProfile {
    int number = 0;
    std::string vendor;
    std::string product;
    std::string revision;
    int type = 1;  // 1-3 hold disk slots
    int slots = 0;
};

enum class BackupKind { None, Battery, SuperCap, FlashBattery };

struct EventProfile {
    uint8_t type = 0;
    uint8_t code = 0;
    uint8_t parameter = 0;
    std::string name;
};

struct ControllerProfile {
    std::string section;
    AttachKind kind = AttachKind::Miniport;
    int port = 0;  // the controller's number for the control interface, and its first attachment's
    int scsiPath = 0;
    int scsiTarget = 0;
    std::vector<Attachment> moreAttachments;  // further ways to the same controller
    // A SCSI or drive controller served to the kernel's SCSI target instead of the device
    // channel: the dev_config of its target_core_user backstore ("zym/lun127").
    std::string tcmuConfig;

    // Identity.
    std::string product = "Norla RAID Subsystem";
    std::string model = "ZYM-1880";
    std::string suffix;
    std::string serial = "Z0000000001";
    std::string firmware = "V1.70";
    std::string bootRom = "V1.12";
    std::array<uint8_t, 6> mac{};
    std::array<uint8_t, 4> ip{};

    // Hardware.
    int hardwareClass = 3;
    int generation = 3;
    int family = -1;      // -1: from the hardware class
    int maxVolumes = -1;  // -1: from the hardware class
    int maxRaidSets = -1;
    int eventQueue = 256;
    uint32_t cpuMhz = 800;
    uint32_t instructionCache = 32768;
    uint32_t dataCache = 32768;
    uint32_t secondaryCache = 262144;
    uint32_t memoryMb = 1024;
    uint32_t memoryMhz = 533;
    bool ecc = true;
    int channels = 0;
    bool scsiHost = true;
    bool networkValid = true;
    int enclosures = 1;
    int extendedVolumes = -1;  // -1: on for generation 3
    bool utcClock = true;
    bool ipv6 = true;

    // Security.
    bool passwordRequired = false;
    std::string password = "0000";

    // Settings area.
    int controllerMode = 0;
    std::array<std::array<uint8_t, 4>, 3> trapIp{};
    std::array<uint16_t, 3> trapPort{162, 162, 162};
    int trapLevel = 0;
    int snmpOption = 0;
    std::string community = "public";
    std::string sysContact;
    std::string sysLocation;
    std::string sysName;
    std::array<std::string, 3> trapText;
    int ipv6Flags = 0;
    std::string ipv6Address;
    std::string ipv6Gateway;
    int snmpV3Trap = 0;
    bool padWithSpaces = false;

    // Arrays and events.
    std::vector<RaidSetProfile> raidSets;
    std::vector<VolumeProfile> volumes;
    std::vector<int> volumesInBothBitmaps;
    std::vector<int> volumesOnlyInBitmapB;
    std::vector<EventProfile> events;

    // Drives, enclosures and the hardware monitor.
    std::vector<DiskProfile> disks;
    std::vector<EnclosureProfile> enclosureList;
    BackupKind backup = BackupKind::None;
    int batteryStatus = 0xFF;  // charge percent, 0xFE failed, 0xFF not installed
    // Older hardware monitor: fan speeds, voltage pairs (nominal, measured mV), temperatures.
    std::vector<uint16_t> fans;
    std::vector<uint16_t> voltages;
    std::vector<uint8_t> temperatures;
    int olderBattery = -1;  // -1: no battery status in the older monitor reply

    // Derived from the hardware class unless the profile says otherwise.
    int FamilyCode() const;
    int VolumeLimit() const;
    int RaidSetLimit() const;
    bool ExtendedVolumeRecords() const;
    // The four digits of the model name ("1880" of "ZYM-1880").
    std::string ModelDigits() const;
    // The first attachment (kind, port) followed by the further ones.
    std::vector<Attachment> Attachments() const;
};

const char* KindName(AttachKind kind);

// "a.b.c.d" with four decimal parts up to 255; false for anything else.
bool ParseIp(const std::string& text, std::array<uint8_t, 4>& ip);

// Reads every controller of a profile file; false with a reason on the first error.
bool LoadProfileFile(const std::string& path, std::vector<ControllerProfile>& controllers,
                     std::string& error);

// Same for profile text held in memory (the built-in demo).
bool LoadProfileText(const std::string& text, std::vector<ControllerProfile>& controllers,
                     std::string& error);

// The built-in demo profile.
const std::string& DemoProfileText();

}  // namespace zymsim
