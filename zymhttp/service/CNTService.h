// Service framework: command-line switches, the service manager connection, status
// reports, control dispatch and event records.
#pragma once

#include "CommandLine.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "SystemLog.h"

// Event ids of the records the service writes.
constexpr unsigned kEventServiceRemoved = 101;
constexpr unsigned kEventRemoveFailed = 102;
constexpr unsigned kEventHandlerNotRegistered = 103;
constexpr unsigned kEventInitFailed = 104;
constexpr unsigned kEventServerStarted = 105;
constexpr unsigned kEventControlNotHandled = 106;
constexpr unsigned kEventServiceStopped = 108;
constexpr unsigned kEventAlertMailSent = 109;
constexpr unsigned kEventTraceOrControllerEvent = 110;

class CNTService {
public:
    explicit CNTService(const char* serviceName);
    virtual ~CNTService();
    CNTService(const CNTService&) = delete;
    CNTService& operator=(const CNTService&) = delete;

    // The one service object of the process (the last one constructed).
    static CNTService* Current();

    virtual void Run();
    virtual bool OnInit();
    virtual void OnStop();
    virtual void OnInterrogate();
    virtual void OnPause();
    virtual void OnContinue();
    virtual void OnShutdown();
    // Returns false so unhandled codes are reported by the handler.
    virtual bool OnUserControl(uint32_t code);
    virtual uint32_t OnDeviceNotification(uint32_t eventType, const void* eventData) = 0;

    // Carries out -v, -i, -u, --control CODE or --help, or refuses a command line it does
    // not know (usage on standard error). Returns non-zero when the command line was taken
    // so, with the exit status in GetExitCode(); 0 when there was no switch at all.
    int ParseStandardArgs(int argc, char** argv, std::vector<CommandSwitch> programSwitches = {});
    bool IsInstalled() const;

    // Connects to the service manager; returns when the service has stopped, or at once
    // with a failure code outside a service start.
    int StartService();

    // The service thread's routine and the control handler.
    void ServiceMain();
    uint32_t Handler(uint32_t code, uint32_t eventType, const void* eventData);

    void SetStatus(uint32_t state);
    // Writes one event record with as many texts as are non-empty.
    void LogEvent(platform::EventType type, unsigned eventId, const char* text1 = nullptr,
                  const char* text2 = nullptr, const char* text3 = nullptr);

    const std::string& GetName() const { return m_serviceName; }
    uint32_t GetCurrentState() const { return m_currentState; }
    int GetExitCode() const { return m_win32ExitCode; }
    bool IsRunning() const { return m_running; }

protected:
    bool Initialize();
    bool Install();
    bool Uninstall();
    // The switches' actions; each returns the program's exit status (CommandLine.h).
    int ReportVersion();
    int InstallSwitch();
    int RemoveSwitch();
    int SendControl(const char* codeText);
    void ReportStatus();
    // Clears the run flag and wakes Run at once.
    void EndRunLoop();

    std::string m_serviceName;
    int m_majorVersion = 1;
    int m_minorVersion = 0;
    unsigned long m_statusHandle = 0;
    std::atomic<uint32_t> m_currentState{1};
    int m_win32ExitCode = 0;
    std::atomic<int> m_running{0};
};
