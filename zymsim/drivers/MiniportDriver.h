// The PCI miniport driver's message channel ("ZYMMSR"): two resets, chunked writes of
// the command frame, and polled reads of the reply.
#pragma once

#include <deque>

#include "DriverSession.h"
#include "FrameAssembler.h"

namespace zymsim {

class CMiniportDriver : public IDriverSession {
public:
    explicit CMiniportDriver(CController& controller) : m_controller(controller) {}

    platform::DeviceReply Handle(const platform::DeviceRequest& request) override;

private:
    platform::DeviceReply Write(const SrbMessage& message);
    platform::DeviceReply Read(const SrbMessage& message);
    void Reset();

    CController& m_controller;
    CFrameAssembler m_written;
    std::deque<PendingReply> m_replies;
    size_t m_delivered = 0;         // bytes of the front reply already read
    WebRequestBuffer m_webRequest;  // the browser request being written, piece by piece
};

}  // namespace zymsim
