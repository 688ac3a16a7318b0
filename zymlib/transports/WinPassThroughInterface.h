// Controllers reached without their message driver: the virtual SCSI device a controller
// presents (READ BUFFER / WRITE BUFFER carrying the commands), and a controller in NVMe
// mode (two vendor admin commands). Both speak the neutral pass-through records of the
// device channel.
#pragma once

#include <memory>
#include <mutex>

#include "DeviceChannel.h"
#include "NamedMutex.h"
#include "PassThroughRecords.h"
#include "ZymInterface.h"

class WinScsiInterface : public ZymInterface {
public:
    static constexpr int kMaxTransfer = 1031;

    // The controller's device at port/path/target/LUN of a SCSI adapter.
    [[nodiscard]] bool Open(int port, int path, int target, int lun);
    // The controller's device as a physical drive; serialised within this process only.
    [[nodiscard]] bool OpenPhysicalDrive(int drive);

    int WriteChunk(ZymIoRequest& request) override;
    int ReadChunk(ZymIoRequest& request) override;
    int Transact(ZymIoRequest& request) override;
    int MaxTransferSize() const override { return kMaxTransfer; }
    int NativeHandle() const override { return m_device.NativeHandle(); }
    void Lock() override;
    void Unlock() override;

    uint32_t PackedAddress() const { return m_address; }

    // The CDB of the READ BUFFER that asks for the reply to a packet (exposed for tests).
    static std::array<uint8_t, 10> ReadCdb(const uint8_t* packet, int length, bool generation3);

private:
    bool Probe(uint32_t address);
    bool PassThrough(const zym::ScsiRequest& request, zym::ScsiResult& result);
    zym::ScsiRequest AddressedRequest() const;
    int TunnelTransact(ZymIoRequest& request);

    platform::CDeviceChannel m_device;
    platform::CNamedMutex m_namedMutex;
    std::mutex m_localMutex;  // physical drives: no system-wide name
    bool m_named = false;
    uint32_t m_address = 0;  // port << 24 | path << 16 | target << 8 | LUN
};

class WinNvmeInterface : public ZymInterface {
public:
    static constexpr int kMaxTransfer = 1031;

    [[nodiscard]] bool Open(int port);

    int WriteChunk(ZymIoRequest& request) override;
    int ReadChunk(ZymIoRequest& request) override;
    int Transact(ZymIoRequest& request) override;
    int MaxTransferSize() const override { return kMaxTransfer; }
    int NativeHandle() const override { return m_device.NativeHandle(); }
    void Lock() override { m_mutex.Lock(); }
    void Unlock() override { m_mutex.Unlock(); }

private:
    // One admin command; true when the device returned all of the data asked for.
    bool Command(const zym::NvmeCommand& command, uint32_t dataFromDevice, std::vector<uint8_t>& data);

    platform::CDeviceChannel m_device;
    platform::CNamedMutex m_mutex;
};
