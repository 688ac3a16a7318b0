// A controller's virtual SCSI device served to the kernel's SCSI target through its
// userspace backstore (target_core_user): the kernel queues the commands an initiator
// sends in a ring shared through /dev/uioN; this device answers them there, so the
// controller appears as a real /dev/sgN (a processor device, or a disk for a physical
// drive) once the backstore is exported, for example on the loopback fabric.
//
// READ BUFFER, WRITE BUFFER and INQUIRY page 0xC7 go to the same SCSI device session the
// device channel serves; the commands the kernel itself sends to bring a device up
// (standard INQUIRY, TEST UNIT READY, and for a disk READ CAPACITY, MODE SENSE, reads and
// writes of an empty medium) are answered here; anything else is an illegal request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Controller.h"
#include "DriverSession.h"
#include "TcmuRing.h"
#include "UnixSocket.h"

namespace zymsim {

// Answers one CDB (dataOut: what the initiator sent). Exposed for tests.
TcmuAnswer AnswerCdb(IDriverSession& session, const ControllerProfile& profile, const Attachment& attachment,
                     uint64_t blocks, const uint8_t* cdb, size_t cdbLength,
                     const std::vector<uint8_t>& dataOut, uint32_t dataInRoom);

class CTcmuDevice {
public:
    // configName: the backstore's dev_config ("zym/lun127"); the uio device whose name
    // ends in it is served.
    CTcmuDevice(std::shared_ptr<CController> controller, const Attachment& attachment,
                std::string configName);
    ~CTcmuDevice();
    CTcmuDevice(const CTcmuDevice&) = delete;
    CTcmuDevice& operator=(const CTcmuDevice&) = delete;

    bool Start(std::string& error);
    void Stop();

private:
    void Serve();
    void HandleRing();

    std::shared_ptr<CController> m_controller;
    Attachment m_attachment;
    std::string m_configName;
    std::unique_ptr<IDriverSession> m_session;
    platform::CFd m_uio;
    uint8_t* m_map = nullptr;
    size_t m_mapSize = 0;
    uint64_t m_blocks = 0;
    platform::CWakePipe m_stop;
    std::thread m_thread;
};

}  // namespace zymsim
