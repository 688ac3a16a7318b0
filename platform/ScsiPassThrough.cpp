/*
 * Executes one SCSI command through SG_IO and turns the driver's report into a ScsiOutcome.
 * Execute fills an sg_io_hdr from the ScsiCommand, copies what the driver wrote back into an
 * SgCompletion, and hands that to OutcomeOfCompletion, which needs no device and so can be given
 * any completion. SenseKey then reads the key out of the outcome's sense bytes. CSgDevice owns one
 * descriptor, closed on reopen and on destruction.
 */
#include "ScsiPassThrough.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {
constexpr uint16_t kHostTimeout = 0x03;  // DID_TIME_OUT
constexpr uint16_t kDriverMask = 0x0F;   // the error part; the upper bits are suggestions
constexpr uint16_t kDriverTimeout = 0x06;
constexpr uint16_t kDriverSense = 0x08;  // sense data came: not a failure by itself
constexpr uint32_t kDefaultTimeoutSeconds = 60;
constexpr size_t kSenseRoom = 32;
}  // namespace

ScsiOutcome OutcomeOfCompletion(const SgCompletion& completion, const ScsiCommand& command,
                                const uint8_t* buffer, const uint8_t* sense) {
    ScsiOutcome outcome;
    // Only the low four bits of driver status decide the outcome; 0x28 masks to 0x08, which counts
    // as sense arrived.
    const uint16_t driverError = completion.driverStatus & kDriverMask;
    // An ioctl error comes first because the other fields are then never filled. EACCES or EPERM
    // gives 5, ETIMEDOUT gives 121, anything else, EBADF from an unopened device included, gives
    // 1117.
    if (completion.ioctlErrno != 0) {
        outcome.error = completion.ioctlErrno == EACCES || completion.ioctlErrno == EPERM
                            ? kPassThroughAccessDenied
                        : completion.ioctlErrno == ETIMEDOUT ? kPassThroughTimeout
                                                             : kPassThroughIoFailure;
        return outcome;
    }
    // Timeouts are tested before the general failure check so a lost command reports 121 rather
    // than 1117.
    if (completion.hostStatus == kHostTimeout || driverError == kDriverTimeout) {
        outcome.error = kPassThroughTimeout;
        return outcome;
    }
    if (completion.hostStatus != 0 || (driverError != 0 && driverError != kDriverSense)) {
        outcome.error = kPassThroughIoFailure;
        return outcome;
    }
    outcome.delivered = true;
    outcome.status = completion.status;
    // The sense length is capped at the 32 bytes the sense buffer holds.
    size_t senseLength = std::min<size_t>(completion.senseWritten, kSenseRoom);
    if (sense != nullptr && senseLength > 0) {
        outcome.sense.assign(sense, sense + senseLength);
    }
    if (command.direction == ScsiDirection::kFromDevice && buffer != nullptr) {
        // A residual outside 0..transfer length is the driver's mistake: trust neither end.
        long residual = std::clamp<long>(completion.residual, 0, command.transferLength);
        // With transferLength 512, residual 12 keeps 500 bytes; residual -5 clamps to 0 and keeps
        // 512; residual 600 clamps to 512 and keeps none.
        outcome.dataIn.assign(buffer, buffer + (command.transferLength - static_cast<uint32_t>(residual)));
    }
    return outcome;
}

int SenseKey(const ScsiOutcome& outcome) {
    constexpr uint8_t kCheckCondition = 0x02;
    // Sense is only read with a check condition; a good status with sense bytes still gives -1.
    if (!outcome.delivered || outcome.status != kCheckCondition || outcome.sense.empty()) {
        return -1;
    }
    // Masking 0x7F drops the valid bit, so 0xF0 reads as 0x70. Sense F0 00 06 gives key 6, a unit
    // attention.
    const uint8_t responseCode = outcome.sense[0] & 0x7F;
    if ((responseCode == 0x70 || responseCode == 0x71) && outcome.sense.size() > 2) {
        return outcome.sense[2] & 0x0F;
    }
    if ((responseCode == 0x72 || responseCode == 0x73) && outcome.sense.size() > 1) {
        return outcome.sense[1] & 0x0F;
    }
    return -1;
}

CSgDevice::~CSgDevice() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

// Reopening closes the previous descriptor first; on failure m_fd stays -1 and errno is returned.
int CSgDevice::Open(const std::string& path) {
    if (m_fd >= 0) {
        close(m_fd);
    }
    // Non-blocking open: a device held exclusively by someone else fails instead of waiting.
    m_fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return m_fd >= 0 ? 0 : errno;
}

ScsiOutcome CSgDevice::Execute(const ScsiCommand& command) {
    // To the device the buffer is a copy of dataOut, so its size and not transferLength sets
    // dxfer_len; from the device it is a zeroed buffer of transferLength bytes.
    std::vector<uint8_t> buffer = command.direction == ScsiDirection::kToDevice
                                      ? command.dataOut
                                      : std::vector<uint8_t>(command.transferLength, 0);
    uint8_t cdb[16];
    std::copy(command.cdb.begin(), command.cdb.end(), cdb);
    uint8_t sense[kSenseRoom] = {};
    sg_io_hdr_t header{};
    header.interface_id = 'S';
    header.cmdp = cdb;
    // All 16 bytes are copied, but only cmd_len are sent: cdbLength 0 sends 1 byte, 20 sends 16.
    header.cmd_len = std::clamp<uint8_t>(command.cdbLength, 1, 16);
    header.sbp = sense;
    header.mx_sb_len = sizeof(sense);
    header.dxfer_direction = command.direction == ScsiDirection::kFromDevice ? SG_DXFER_FROM_DEV
                             : command.direction == ScsiDirection::kToDevice ? SG_DXFER_TO_DEV
                                                                             : SG_DXFER_NONE;
    // With no data phase the buffer is emptied, so dxferp is null and dxfer_len 0 whatever dataOut
    // or transferLength held.
    if (command.direction == ScsiDirection::kNone) {
        buffer.clear();
    }
    header.dxferp = buffer.empty() ? nullptr : buffer.data();
    header.dxfer_len = static_cast<unsigned>(buffer.size());
    // sg takes milliseconds: 0 becomes 60000, 30 becomes 30000.
    header.timeout = (command.timeoutSeconds == 0 ? kDefaultTimeoutSeconds : command.timeoutSeconds) * 1000u;
    SgCompletion completion;
    // An unopened device goes through the same outcome path as an ioctl error, giving 1117.
    if (m_fd < 0) {
        completion.ioctlErrno = EBADF;
    } else if (ioctl(m_fd, SG_IO, &header) != 0) {
        completion.ioctlErrno = errno;
    } else {
        completion.status = header.status;
        completion.hostStatus = header.host_status;
        completion.driverStatus = header.driver_status;
        completion.senseWritten = header.sb_len_wr;
        completion.residual = header.resid;
    }
    return OutcomeOfCompletion(completion, command, buffer.data(), sense);
}

}  // namespace platform
