// Asks the kernel to look again for the disks behind every SCSI host, so volumes a
// controller created or deleted appear or vanish without a reboot.
#pragma once

#include <string>

namespace platform {

// Writes "- - -" to the scan file of every SCSI host under the sysfs root (ZYM_SYSFS_ROOT,
// default /sys). Returns 0 when every host took the request, 2 otherwise. A machine name
// other than none asks for a remote machine, which this platform cannot reach: 2.
int cmdRescan(const char* machine = nullptr);

// The same for the local machine, with the reason of the first failure in failure (the scan
// file and the system's error; a refused write says that only root, or a user granted these
// files, may ask for a rescan).
int RescanLocalHosts(std::string& failure);

}  // namespace platform
