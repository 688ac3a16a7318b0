// The kernel backend of the device channel: the same control requests and neutral
// records, answered by the kernel's own devices instead of the simulator's sockets.
//
// \\.\scsiN: is SCSI host N for SCSI pass-through (each request's path, target and LUN
// pick the SCSI generic node, see ScsiGenericNodes.h) and NVMe controller /dev/nvmeN for
// the NVMe identify query and admin commands; \\.\physicaldriveN is the Nth disk's SCSI
// generic node. The miniport and SAS message channels have no kernel counterpart here:
// they fail as an adapter without that driver does (invalid function).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "NvmeAdmin.h"
#include "ScsiGenericNodes.h"
#include "ScsiPassThrough.h"

namespace platform {

// The directory of the device nodes: ZYM_DEV_ROOT, or /dev.
std::string DeviceNodeDirectory();

// Where a device that may not be opened is told, once per node and reason: the service
// points it at its debug trace. Without one the lines go to the debugger output channel.
void SetDeviceAccessReporter(std::function<void(const std::string& line)> reporter);

// Reports "cannot open <path> (<what>): <reason>" unless that node was reported already.
void ReportDeviceAccessOnce(const std::string& path, const std::string& what, int error);

class CKernelDevice {
public:
    // "scsiN" or "physicaldriveN"; false when nothing of that name exists.
    [[nodiscard]] bool Open(const std::string& deviceName);
    [[nodiscard]] bool IoControl(uint32_t code, const uint8_t* input, size_t inputLength, uint8_t* output,
                                 size_t outputCapacity, size_t& returned, uint32_t& error);
    // True once a node this handle used has left sysfs.
    bool Gone() const { return m_gone; }

private:
    bool ScsiPassThrough(const uint8_t* input, size_t inputLength, std::vector<uint8_t>& output,
                         uint32_t& error);
    bool NvmeIdentify(std::vector<uint8_t>& output, uint32_t& error);
    bool NvmeCommand(const uint8_t* input, size_t inputLength, size_t outputCapacity,
                     std::vector<uint8_t>& output, uint32_t& error);
    // The SG device of the node, opened on first use; nullptr with error set.
    IScsiPassThroughDevice* SgDevice(const ScsiGenericNode& node, uint32_t& error);
    INvmeAdminDevice* NvmeDevice(uint32_t& error);

    int m_port = -1;                                                // scsiN
    std::optional<ScsiGenericNode> m_drive;                         // physicaldriveN
    std::map<std::string, std::unique_ptr<CSgDevice>> m_sgDevices;  // by node name
    std::unique_ptr<CNvmeControllerDevice> m_nvme;
    bool m_gone = false;
};

}  // namespace platform
