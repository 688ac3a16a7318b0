// Service manager stand-in: systemd notify protocol, control requests and device events.
//
// A process counts as started by the service manager when NOTIFY_SOCKET is set. Status
// goes out as sd_notify datagrams (STATUS=, READY=1, STOPPING=1). Control requests reach
// the service through a datagram socket named after the service in the IPC directory:
// a request is the decimal control code as text, the answer "STATE=<n>" with the current
// service state. SIGTERM and SIGINT arrive as the stop control. Entries appearing in and
// leaving the device root arrive as device interface events; with the kernel's devices
// selected (DeviceBackend.h) the kernel's uevents do (KernelUevents.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum ServiceState : uint32_t {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
};

constexpr uint32_t kControlStop = 1;
constexpr uint32_t kControlPause = 2;
constexpr uint32_t kControlContinue = 3;
constexpr uint32_t kControlInterrogate = 4;
constexpr uint32_t kControlShutdown = 5;
constexpr uint32_t kControlDeviceEvent = 11;

constexpr uint32_t kDeviceArrival = 0x8000;
constexpr uint32_t kDeviceRemoveComplete = 0x8004;
constexpr uint32_t kDeviceTypeInterface = 5;
// Class of storage port device interfaces, the only class the device root reports.
constexpr const char* kStoragePortInterfaceClass = "{2ACCFE60-C130-11D2-B082-00A0C91EFB8B}";

// Event data of a device event: what a device interface broadcast carries.
struct DeviceInterfaceEvent {
    uint32_t deviceType = kDeviceTypeInterface;
    std::string classGuid;
    std::string name;
};

// Failure code of Run when the process was not started by the service manager.
constexpr int kErrorNotStartedByServiceManager = 1063;

using ServiceControlHandler =
    std::function<uint32_t(uint32_t code, uint32_t eventType, const void* eventData)>;

class CServiceDispatcher {
public:
    // Runs serviceMain on a thread of its own while the calling thread delivers control
    // requests to the registered handler. Returns 0 after serviceMain has returned, or
    // kErrorNotStartedByServiceManager at once outside a service start.
    static int Run(const std::string& serviceName, const std::function<void()>& serviceMain);

    // Installs the control handler; false when no dispatcher is running.
    static bool RegisterControlHandler(const ServiceControlHandler& handler);

    // Starts or stops the delivery of device root events; false when the device root
    // cannot be watched.
    static bool RegisterDeviceNotifications();
    static void UnregisterDeviceNotifications();

    // Tells the service manager the new state; the state is also what control answers report.
    static bool ReportStatus(uint32_t state);
};

// Sends one control code to a running service and waits for its answer. Returns 0 and
// the reported state, or an errno value when no service answered in time.
[[nodiscard]] int SendServiceControl(const std::string& serviceName, uint32_t code, uint32_t& state,
                                     int timeoutMs = 2000);

// Unit files: the service's registration with the service manager.
class CServiceInstaller {
public:
    // ZYM_UNIT_DIR, or the system's unit directory.
    static std::string UnitDirectory();
    static std::string UnitPath(const std::string& serviceName);
    static bool IsInstalled(const std::string& serviceName);
    // Writes the unit (with Environment=ZYM_LAYOUT=... when this process has a layout set).
    // Returns 0, or the errno value of the failure.
    static int Install(const std::string& serviceName, const std::string& executablePath);
    static int Remove(const std::string& serviceName);
};

}  // namespace platform
