/*
 * Sends NVMe admin commands to a controller character device through the Linux admin ioctl. The
 * low bits of the opcode pick the transfer direction, and the data buffer is built to match. The
 * ioctl result is then mapped onto the pass-through error codes, or kept as the controller's own
 * status.
 */
#include "NvmeAdmin.h"

#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "ScsiPassThrough.h"

namespace platform {

int NvmeOpcodeDirection(uint8_t opcode) {
    // Identify (0x06) has low bits 10, so it returns -1; 0x03, with both bits set, and 0x00 both
    // return 0.
    switch (opcode & 0x03) {
        case 0x01:
            return 1;
        case 0x02:
            return -1;
        default:
            return 0;
    }
}

CNvmeControllerDevice::~CNvmeControllerDevice() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

int CNvmeControllerDevice::Open(const std::string& path) {
    if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    return m_fd >= 0 ? 0 : errno;
}

NvmeAdminOutcome CNvmeControllerDevice::Admin(const NvmeAdminCommand& command) {
    NvmeAdminOutcome outcome;
    const int direction = NvmeOpcodeDirection(command.opcode);
    // A command with no direction may carry no data in either direction.
    if (direction == 0 && (!command.dataOut.empty() || command.dataInLength > 0)) {
        outcome.error = kPassThroughIoFailure;
        return outcome;
    }
    std::vector<uint8_t> buffer =
        direction > 0 ? command.dataOut : std::vector<uint8_t>(command.dataInLength, 0);
    if (direction == 0) {
        buffer.clear();
    }
    nvme_admin_cmd admin{};
    admin.opcode = command.opcode;
    admin.nsid = command.namespaceId;
    admin.cdw10 = command.cdw10;
    admin.cdw11 = command.cdw11;
    admin.addr = buffer.empty() ? 0 : reinterpret_cast<uintptr_t>(buffer.data());
    admin.data_len = static_cast<uint32_t>(buffer.size());
    // The default 10 seconds becomes 10000.
    admin.timeout_ms = command.timeoutSeconds * 1000u;
    // Without an open device the ioctl is skipped and treated as EBADF, which maps to an I/O
    // failure.
    int result = m_fd >= 0 ? ioctl(m_fd, NVME_IOCTL_ADMIN_CMD, &admin) : -1;
    if (result < 0) {
        int failure = m_fd >= 0 ? errno : EBADF;
        outcome.error = failure == EACCES || failure == EPERM ? kPassThroughAccessDenied
                        : failure == ETIMEDOUT                ? kPassThroughTimeout
                                                              : kPassThroughIoFailure;
        return outcome;
    }
    if (result > 0) {
        // The controller answered with an error status of its own.
        outcome.nvmeStatus = static_cast<uint32_t>(result);
        outcome.error = kPassThroughIoFailure;
        return outcome;
    }
    outcome.completed = true;
    if (direction < 0) {
        // Only incoming commands return data, which the ioctl wrote into buffer in place.
        outcome.dataIn = std::move(buffer);
    }
    return outcome;
}

}  // namespace platform
