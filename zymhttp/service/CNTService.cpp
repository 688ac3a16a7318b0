#include "CNTService.h"

#include <strings.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CDebugX.h"
#include "PlatformPaths.h"
#include "Registry.h"
#include "ServiceHost.h"
#include "ServiceWake.h"

namespace {
CNTService* g_currentService = nullptr;

// The status handle is a token; zero means the handler was never registered.
constexpr unsigned long kStatusHandle = 1;
}  // namespace

CNTService::CNTService(const char* serviceName) : m_serviceName(serviceName) {
    g_currentService = this;
    CDebugX::Instance().SetEventLogReporter([this](const std::string& text) {
        LogEvent(platform::EventType::kInformation, kEventTraceOrControllerEvent, text.c_str());
    });
}

CNTService::~CNTService() {
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::~CNTService()\n");
    CDebugX::Instance().SetEventLogReporter(nullptr);
    if (g_currentService == this) {
        g_currentService = nullptr;
    }
}

CNTService* CNTService::Current() {
    return g_currentService;
}

void CNTService::Run() {
    CDebugX::Instance().Trace(kTraceInfo, "Entering CNTService::Run()\n");
    while (m_running) {
        CDebugX::Instance().Trace(kTraceInfo, "Sleeping...\n");
        WaitForServiceWake(std::chrono::steady_clock::now() + std::chrono::seconds(5),
                           [this] { return !m_running; });
    }
    CDebugX::Instance().Trace(kTraceInfo, "Leaving CNTService::Run()\n");
}

void CNTService::EndRunLoop() {
    m_running = 0;
    WakeServiceLoop();
}

bool CNTService::OnInit() {
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::OnInit()\n");
    return true;
}

void CNTService::OnStop() {
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::OnStop()\n");
}
void CNTService::OnInterrogate() {
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::OnInterrogate()\n");
}
void CNTService::OnPause() {
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::OnPause()\n");
}
void CNTService::OnContinue() {
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::OnContinue()\n");
}
void CNTService::OnShutdown() {
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::OnShutdown()\n");
}

bool CNTService::OnUserControl(uint32_t code) {
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::OnUserControl(%8.8lXH)\n",
                              static_cast<unsigned long>(code));
    return false;
}

bool CNTService::IsInstalled() const {
    return platform::CServiceInstaller::IsInstalled(m_serviceName);
}

int CNTService::ParseStandardArgs(int argc, char** argv) {
    if (argc <= 1) {
        return 0;
    }
    const char* name = m_serviceName.c_str();
    if (strcasecmp(argv[1], "-v") == 0) {
        printf("%s Version %d.%d\n", name, m_majorVersion, m_minorVersion);
        printf("The service is %s installed\n", IsInstalled() ? "currently" : "not");
        return 1;
    }
    if (strcasecmp(argv[1], "-i") == 0) {
        if (IsInstalled()) {
            printf("%s is already installed\n", name);
        } else {
            Install();
        }
        return 1;
    }
    if (strcasecmp(argv[1], "-u") == 0) {
        if (!IsInstalled()) {
            printf("%s is not installed\n", name);
        } else {
            Uninstall();
        }
        return 1;
    }
    // Stand-in for the service manager's control request (sc control NAME CODE).
    if (strcasecmp(argv[1], "--control") == 0) {
        SendControl(argc > 2 ? argv[2] : "");
        return 1;
    }
    return 0;
}

bool CNTService::Install() {
    std::string modulePath = platform::GetModulePath();
    int error = platform::CServiceInstaller::Install(m_serviceName, modulePath);
    if (error != 0) {
        printf("%s failed to install. Error %d\n", m_serviceName.c_str(), error);
        return false;
    }
    printf("%s installed\n", m_serviceName.c_str());
    return true;
}

bool CNTService::Uninstall() {
    int error = platform::CServiceInstaller::Remove(m_serviceName);
    if (error != 0) {
        LogEvent(platform::EventType::kError, kEventRemoveFailed, m_serviceName.c_str());
        printf("Could not remove %s. Error %d\n", m_serviceName.c_str(), error);
        return false;
    }
    LogEvent(platform::EventType::kInformation, kEventServiceRemoved, m_serviceName.c_str());
    printf("%s removed. (You must delete the file (%s) yourself.)\n", m_serviceName.c_str(),
           platform::GetModulePath().c_str());
    return true;
}

bool CNTService::SendControl(const char* codeText) {
    char* end = nullptr;
    unsigned long code = std::strtoul(codeText, &end, 10);
    if (end == codeText || *end != '\0' || code > 255) {
        printf("Usage: --control CODE (1 stop, 4 interrogate, 128-255 user controls)\n");
        m_win32ExitCode = EINVAL;
        return false;
    }
    uint32_t state = 0;
    int error = platform::SendServiceControl(m_serviceName, static_cast<uint32_t>(code), state);
    if (error != 0) {
        printf("%s did not answer control %lu. Error %d\n", m_serviceName.c_str(), code, error);
        m_win32ExitCode = error;
        return false;
    }
    printf("%s state %u\n", m_serviceName.c_str(), state);
    return true;
}

