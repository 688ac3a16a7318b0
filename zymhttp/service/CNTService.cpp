/*
 * Runs a program as a service: ParseStandardArgs handles the install, remove, version and control
 * switches, and otherwise StartService hands ServiceMain to the dispatcher. ServiceMain registers
 * Handler, runs Initialize (which calls OnInit), then runs Run until EndRunLoop clears m_running,
 * and finally reports the stopped state. Handler passes each control code to a virtual On* hook
 * and reports m_currentState after every code; codes of 128 and above go to OnUserControl.
 * m_running and m_currentState are atomics read by both Handler and the run loop, and LogEvent
 * turns texts into event records under the service's name.
 */
#include "CNTService.h"

#include <strings.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CDebugX.h"
#include "CommandLine.h"
#include "DeviceBackend.h"
#include "KernelDevice.h"
#include "PlatformPaths.h"
#include "Registry.h"
#include "ServiceHost.h"
#include "ServiceWake.h"

namespace {
// Each constructor sets this, so Current returns the last object constructed; a destructor clears
// it only while it still points at that object, so destroying an older object leaves a newer one
// in place.
CNTService* g_currentService = nullptr;

// The status handle is a token; zero means the handler was never registered.
constexpr unsigned long kStatusHandle = 1;
}  // namespace

CNTService::CNTService(const char* serviceName) : m_serviceName(serviceName) {
    g_currentService = this;
    // Text that CDebugX hands to its reporter becomes an information record with id 110; the
    // lambda captures this, which is why the destructor resets the reporter.
    CDebugX::Instance().SetEventLogReporter([this](const std::string& text) {
        LogEvent(platform::EventType::kInformation, kEventTraceOrControllerEvent, text.c_str());
    });
}

CNTService::~CNTService() {
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::~CNTService()\n");
    // Reset before the object is gone, so CDebugX is left with no reporter that refers to it.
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
    // The base loop only waits, waking every 5 s or as soon as WakeServiceLoop is called with
    // m_running already cleared; subclasses override Run to do work.
    while (m_running) {
        CDebugX::Instance().Trace(kTraceInfo, "Sleeping...\n");
        WaitForServiceWake(std::chrono::steady_clock::now() + std::chrono::seconds(5),
                           [this] { return !m_running; });
    }
    CDebugX::Instance().Trace(kTraceInfo, "Leaving CNTService::Run()\n");
}

