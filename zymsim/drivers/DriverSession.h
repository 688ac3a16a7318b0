// The driver side of one open device: turns device-channel requests into firmware
// commands and replies. One session per connection; requests arrive strictly in order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Controller.h"
#include "DeviceChannel.h"
#include "ZymProtocol.h"

namespace zymsim {

class IDriverSession {
public:
    virtual ~IDriverSession() = default;
    virtual platform::DeviceReply Handle(const platform::DeviceRequest& request) = 0;
};

// The session an attachment's device serves: the miniport message channel for miniport
// and enclosure controllers, the SAS channel, NVMe or SCSI pass-through.
std::unique_ptr<IDriverSession> MakeDriverSession(CController& controller, const Attachment& attachment);
// The session of the controller's first attachment.
std::unique_ptr<IDriverSession> MakeDriverSession(CController& controller);

// A miniport message (SRB_IO_CONTROL header and data area) as the driver sees it.
struct SrbMessage {
    std::array<uint8_t, zym::kSrbHeaderSize> header{};
    uint32_t controlCode = 0;
    const uint8_t* data = nullptr;
    size_t dataLength = 0;
    size_t outputRoom = 0;  // data bytes the caller can take back

    bool SignatureIs(const char* signature) const;
};

// Checks the control code and header; false with the failure reply to send.
bool ParseSrbMessage(const platform::DeviceRequest& request, SrbMessage& message,
                     platform::DeviceReply& failure);

// A successful request answered with the header (ReturnCode and Length filled) and data.
platform::DeviceReply SrbAnswer(const SrbMessage& message, uint32_t returnCode, const uint8_t* data = nullptr,
                                size_t length = 0);

}  // namespace zymsim