int CNTService::StartService() {
    CDebugX::Instance().Trace(kTraceInfo, "Calling StartServiceCtrlDispatcher()\n");
    int result = platform::CServiceDispatcher::Run(m_serviceName, [this] { ServiceMain(); });
    CDebugX::Instance().Trace(kTraceInfo, "Returned from StartServiceCtrlDispatcher()\n");
    return result;
}

void CNTService::ServiceMain() {
    m_currentState = platform::kServiceStartPending;
    bool registered = platform::CServiceDispatcher::RegisterControlHandler(
        [this](uint32_t code, uint32_t eventType, const void* eventData) {
            return Handler(code, eventType, eventData);
        });
    if (!registered) {
        LogEvent(platform::EventType::kError, kEventHandlerNotRegistered);
        return;
    }
    m_statusHandle = kStatusHandle;
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::ServiceMain(): RegisterServiceCtrlHandlerEx OK!!\n");

    if (Initialize()) {
        m_running = 1;
        m_win32ExitCode = 0;
        platform::CServiceDispatcher::RegisterDeviceNotifications();
        CDebugX::Instance().Trace(kTraceInfo,
                                  "CNTService::ServiceMain(): RegisterDeviceNotification() OK!!\n");
        Run();
    }

    CDebugX::Instance().Trace(kTraceInfo, "CNTService::SetStatus(%lu, %lu)\n", m_statusHandle,
                              static_cast<unsigned long>(platform::kServiceStopped));
    m_currentState = platform::kServiceStopped;
    ReportStatus();
    CDebugX::Instance().Trace(kTraceInfo, "Leaving CNTService::ServiceMain()\n");
}

bool CNTService::Initialize() {
    CDebugX::Instance().Trace(kTraceInfo, "Entering CNTService::Initialize()\n");
    SetStatus(platform::kServiceStartPending);

    // Event source registration; failures are of no consequence.
    platform::CRegistry registry(platform::GetProgramDirectory());
    std::string sourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\ZUVER\\" + m_serviceName;
    (void)registry.SetString(sourceKey, "EventMessageFile",
                             platform::GetProgramDirectory() + "zymhttpmsg.dll");
    (void)registry.SetDword(sourceKey, "TypesSupported", 7);

    errno = 0;
    bool initialized = OnInit();
    m_win32ExitCode = errno;
    if (!initialized) {
        LogEvent(platform::EventType::kError, kEventInitFailed);
        SetStatus(platform::kServiceStopped);
        return false;
    }
    CDebugX::Instance().Trace(kTraceInfo, "Leaving CNTService::Initialize()\n");
    return true;
}

uint32_t CNTService::Handler(uint32_t code, uint32_t eventType, const void* eventData) {
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::Handler(%lu)\n", static_cast<unsigned long>(code));
    switch (code) {
        case platform::kControlStop:
            platform::CServiceDispatcher::UnregisterDeviceNotifications();
            SetStatus(platform::kServiceStopPending);
            OnStop();
            EndRunLoop();
            CDebugX::Instance().Trace(kTraceWarning, "Service stopped...\n");
            LogEvent(platform::EventType::kInformation, kEventServiceStopped);
            break;
        case platform::kControlPause:
            OnPause();
            break;
        case platform::kControlContinue:
            OnContinue();
            break;
        case platform::kControlInterrogate:
            OnInterrogate();
            break;
        case platform::kControlShutdown:
            OnShutdown();
            break;
        case platform::kControlDeviceEvent:
            OnDeviceNotification(eventType, eventData);
            break;
        default:
            if (code < 128 || !OnUserControl(code)) {
                LogEvent(platform::EventType::kError, kEventControlNotHandled);
            }
            break;
    }
    CDebugX::Instance().Trace(kTraceInfo, "Updating status (%lu, %lu)\n", m_statusHandle,
                              static_cast<unsigned long>(m_currentState.load()));
    ReportStatus();
    return 0;
}

void CNTService::SetStatus(uint32_t state) {
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::SetStatus(%lu, %lu)\n", m_statusHandle,
                              static_cast<unsigned long>(state));
    m_currentState = state;
    ReportStatus();
}

void CNTService::ReportStatus() {
    platform::CServiceDispatcher::ReportStatus(m_currentState);
}

void CNTService::LogEvent(platform::EventType type, unsigned eventId, const char* text1, const char* text2,
                          const char* text3) {
    std::string text;
    for (const char* part : {text1, text2, text3}) {
        if (part != nullptr && *part != '\0') {
            if (!text.empty()) {
                text += " | ";
            }
            text += part;
        }
    }
    platform::WriteEventRecord(m_serviceName, type, eventId, text);
}