void CNTService::EndRunLoop() {
    // The flag is cleared before the wake, so the woken wait's predicate finds it false and Run
    // leaves its loop instead of sleeping another 5 s.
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

namespace {
// A control is answered once the service has carried it out. A restart (129) stops and
// starts the server, and the start may wait for the configuration port to come free
// (300 attempts a second apart), so the answer may take minutes; 2 s would report a
// restart that went well as a timeout.
constexpr int kControlAnswerWaitMs = 330 * 1000;

// The program's own name for its messages, as it was started.
std::string ProgramName(int argc, char** argv) {
    // find_last_of gives npos when there is no '/', and npos + 1 wraps to 0, so
    // "/usr/sbin/zymhttpd" gives "zymhttpd", "tool" stays "tool", and a missing argv[0] or a path
    // ending in '/' gives the fallback name.
    std::string path = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    std::string name = path.substr(path.find_last_of('/') + 1);
    return name.empty() ? "ZymHttpSrv" : name;
}
}  // namespace

int CNTService::ParseStandardArgs(int argc, char** argv, std::vector<CommandSwitch> programSwitches) {
    // One row per switch; --help and the usage texts are made from these rows. The program's
    // own switches come after the service's.
    std::vector<CommandSwitch> switches{
        {{"-v"},
         "",
         "print the version and whether the service is installed",
         [this](const std::string&) { return ReportVersion(); }},
        {{"-i"},
         "",
         "install the service (a systemd unit file; ZYM_UNIT_DIR names its folder)",
         [this](const std::string&) { return InstallSwitch(); }},
        {{"-u"}, "", "remove the service's unit file", [this](const std::string&) { return RemoveSwitch(); }},
        {{"--control"},
         "CODE",
         "send CODE to the running service and wait for its answer: 1 stop, 4 interrogate,\n"
         "128 save the status value, 129 restart the server (128-255: user controls)",
         [this](const std::string& code) { return SendControl(code.c_str()); }},
    };
    // The vector was taken by value, so its switches are moved in after the four service switches
    // and appear after them in --help.
    for (CommandSwitch& programSwitch : programSwitches) {
        switches.push_back(std::move(programSwitch));
    }
    CCommandLine commandLine(
        ProgramName(argc, argv),
        "Without a switch, runs " + m_serviceName +
            " for the service manager until SIGTERM\n"
            "(systemd, which sets NOTIFY_SOCKET); started any other way, it exits at once.",
        std::move(switches));
    CommandLineOutcome outcome = commandLine.Run(argc, argv, stdout, stderr);
    if (outcome.handled) {
        // Only a command line that was taken sets the exit code; a plain start keeps it for
        // ServiceMain and Initialize to set.
        m_win32ExitCode = outcome.exitStatus;
    }
    return outcome.handled ? 1 : 0;
}

int CNTService::ReportVersion() {
    printf("%s Version %d.%d\n", m_serviceName.c_str(), m_majorVersion, m_minorVersion);
    printf("The service is %s installed\n", IsInstalled() ? "currently" : "not");
    return kExitSuccess;
}

// Installing what is installed already, or removing what is not, leaves the state asked
// for: said on standard output, and not a failure.
int CNTService::InstallSwitch() {
    if (IsInstalled()) {
        printf("%s is already installed\n", m_serviceName.c_str());
        return kExitSuccess;
    }
    return Install() ? kExitSuccess : kExitFailure;
}

int CNTService::RemoveSwitch() {
    if (!IsInstalled()) {
        printf("%s is not installed\n", m_serviceName.c_str());
        return kExitSuccess;
    }
    return Uninstall() ? kExitSuccess : kExitFailure;
}

bool CNTService::Install() {
    std::string modulePath = platform::GetModulePath();
    // The installer returns an errno-style number, 0 on success, which is why strerror can
    // describe it next to the unit file path.
    int error = platform::CServiceInstaller::Install(m_serviceName, modulePath);
    if (error != 0) {
        fprintf(stderr, "%s failed to install. Error %d (%s: %s)\n", m_serviceName.c_str(), error,
                platform::CServiceInstaller::UnitPath(m_serviceName).c_str(), strerror(error));
        return false;
    }
    printf("%s installed\n", m_serviceName.c_str());
    return true;
}

bool CNTService::Uninstall() {
    int error = platform::CServiceInstaller::Remove(m_serviceName);
    if (error != 0) {
        // Unlike Install, removal writes an event record on both failure and success, besides the
        // console message.
        LogEvent(platform::EventType::kError, kEventRemoveFailed, m_serviceName.c_str());
        fprintf(stderr, "Could not remove %s. Error %d (%s: %s)\n", m_serviceName.c_str(), error,
                platform::CServiceInstaller::UnitPath(m_serviceName).c_str(), strerror(error));
        return false;
    }
    LogEvent(platform::EventType::kInformation, kEventServiceRemoved, m_serviceName.c_str());
    // Only the unit file is removed; the executable at GetModulePath stays where it is.
    printf("%s removed. (You must delete the file (%s) yourself.)\n", m_serviceName.c_str(),
           platform::GetModulePath().c_str());
    return true;
}

int CNTService::SendControl(const char* codeText) {
    char* end = nullptr;
    errno = 0;
    unsigned long code = std::strtoul(codeText, &end, 10);
    // strtoul skips leading spaces and accepts a sign, so several checks are needed: "129" passes,
    // "" fails on end, "12x" on *end, "300" on the range, and "-1" or "-0" on the first character.
    if (end == codeText || *end != '\0' || errno != 0 || code > 255 || codeText[0] == '-') {
        fprintf(stderr, "--control: '%s' is not a control code (0-255)\n", codeText);
        return kExitUsage;
    }
    uint32_t state = 0;
    // The reply fills state, printed as a plain number; the wait lasts up to 330 s, long enough
    // for a restart (129).
    int error =
        platform::SendServiceControl(m_serviceName, static_cast<uint32_t>(code), state, kControlAnswerWaitMs);
    if (error != 0) {
        fprintf(stderr, "%s did not answer control %lu. Error %d (%s)\n", m_serviceName.c_str(), code, error,
                strerror(error));
        return kExitFailure;
    }
    printf("%s state %u\n", m_serviceName.c_str(), state);
    return kExitSuccess;
}

int CNTService::StartService() {
    CDebugX::Instance().Trace(kTraceInfo, "Calling StartServiceCtrlDispatcher()\n");
    // ServiceMain runs inside this call; the value returned is the dispatcher's, not
    // m_win32ExitCode.
    int result = platform::CServiceDispatcher::Run(m_serviceName, [this] { ServiceMain(); });
    CDebugX::Instance().Trace(kTraceInfo, "Returned from StartServiceCtrlDispatcher()\n");
    return result;
}

void CNTService::ServiceMain() {
    // Set before the handler is registered, so a control that arrives during start is answered
    // with the start-pending state.
    m_currentState = platform::kServiceStartPending;
    bool registered = platform::CServiceDispatcher::RegisterControlHandler(
        [this](uint32_t code, uint32_t eventType, const void* eventData) {
            return Handler(code, eventType, eventData);
        });
    // Without a handler the routine returns at once: m_statusHandle stays 0 and no stopped status
    // is reported from here.
    if (!registered) {
        LogEvent(platform::EventType::kError, kEventHandlerNotRegistered);
        return;
    }
    m_statusHandle = kStatusHandle;
    CDebugX::Instance().Trace(kTraceInfo, "CNTService::ServiceMain(): RegisterServiceCtrlHandlerEx OK!!\n");

    // A device node the service may not open is told once, in the trace.
    platform::SetDeviceAccessReporter(
        [](const std::string& line) { CDebugX::Instance().Trace(kTraceWarning, "%s", line.c_str()); });
    CDebugX::Instance().Trace(kTraceInfo, "Devices: %s\n",
                              platform::DeviceBackendName(platform::SelectedDeviceBackend()));
    // A failed Initialize skips Run and falls through to the stopped report below.
    if (Initialize()) {
        m_running = 1;
        // Overwrites the errno value Initialize stored, so a start that went well ends with exit
        // code 0 even if OnInit left errno set.
        m_win32ExitCode = 0;
        // Device notifications are registered only once OnInit has succeeded; a stop control
        // unregisters them again in Handler.
        platform::CServiceDispatcher::RegisterDeviceNotifications();
        CDebugX::Instance().Trace(kTraceInfo,
                                  "CNTService::ServiceMain(): RegisterDeviceNotification() OK!!\n");
        Run();
    }

    CDebugX::Instance().Trace(kTraceInfo, "CNTService::SetStatus(%lu, %lu)\n", m_statusHandle,
                              static_cast<unsigned long>(platform::kServiceStopped));
    // Reached after Run returns or after a failed Initialize; in the second case Initialize has
    // already reported stopped, so it is reported twice.
    m_currentState = platform::kServiceStopped;
    ReportStatus();
    CDebugX::Instance().Trace(kTraceInfo, "Leaving CNTService::ServiceMain()\n");
}

bool CNTService::Initialize() {
    CDebugX::Instance().Trace(kTraceInfo, "Entering CNTService::Initialize()\n");
    SetStatus(platform::kServiceStartPending);

    // Event source registration; failures are of no consequence.
    platform::CRegistry registry;
    std::string sourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\ZUVER\\" + m_serviceName;
    (void)registry.SetString(sourceKey, "EventMessageFile",
                             platform::GetProgramDirectory() + "zymhttpmsg.dll");
    (void)registry.SetDword(sourceKey, "TypesSupported", 7);

    // errno is cleared first so the value read after OnInit comes from OnInit alone; an OnInit
    // that fails without setting errno leaves exit code 0.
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
    // A stop unregisters device notifications, reports stop pending, calls OnStop and then
    // EndRunLoop to wake Run; the final stopped state is reported by ServiceMain once Run has
    // returned.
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
            // Unknown codes below 128 are recorded without asking the subclass; from 128 on,
            // OnUserControl decides, so 129 handled by a subclass writes no record while 5 writes
            // one.
            if (code < 128 || !OnUserControl(code)) {
                LogEvent(platform::EventType::kError, kEventControlNotHandled);
            }
            break;
    }
    // Whatever the code, the answer is the current state, so a stop is answered with stop pending.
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
    // Every status change reaches the dispatcher through here; SetStatus stores the state first
    // and then calls this.
    platform::CServiceDispatcher::ReportStatus(m_currentState);
}

void CNTService::LogEvent(platform::EventType type, unsigned eventId, const char* text1, const char* text2,
                          const char* text3) {
    std::string text;
    // Null and empty parts are skipped and the rest joined by " | ": ("a", nullptr, "c") gives "a
    // | c", and with no parts an empty text is still written.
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
