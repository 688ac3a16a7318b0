// Controllers behind the PCI miniport driver ("ZYMMSR") and the SAS driver ("ZYMSAS"):
// the driver's message channel through the SCSI miniport control request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "DeviceChannel.h"
#include "NamedMutex.h"
#include "ZymInterface.h"
#include "ZymProtocol.h"

// SRB_IO_CONTROL, the header every miniport message starts with; copied whole, so its
// numbers are in the host's order, which the driver shares (the simulator reads the same
// offsets little-endian).
struct SrbIoControl {
    uint32_t headerLength;
    uint8_t signature[8];
    uint32_t timeout;
    uint32_t controlCode;
    uint32_t returnCode;
    uint32_t length;
};
static_assert(sizeof(SrbIoControl) == zym::kSrbHeaderSize, "SRB_IO_CONTROL is 28 bytes");
static_assert(offsetof(SrbIoControl, headerLength) == zym::kSrbHeaderLength);
static_assert(offsetof(SrbIoControl, signature) == zym::kSrbSignature);
static_assert(offsetof(SrbIoControl, timeout) == zym::kSrbTimeout);
static_assert(offsetof(SrbIoControl, controlCode) == zym::kSrbControlCode);
static_assert(offsetof(SrbIoControl, returnCode) == zym::kSrbReturnCode);
static_assert(offsetof(SrbIoControl, length) == zym::kSrbLength);

// Device handle, named mutex and the shared open/probe sequence of both drivers.
class WinZymIoctlBase : public ZymInterface {
public:
    int NativeHandle() const override { return m_device.NativeHandle(); }
    void Lock() override { m_mutex.Lock(); }
    void Unlock() override { m_mutex.Unlock(); }

protected:
    WinZymIoctlBase(const char* signature, const char* mutexPrefix, uint32_t probeCode,
                    uint32_t probeTimeout);

    // Opens \\.\scsiN:, probes it and creates the named mutex. False leaves nothing open.
    [[nodiscard]] bool OpenPort(int portNumber);

    // A device that was removed and has come back is opened and probed again; called
    // with the mutex held at the start of every transaction.
    void ReopenWhenGone();

    // One IOCTL_SCSI_MINIPORT request: header + data in, header + data out. False when the
    // device request itself failed.
    [[nodiscard]] bool Request(uint32_t code, uint32_t timeout, const uint8_t* data, uint32_t dataLength,
                               uint32_t requestLength, SrbIoControl& header, uint8_t* out, size_t outCapacity,
                               size_t& outLength);

    platform::CDeviceChannel m_device;
    platform::CNamedMutex m_mutex;

private:
    std::array<uint8_t, 8> m_signature{};
    std::string m_mutexPrefix;
    uint32_t m_probeCode;
    uint32_t m_probeTimeout;
};

class WinZymMSRIoctlInterface : public WinZymIoctlBase {
public:
    static constexpr int kMaxTransfer = 1031;
    WinZymMSRIoctlInterface();
    [[nodiscard]] bool Open(int portNumber) { return OpenPort(portNumber); }
    int WriteChunk(ZymIoRequest& request) override;
    int ReadChunk(ZymIoRequest& request) override;
    int Transact(ZymIoRequest& request) override;
    int MaxTransferSize() const override { return kMaxTransfer; }
};

class WinZymSASIoctlInterface : public WinZymIoctlBase {
public:
    static constexpr int kMaxTransfer = 4132;
    WinZymSASIoctlInterface();
    [[nodiscard]] bool Open(int portNumber) { return OpenPort(portNumber); }
    int WriteChunk(ZymIoRequest& request) override;
    int ReadChunk(ZymIoRequest& request) override;
    int Transact(ZymIoRequest& request) override;
    int MaxTransferSize() const override { return kMaxTransfer; }
};
