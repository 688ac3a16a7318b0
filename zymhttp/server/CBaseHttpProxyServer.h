// The server object: configuration port, root monitor, TLS and the controller set.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CControllerSet.h"
#include "CLog.h"
#include "CStrUtil.h"
#include "ClientAdmission.h"
#include "SettingsKeys.h"
#include "Sockets.h"

class CBaseControllerInfo;
class CTlsContext;
class CHttpGate;
class HttpRequest;
class AlertMailRunner;
struct MailAttempt;

namespace platform {
class ByteStream;
}

enum ServerState { kServerRunning = 1, kServerStop = 2, kServerStartPending = 3, kServerStopPending = 4 };

// States of the root threads (GetCfgServerState, GetRootMonitorState).
constexpr int kRootThreadStarting = 0;
constexpr int kRootThreadServing = 1;
constexpr int kRootThreadEnded = 2;

constexpr uint16_t kMonitorBasePort = 7890;
constexpr size_t kMaxLocalAddresses = 20;

// "0.0.0.0", "127.0.0.1", then the adapters' IPv4 addresses; at most 20 entries.
struct LocalAddressList {
    std::vector<std::string> entries;
};

class CBaseHttpProxyServer : public CStrUtil {
public:
    CBaseHttpProxyServer();
    virtual ~CBaseHttpProxyServer();
    CBaseHttpProxyServer(const CBaseHttpProxyServer&) = delete;
    CBaseHttpProxyServer& operator=(const CBaseHttpProxyServer&) = delete;

    virtual int ReadServerConfig();
    virtual int Start();
    virtual int Stop();
    // Waits, without a time limit, for every thread a stop gave up waiting for: late root
    // threads, controllers whose workers were still running, site requests still being
    // answered. Afterwards no thread of this server touches it. Run by the destructor, and
    // by main before static objects the threads use are destroyed.
    void WaitForStragglers();
    // Stop then Start; non-zero only when both succeeded. Restarts never overlap.
    virtual int Restart();
    virtual int SuspendControllers();
    virtual int ResumeControllers();

    // The controller part alone (a rescan runs StopDevices then StartDevices).
    int StartDevices();
    int StopDevices();
    int ScanControllers(CControllerSet& set);

    int GetLocalAddressList(LocalAddressList* list);

    // Alert mail to the recipients of the mask (bit i-1 for recipient i); every outcome
    // is logged. True when the server took the mail; transcript, when given, gets the SMTP
    // dialogue (CSMTP::SetTranscript); attempt, when given, gets the mail as it was put
    // together and what came of it, for the outbox.
    virtual bool SendAlertMail(unsigned mask, const std::string& subject, const std::string& body,
                               std::vector<std::string>* transcript = nullptr,
                               MailAttempt* attempt = nullptr);
    // The same session for a mail already put together (attempt.mail), as the outbox
    // retries it with the mail settings in force; fills in the rest of attempt.
    bool DeliverAlertMail(MailAttempt& attempt, std::vector<std::string>* transcript = nullptr);
    // The outbox and the grouped repeats of the alert mails.
    AlertMailRunner& AlertMail() { return *m_alertMail; }
    // The support report of one controller, written for urgent and serious events.
    virtual void WriteSupportReport(CBaseControllerInfo& controller);

    // Builds and sends the whole answer to one configuration request, then runs the
    // follow-up actions. The client's address (network byte order) is logged with refused
    // requests and failed logins. Returns 0.
    int ProcessHTMLPage(const HttpRequest& request, platform::ByteStream& stream, uint32_t clientAddress = 0);

    // Readers of the running set get a snapshot; controllers stay alive while held.
    std::vector<ControllerPtr> GetControllers() const;
    size_t GetControllerCount() const;

    int GetState() const { return m_state; }
    static const char* StateName(int state);
    uint16_t GetRootHttpPort() const { return m_rootHttpPort; }
    uint16_t GetSmtpPort() const { return m_smtpPort; }
    void SetSmtpPort(uint16_t port) { m_smtpPort = port; }
    uint16_t GetSnmpBasePort() const { return m_snmpBasePort; }
    uint32_t GetBindingAddress() const { return m_bindingAddress; }
    std::shared_ptr<CTlsContext> GetTlsContext() const;

    // Where the server keeps its files (platform::FileLayout): state (secrets, support
    // reports) and logs. SetProgramDirectory puts both in one directory, ending in a separator.
    void SetFileDirectories(const std::string& stateDirectory, const std::string& logDirectory) {
        m_stateDirectory = stateDirectory;
        m_logDirectory = logDirectory;
    }
    void SetProgramDirectory(const std::string& directory) { SetFileDirectories(directory, directory); }
    const std::string& GetStateDirectory() const { return m_stateDirectory; }
    const std::string& GetLogDirectory() const { return m_logDirectory; }
    void SetEventLogPath(const std::string& path);
    std::string GetEventLogPath() const;

