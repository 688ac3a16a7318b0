// The controller's devices for pass-through: the virtual SCSI device (on an adapter
// address or as a physical drive) that carries commands in READ BUFFER and WRITE BUFFER,
// and the NVMe controller that carries them in two vendor admin commands.
#pragma once

#include <cstdint>
#include <deque>

#include "Controller.h"
#include "DriverSession.h"
#include "FrameAssembler.h"
#include "PassThroughRecords.h"

namespace zymsim {

class CScsiDevice : public IDriverSession {
public:
    // A physical drive answers at any address and also knows its VPD page 0xC7.
    CScsiDevice(CController& controller, const Attachment& attachment);
    platform::DeviceReply Handle(const platform::DeviceRequest& request) override;

private:
    zym::ScsiResult WriteBuffer(const zym::ScsiRequest& request);
    zym::ScsiResult ReadBuffer(const zym::ScsiRequest& request);
    // The request frame a READ BUFFER stands for, rebuilt from its CDB.
    std::vector<uint8_t> FrameFromCdb(const zym::ScsiRequest& request) const;

    CController& m_controller;
    bool m_physicalDrive;
    uint8_t m_path;
    uint8_t m_target;
    WebRequestBuffer m_webRequest;
    PendingReply m_tunnelReply;  // the tunnel reply being read out
    size_t m_tunnelDelivered = 0;
};

class CNvmeDevice : public IDriverSession {
public:
    explicit CNvmeDevice(CController& controller) : m_controller(controller) {}
    platform::DeviceReply Handle(const platform::DeviceRequest& request) override;

private:
    CController& m_controller;
    CFrameAssembler m_written;
    std::deque<PendingReply> m_replies;
    size_t m_delivered = 0;
    WebRequestBuffer m_webRequest;
};

}  // namespace zymsim
