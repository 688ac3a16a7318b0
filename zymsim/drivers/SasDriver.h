// The SAS driver's message channel ("ZYMSAS"): one request carries the command frame and
// returns reply bytes; the client repeats the same request to poll for the rest.
#pragma once

#include "DriverSession.h"

namespace zymsim {

class CSasDriver : public IDriverSession {
public:
    explicit CSasDriver(CController& controller) : m_controller(controller) {}

    platform::DeviceReply Handle(const platform::DeviceRequest& request) override;

private:
    platform::DeviceReply Transfer(const SrbMessage& message);

    CController& m_controller;
    std::vector<uint8_t> m_request;  // data area of the command in progress
    bool m_inProgress = false;       // its reply is being prepared or delivered
    PendingReply m_reply;
    size_t m_delivered = 0;
    WebRequestBuffer m_webRequest;  // what the current request carries of a browser request
};

}  // namespace zymsim