    CLog& ErrorLog() { return m_errorLog; }
    CLog& EventLog() { return m_eventLog; }

    int GetCfgServerState() const { return m_cfgServerState; }
    int GetRootMonitorState() const { return m_rootMonitorState; }

    // The allowlist of every listening port and its refusal counts.
    CClientAdmission& ClientAdmission() { return m_clientAdmission; }
    // Ports that other hosts reach without a login, as lines for the log and the site's
    // title page; empty when there are none.
    std::vector<std::string> ExposureWarnings() const;
    // True when the site asks its visitors for a login.
    bool SiteLoginRequired() const;

protected:
    // How one root thread's end is seen by Stop. The thread holds it too, so it outlives
    // whichever of the two lets go last.
    struct RootThreadEnd {
        std::mutex lock;
        std::condition_variable changed;
        bool ended = false;
        bool abandoned = false;  // Stop stopped waiting; the thread closes `socket` itself
        platform::SocketHandle socket = platform::kInvalidSocket;
    };
    struct RootThread {
        std::thread thread;
        std::shared_ptr<RootThreadEnd> end;
    };
    void StartRootThread(RootThread& slot, std::function<void()> routine);
    // A root thread's state changes through here, so a start waiting for it sees the change.
    void SetRootThreadState(std::atomic<int>& state, int value);
    // What a start waits for before it reports running: every port served and every event
    // poller's start mark taken. The TCP ports listen before their threads start; the UDP
    // ports are bound by their threads, and a datagram sent before that would be lost.
    // Bounded by kStartReadyWait.
    void WaitForThreadsToServe();

    // Thread routines.
    void RootMonitorServer(uint64_t run);
    void CfgServer();
    // Runs on the configuration server's thread for each accepted connection; logs it.
    virtual void ConfigConnectionAccepted(uint32_t peer);

    bool CreateCfgSocket();
    void SetUpTls();
    // Reads AllowedClients into the admission of every port, logging entries left out.
    void ReadAllowedClients();
    // Logs ExposureWarnings() at start.
    void LogExposure();
    std::vector<uint8_t> BuildServiceSummary();

    // Opens the outbox's spool and starts its thread.
    void StartAlertMail();

    // Follow-up actions armed by a confirmed form, run after the answer has been sent.
    void RescanControllers();
    virtual void CollectSupportData();

    CControllerSet m_controllers;
    CControllerSet m_scanList;
    mutable std::mutex m_setLock;          // guards m_controllers for readers
    std::recursive_mutex m_lifecycleLock;  // one start, stop, restart or rescan at a time
    std::atomic<int> m_state{kServerStop};

    platform::SocketHandle m_rootMonitorSocket = platform::kInvalidSocket;  // guarded by m_pathLock
    // Each start of the root threads is one run; a root monitor whose run is at or below
    // the stopped one ends (guarded by m_pathLock).
    uint64_t m_rootRun = 0;
    uint64_t m_rootStoppedRun = 0;
    platform::SocketHandle m_cfgSocket = platform::kInvalidSocket;
    RootThread m_rootMonitorThread;
    RootThread m_cfgServerThread;
    // Root threads that did not end within the stop wait; joined by the destructor.
    std::vector<RootThread> m_lateRootThreads;
    std::chrono::milliseconds m_rootThreadWait{30000};

    std::atomic<uint16_t> m_rootHttpPort{settings::kDefaultHttpPort};
    uint16_t m_cfgPort = settings::kDefaultHttpPort;
    uint16_t m_monitorBasePort = kMonitorBasePort;
    // A port missing from the settings keeps the value it had (the default at first).
    std::atomic<uint16_t> m_smtpPort{settings::kDefaultSmtpPort};
    uint16_t m_snmpBasePort = settings::kDefaultSnmpBasePort;
    std::atomic<uint32_t> m_bindingAddress{0};
    std::string m_stateDirectory;
    std::string m_logDirectory;
    mutable std::mutex m_pathLock;
    std::string m_eventLogPath;
    std::string m_errorLogPath;
    CLog m_eventLog;
    CLog m_errorLog;

    std::atomic<int> m_cfgServerState{kRootThreadEnded};
    std::atomic<int> m_rootMonitorState{kRootThreadEnded};
    std::mutex m_rootStateLock;
    std::condition_variable m_rootStateChanged;

    CClientAdmission m_clientAdmission;

    mutable std::mutex m_tlsLock;
    std::shared_ptr<CTlsContext> m_tlsContext;  // null while TLS is off

    // The configuration site's gates of this run and of earlier runs whose workers were
    // still answering; their workers use this object, so they are waited for at exit.
    std::mutex m_cfgGateLock;
    std::vector<std::shared_ptr<CHttpGate>> m_cfgGates;
    // Controllers stopped while a worker still ran (guarded by m_lifecycleLock).
    std::vector<ControllerPtr> m_lateControllers;
    // Started and stopped with the server, after the controllers.
    std::unique_ptr<AlertMailRunner> m_alertMail;
};
