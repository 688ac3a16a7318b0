// Device arrival and removal from the kernel: the uevents of the SCSI generic, NVMe and
// tty subsystems, read from a NETLINK_KOBJECT_UEVENT socket and turned into the device
// interface events the service already handles (arrival 0x8000, removal 0x8004).
//
// The interface name is "<subsystem>#<node>" ("scsi_generic#sg1", "nvme#nvme0",
// "tty#ttyS1"), followed by "&VEN_1D5A" when the device is one of our maker's: its sysfs
// path leads through a device whose vendor file reads the maker's PCI vendor id (0x1d5a)
// or, for a SCSI device, the maker's INQUIRY vendor identification. A removal carries the
// name its arrival had, since sysfs has nothing left to read by then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace platform {

struct Uevent {
    std::string action;     // "add", "remove", "change", ...
    std::string devPath;    // below the sysfs root: "/devices/.../scsi_generic/sg1"
    std::string subsystem;  // "scsi_generic"
    std::string devName;    // "sg1"; the node's name below /dev
};

// Parses one datagram the kernel sent: "action@devpath", then KEY=value fields, each
// ended by a NUL. False for anything else, udev's own rebroadcasts ("libudev" header)
// included.
[[nodiscard]] bool ParseUevent(const uint8_t* data, size_t length, Uevent& event);

// The maker's INQUIRY vendor identification on a SCSI device it presents.
constexpr const char* kMakerScsiVendor = "Norla";

class CUeventDeviceEvents {
public:
    explicit CUeventDeviceEvents(std::string sysfsRoot) : m_sysfsRoot(std::move(sysfsRoot)) {}

    // Names the SCSI generic and NVMe nodes present now, so that their removal is told
    // with the names they would have had on arrival.
    void LearnPresentNodes();

    // The device event of one uevent: (0x8000 or 0x8004, interface name), or nothing for
    // other subsystems and actions, or a node without a name.
    std::optional<std::pair<uint32_t, std::string>> EventOf(const Uevent& event);

private:
    std::string InterfaceName(const std::string& subsystem, const std::string& devName,
                              const std::string& devPath) const;
    bool OfOurMaker(const std::string& devPath) const;

    std::string m_sysfsRoot;
    std::map<std::string, std::string> m_names;  // "subsystem/node" → interface name
};

// A netlink socket bound to the kernel's uevent group, non-blocking; -1 on failure.
int OpenUeventSocket();

}  // namespace platform
