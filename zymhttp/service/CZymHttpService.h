// The proxy's service: runs the server, restarts it on request, reacts to controllers
// being plugged in or removed.
#pragma once

#include <atomic>

#include "CNTService.h"

class CZymHttpProxyServer;

// PCI vendor id of the controllers' maker, as device interface names carry it.
constexpr const char* kControllerVendorText = "VEN_1D5A";

class CZymHttpService : public CNTService {
public:
    CZymHttpService(const char* serviceName, CZymHttpProxyServer& server);

    void Run() override;
    bool OnInit() override;
    bool OnUserControl(uint32_t code) override;
    uint32_t OnDeviceNotification(uint32_t eventType, const void* eventData) override;

    long GetStateValue() const { return m_stateValue; }

private:
    std::string ServiceKeyPath(const char* subKey) const;

    CZymHttpProxyServer& m_server;
    long m_startValue = 0;
    long m_increment = 1;
    std::atomic<long> m_stateValue{0};
};
