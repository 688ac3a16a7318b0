// The device channel: stand-in for opening a device and sending it control requests.
//
// A device is a SOCK_SEQPACKET socket in the device root named after the device; one
// record carries a request (control code, input buffer) and one record the reply
// (success, error code, output buffer). docs/device-channel.md has the wire format.
//
// With the kernel backend selected (DeviceBackend.h) the same requests go to the kernel's
// own devices instead (KernelDevice.h); callers see no difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class CKernelDevice;

constexpr uint32_t kIoctlScsiMiniport = 0x0004D008;
constexpr size_t kDeviceChannelMaxRecord = 262144;
constexpr size_t kDeviceChannelHeader = 16;

// Windows error codes a device reports.
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorIoDevice = 1117;

class CDeviceChannel {
public:
    CDeviceChannel();
    ~CDeviceChannel();
    CDeviceChannel(const CDeviceChannel&) = delete;
    CDeviceChannel& operator=(const CDeviceChannel&) = delete;

    // Opens the device of that name in the device root ("scsi2"); false when absent.
    [[nodiscard]] bool Open(const std::string& deviceName);
    void Close();
    bool IsOpen() const { return m_socket >= 0 || m_kernel != nullptr; }
    // The channel's socket; -1 for a kernel device, which holds a descriptor per node.
    int NativeHandle() const { return m_socket; }

    // Sends one control request and waits for its reply. Returns true when the device
    // reported success; output gets at most outputCapacity bytes. On failure error holds
    // the device's error code (kErrorIoDevice when the device went away).
    [[nodiscard]] bool IoControl(uint32_t code, const void* input, size_t inputLength, void* output,
                                 size_t outputCapacity, size_t& returned, uint32_t& error);

    // True once the device closed its end (it was removed): no request can succeed on
    // this connection again.
    bool Gone() const;
    // Opens the device last opened once more (it came back after a removal); false while
    // it is absent.
    [[nodiscard]] bool Reopen();
    // Closes the device and counts it as gone until a Reopen succeeds.
    void Abandon();

private:
    int m_socket = -1;
    bool m_gone = false;
    std::string m_name;
    // Made once per open device: replies are read into it without zeroing it first.
    std::unique_ptr<uint8_t[]> m_record;
    std::unique_ptr<CKernelDevice> m_kernel;
};

// Record encoding shared by the client and by device emulators.
struct DeviceRequest {
    uint32_t code = 0;
    uint32_t outputCapacity = 0;
    std::vector<uint8_t> input;
};

struct DeviceReply {
    bool success = false;
    uint32_t error = 0;
    std::vector<uint8_t> output;
};

std::vector<uint8_t> EncodeDeviceRequest(uint32_t code, const void* input, size_t inputLength,
                                         size_t outputCapacity);
[[nodiscard]] bool DecodeDeviceRequest(const uint8_t* record, size_t length, DeviceRequest& request);
std::vector<uint8_t> EncodeDeviceReply(const DeviceReply& reply);
[[nodiscard]] bool DecodeDeviceReply(const uint8_t* record, size_t length, DeviceReply& reply);

// Path of a device's socket in the device root.
std::string DevicePath(const std::string& deviceName);

}  // namespace platform
