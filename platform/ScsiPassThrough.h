// SCSI pass-through to a kernel device: one command (CDB, direction, data, timeout) and
// what came back (status, sense, residual). The interface is what a SCSI pass-through
// device offers whatever the system; the Linux one speaks SG_IO to a SCSI generic node.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class ScsiDirection { kNone, kFromDevice, kToDevice };

struct ScsiCommand {
    std::array<uint8_t, 16> cdb{};
    uint8_t cdbLength = 10;
    ScsiDirection direction = ScsiDirection::kNone;
    uint32_t transferLength = 0;   // from the device: the most it may return
    std::vector<uint8_t> dataOut;  // to the device
    uint32_t timeoutSeconds = 0;   // 0: the default of 60 s
};

// Windows error codes a failed pass-through reports.
constexpr uint32_t kPassThroughAccessDenied = 5;
constexpr uint32_t kPassThroughTimeout = 121;  // the semaphore timeout of a lost command
constexpr uint32_t kPassThroughIoFailure = 1117;

struct ScsiOutcome {
    bool delivered = false;  // the command reached the device and it answered
    uint32_t error = 0;      // when not delivered: a code above
    uint8_t status = 0;      // SCSI status byte (0 good, 2 check condition)
    std::vector<uint8_t> sense;
    std::vector<uint8_t> dataIn;  // what the device returned: transfer length less residual
};

class IScsiPassThroughDevice {
public:
    virtual ~IScsiPassThroughDevice() = default;
    // Runs one command; the outcome says whether the device answered and what.
    virtual ScsiOutcome Execute(const ScsiCommand& command) = 0;
};

// What the sg driver reports for a finished command (the fields of sg_io_hdr that matter).
struct SgCompletion {
    int ioctlErrno = 0;  // the ioctl itself failed
    uint8_t status = 0;
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    uint8_t senseWritten = 0;
    int residual = 0;
};

// The outcome of a completion: a transport failure (host or driver status, ioctl error)
// is a failed request, with a timeout told apart; anything the device answered, check
// condition included, is delivered with its status and sense. Data from the device is cut
// to the transfer length less the residual.
ScsiOutcome OutcomeOfCompletion(const SgCompletion& completion, const ScsiCommand& command,
                                const uint8_t* buffer, const uint8_t* sense);

// The sense key of check condition sense data in fixed (0x70, 0x71) or descriptor (0x72,
// 0x73) format; -1 without a check condition or readable sense.
int SenseKey(const ScsiOutcome& outcome);

// A unit attention (sense key 6) says the device did not run the command because
// something changed (a reset, new LUNs); the command may be sent again as it was.
constexpr int kSenseKeyUnitAttention = 0x06;

// A SCSI generic node (/dev/sgN) opened for SG_IO.
class CSgDevice : public IScsiPassThroughDevice {
public:
    ~CSgDevice() override;
    // errno of the failure, or 0.
    int Open(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    ScsiOutcome Execute(const ScsiCommand& command) override;

private:
    int m_fd = -1;
};

}  // namespace platform
