// The SCSI generic nodes the kernel lists in sysfs, with the address of each: how a
// Windows SCSI address (port, path, target, LUN) and a physical drive number find their
// /dev/sgN on Linux.
//
// Port N is SCSI host N, path the channel, target and LUN as they are: \\.\scsi0: at path
// 0, target 1, LUN 127 is the node whose device is 0:0:1:127. Physical drive N is the Nth
// SCSI generic node of a disk (peripheral type 0 or 14) with its block device, in address
// order (host, channel, target, LUN, compared as numbers), so the numbering does not
// follow the order in which the kernel named the disks.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ScsiAddress {
    int host = 0;
    int channel = 0;
    int target = 0;
    int lun = 0;
    auto operator<=>(const ScsiAddress&) const = default;
};

// "H:C:T:L" with four decimal numbers and nothing else; false otherwise.
[[nodiscard]] bool ParseScsiAddress(const std::string& text, ScsiAddress& address);
std::string ScsiAddressText(const ScsiAddress& address);

struct ScsiGenericNode {
    std::string name;  // "sg3": the node is /dev/sg3
    ScsiAddress address;
    int peripheralType = -1;  // the device's type file: 0 disk, 3 processor, ...
    std::string blockName;    // "sda" when a block disk sits on the same device
    std::string vendor;       // INQUIRY vendor identification, trailing blanks cut
};

// The sysfs root: ZYM_SYSFS_ROOT, or /sys.
std::string SysfsRoot();

// Every node under <sysfsRoot>/class/scsi_generic whose device link names an address, in
// address order. Entries without one are left out.
std::vector<ScsiGenericNode> ListScsiGenericNodes(const std::string& sysfsRoot);

std::optional<ScsiGenericNode> FindScsiGenericNode(const std::vector<ScsiGenericNode>& nodes,
                                                   const ScsiAddress& address);

// Physical drive number → node, as said at the top.
std::optional<ScsiGenericNode> FindPhysicalDrive(const std::vector<ScsiGenericNode>& nodes, int drive);

}  // namespace platform
