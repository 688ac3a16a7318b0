// NVMe admin commands to a kernel controller device: the interface an NVMe admin device
// offers whatever the system; the Linux one is NVME_IOCTL_ADMIN_CMD on /dev/nvmeN.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr uint8_t kNvmeAdminIdentify = 0x06;
constexpr uint32_t kNvmeIdentifyControllerCns = 1;
constexpr uint32_t kNvmeIdentifyLength = 4096;

struct NvmeAdminCommand {
    uint8_t opcode = 0;
    uint32_t namespaceId = 0;
    uint32_t cdw10 = 0;
    uint32_t cdw11 = 0;
    // The opcode's two low bits say the direction (01 to the controller, 10 from it);
    // dataOut goes with the first, dataInLength bytes come back with the second.
    std::vector<uint8_t> dataOut;
    uint32_t dataInLength = 0;
    uint32_t timeoutSeconds = 10;
};

struct NvmeAdminOutcome {
    bool completed = false;   // the controller completed the command with status 0
    uint32_t error = 0;       // otherwise a Windows error code (5 access, 1117 I/O)
    uint32_t nvmeStatus = 0;  // the controller's status when it refused the command
    std::vector<uint8_t> dataIn;
};

class INvmeAdminDevice {
public:
    virtual ~INvmeAdminDevice() = default;
    virtual NvmeAdminOutcome Admin(const NvmeAdminCommand& command) = 0;
};

// The direction of data an admin opcode implies: +1 to the controller, -1 from it, 0 none
// (bidirectional opcodes are refused by the caller).
int NvmeOpcodeDirection(uint8_t opcode);

// An NVMe controller's character device (/dev/nvme0).
class CNvmeControllerDevice : public INvmeAdminDevice {
public:
    ~CNvmeControllerDevice() override;
    // errno of the failure, or 0.
    int Open(const std::string& path);
    NvmeAdminOutcome Admin(const NvmeAdminCommand& command) override;

private:
    int m_fd = -1;
};

}  // namespace platform
