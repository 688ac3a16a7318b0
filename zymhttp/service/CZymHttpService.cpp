/*
 * Runs the proxy server under the service framework. OnInit reads Start and Inc from the service's
 * Parameters key. Run starts the server, reports running, then steps a state value once a second
 * and carries out restart requests until the stop control clears m_running. User control 128 saves
 * that value under the Status key, and 129 restarts the server from the handler itself. Device
 * notifications for the controller's storage port interface send a message on the pipe and, when
 * the count of controllers goes between none and some, leave a restart request for the run loop.
 */
#include "CZymHttpService.h"

#include <cerrno>
#include <chrono>

#include "CDebugX.h"
#include "CZymHttpProxyServer.h"
#include "PlatformPaths.h"
#include "Registry.h"
#include "RestartRequest.h"
#include "ServiceHost.h"
#include "ServicePipe.h"
#include "ServiceWake.h"

CZymHttpService::CZymHttpService(const char* serviceName, CZymHttpProxyServer& server)
    : CNTService(serviceName), m_server(server) {}

std::string CZymHttpService::ServiceKeyPath(const char* subKey) const {
    return "SYSTEM\\CurrentControlSet\\Services\\" + m_serviceName + "\\" + subKey;
}

bool CZymHttpService::OnInit() {
    platform::CRegistry registry;
    uint32_t value;
    // A value that cannot be read leaves the member as it was; a read value above 0x7FFFFFFF turns
    // negative, so an Inc of 0xFFFFFFFF steps by -1.
    if (registry.QueryDword(ServiceKeyPath("Parameters"), "Start", value)) {
        m_startValue = static_cast<int32_t>(value);
    }
    if (registry.QueryDword(ServiceKeyPath("Parameters"), "Inc", value)) {
        m_increment = static_cast<int32_t>(value);
    }
    // The state value starts again from Start at every initialization.
    m_stateValue = m_startValue;
    return true;
}

void CZymHttpService::Run() {
    // If the server fails to start, running is never reported and control goes straight to stop
    // pending and Stop.
    if (m_server.Start()) {
        LogEvent(platform::EventType::kInformation, kEventServerStarted);
        SetStatus(platform::kServiceRunning);
        // The state value grows by the increment once a second; a stop or a restart request
        // ends the wait early, without a step of its own.
        constexpr auto kStep = std::chrono::seconds(1);
        auto nextStep = std::chrono::steady_clock::now() + kStep;
        while (m_running) {
            WaitForServiceWake(nextStep, [this] { return !m_running || PendingRestartRequest() != 0; });
            // Catches up on missed steps while keeping the schedule fixed: woken at t0+4.5 s with
            // nextStep at t0+1 s, it adds the increment four times and leaves nextStep at t0+5 s;
            // an early wake adds nothing.
            for (auto now = std::chrono::steady_clock::now(); now >= nextStep; nextStep += kStep) {
                m_stateValue += m_increment;
            }
            if (!m_running) {
                break;  // a restart asked for just before the stop would be undone by it
            }
            // The request is cleared once the restart is over, not before it starts.
            if (uint64_t request = PendingRestartRequest()) {
                // The request value read here is passed back once the restart has finished.
                m_server.Restart();
                FinishRestartRequest(request);
            }
        }
    }
    // Reached after a stop or a failed Start, so stop pending is reported before the server is
    // stopped.
    SetStatus(platform::kServiceStopPending);
    m_server.Stop();
}

bool CZymHttpService::OnUserControl(uint32_t code) {
    switch (code) {
        case 128: {
            CDebugX::Instance().Trace(kTraceInfo, "Saving current status\n");
            std::string keyPath = ServiceKeyPath("Status");
            CDebugX::Instance().Trace(kTraceInfo, "Creating key: %s\n", keyPath.c_str());
            platform::CRegistry registry;
            // A negative value is written as its 32-bit two's complement, -1 becoming 0xFFFFFFFF;
            // the code counts as handled even when the write fails.
            long current = m_stateValue;
            if (!registry.SetDword(keyPath, "Current", static_cast<uint32_t>(current))) {
                CDebugX::Instance().Trace(kTraceError, "Failed to create Status key (%lu)\n",
                                          static_cast<unsigned long>(errno));
            } else {
                CDebugX::Instance().Trace(kTraceInfo, "Saving 'Current' as %ld\n", current);
            }
            return true;
        }
        case 129:
            // Unlike a device event, this restarts the server at once, within the handler, and the
            // sender waits for the answer.
            m_server.Restart();
            return true;
        default:
            return false;
    }
}

uint32_t CZymHttpService::OnDeviceNotification(uint32_t eventType, const void* eventData) {
    const auto* event = static_cast<const platform::DeviceInterfaceEvent*>(eventData);
    // Only interface events of the storage port class are looked at; anything else, or no event
    // data, is ignored with 0.
    if (event == nullptr || event->deviceType != platform::kDeviceTypeInterface ||
        event->classGuid != platform::kStoragePortInterfaceClass) {
        return 0;
    }
    bool ours = event->name.find(kControllerVendorText) != std::string::npos;
    const char* message = nullptr;
    if (eventType == platform::kDeviceArrival) {
        CDebugX::Instance().Trace(kTraceInfo, "hdr->type = 0x%X\n", event->deviceType);
        CDebugX::Instance().Trace(kTraceInfo, "Device Arrival: %s\n", event->name.c_str());
        if (ours) {
            // On arrival a count of 0, or on removal a count of 1, means the set of controllers
            // goes between empty and non-empty, so a restart is requested; otherwise only a rescan
            // is suggested.
            if (m_server.GetControllerCount() == 0) {
                SetRestartRequest();
                message =
                    "Controller has been inserted, please \"refresh browser\" to update controller list";
            } else {
                message =
                    "Controller has been inserted, please \"rescan controller\" to update controller list";
            }
        }
    } else if (eventType == platform::kDeviceRemoveComplete) {
        CDebugX::Instance().Trace(kTraceInfo, "hdr->type = 0x%X\n", event->deviceType);
        CDebugX::Instance().Trace(kTraceInfo, "Device Removal: %s\n", event->name.c_str());
        if (ours) {
            if (m_server.GetControllerCount() == 1) {
                SetRestartRequest();
                message = "Controller has been removed, please \"refresh browser\" to update controller list";
            } else {
                message =
                    "Controller has been removed, please \"rescan controller\" to update controller list";
            }
        }
    } else {
        return 0;
    }
    if (message != nullptr) {
        // The message is passed through "%s" so that it is never read as a format string.
        SendPipeMessage(&m_server, "%s", message);
    }
    return 0;
}
