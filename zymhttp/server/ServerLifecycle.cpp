// Start, stop and restart of the server, the controller set and the port plan.
#include <array>
#include <chrono>
#include <cstring>
#include <system_error>

#include "AlertMailRunner.h"
#include "CBaseHttpProxyServer.h"
#include "CConfigFile.h"
#include "CDebugX.h"
#include "Clock.h"
#include "HttpGate.h"
#include "LocalAddresses.h"
#include "SecretFiles.h"
#include "TlsServer.h"

namespace {
// With the pause below, binding is retried for about five minutes (300 attempts, each failure
// followed by 1000 ms) before CreateCfgSocket gives up.
constexpr int kCfgBindAttempts = 300;
constexpr unsigned kCfgBindPauseMs = 1000;
// How long a start waits for its threads to serve before it reports running anyway: a
// controller slow to give its event poller a start mark does not hold the report longer.
constexpr auto kStartReadyWait = std::chrono::seconds(3);
// Room for a burst of clients connecting at once; the gate takes them over quickly.
constexpr int kCfgListenBacklog = 511;

// present tells whether the key exists; value stays empty when it does not.
std::string ReadSetting(const SettingKey& key, bool& present) {
    std::string value;
    present = CConfigFile::Instance().GetValue(key, value);
    return value;
}

bool FlagOn(const SettingKey& key) {
    return CConfigFile::Instance().IsYes(key);
}
}  // namespace

// The mail runner logs through m_errorLog, and error lines are also traced to the event log
// through CDebugX.
CBaseHttpProxyServer::CBaseHttpProxyServer()
    : m_alertMail(std::make_unique<AlertMailRunner>(
          OutboxSchedule::FromEnvironment(), [this](int level, const std::string& line) {
              m_errorLog.WriteLog(level, "%s", line.c_str());
              if (level == kLogError) {
                  CDebugX::Instance().Trace(kTraceToEventLog | kTraceError, "%s", line.c_str());
              }
          })) {}

// The order matters. Stop ends the root threads and controllers, and WaitForStragglers joins
// whatever Stop left running. The mail runner stops last because it calls back into this object.
CBaseHttpProxyServer::~CBaseHttpProxyServer() {
    if (m_state == kServerRunning) {
        Stop();
    }
    WaitForStragglers();
    // Its thread sends through this object.
    m_alertMail->Stop();
}

// The first callback delivers a queued draft and returns the attempt; the second sends a new alert
// from mask, subject and body. Both reach into this object, which is why the destructor stops the
// runner last.
void CBaseHttpProxyServer::StartAlertMail() {
    m_alertMail->Start(
        m_stateDirectory + "outbox",
        [this](const MailDraft& mail) {
            MailAttempt attempt;
            attempt.mail = mail;
            DeliverAlertMail(attempt);
            return attempt;
        },
        [this](unsigned mask, const std::string& subject, const std::string& body) {
            MailAttempt attempt;
            SendAlertMail(mask, subject, body, nullptr, &attempt);
            return attempt;
        });
}

// Joins the root threads Stop stopped waiting for and waits for the workers of late controllers.
// It then waits for every configuration gate's workers; the gate list is copied under
// m_cfgGateLock, so those waits hold no lock but the lifecycle one.
void CBaseHttpProxyServer::WaitForStragglers() {
    std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleLock);
    for (RootThread& late : m_lateRootThreads) {
        late.thread.join();
    }
    m_lateRootThreads.clear();
    for (const ControllerPtr& controller : m_lateControllers) {
        controller->WaitForWorkersToEnd();
    }
    m_lateControllers.clear();
    std::vector<std::shared_ptr<CHttpGate>> gates;
    {
        std::lock_guard<std::mutex> guard(m_cfgGateLock);
        gates = m_cfgGates;
    }
    for (const std::shared_ptr<CHttpGate>& gate : gates) {
        gate->WaitForWorkers();
    }
}

// Any other value names as an empty string.
const char* CBaseHttpProxyServer::StateName(int state) {
    switch (state) {
        case kServerRunning:
            return "RUNNING";
        case kServerStop:
            return "STOP";
        case kServerStartPending:
            return "START_PENDING";
        case kServerStopPending:
            return "STOP_PENDING";
        default:
            return "";
    }
}

// Returns a copy taken under m_setLock, so callers iterate without the lock while StopDevices may
// clear the set.
std::vector<ControllerPtr> CBaseHttpProxyServer::GetControllers() const {
    std::lock_guard<std::mutex> guard(m_setLock);
    return m_controllers.All();
}

size_t CBaseHttpProxyServer::GetControllerCount() const {
    std::lock_guard<std::mutex> guard(m_setLock);
    return m_controllers.Count();
}

std::shared_ptr<CTlsContext> CBaseHttpProxyServer::GetTlsContext() const {
    std::lock_guard<std::mutex> guard(m_tlsLock);
    return m_tlsContext;
}

void CBaseHttpProxyServer::SetEventLogPath(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_pathLock);
    m_eventLogPath = path;
    m_eventLog.SetFileName(path);
}

std::string CBaseHttpProxyServer::GetEventLogPath() const {
    std::lock_guard<std::mutex> guard(m_pathLock);
    return m_eventLogPath;
}

int CBaseHttpProxyServer::GetLocalAddressList(LocalAddressList* list) {
    if (list == nullptr) {
        return 0;
    }
    list->entries = {"0.0.0.0", "127.0.0.1"};
    std::vector<std::string> adapters;
    platform::GetAdapterIPv4Addresses(adapters);
    for (const std::string& address : adapters) {
        if (list->entries.size() >= kMaxLocalAddresses) {
            break;
        }
        if (!EqualsNoCase(address, "0.0.0.0") && !EqualsNoCase(address, "127.0.0.1")) {
            list->entries.push_back(address);
        }
    }
    for (size_t i = 0; i < list->entries.size(); ++i) {
        m_errorLog.WriteLog(kLogInformational2, "IP[%d]: %s\n", static_cast<int>(i),
                            list->entries[i].c_str());
    }
    return 1;
}

// Reads each setting, writes the value in effect back to the configuration, and ends with the
// binding address and the allowlist; it always returns 1.
int CBaseHttpProxyServer::ReadServerConfig() {
    CConfigFile& config = CConfigFile::Instance();
    LocalAddressList addresses;
    GetLocalAddressList(&addresses);

    bool present;
    std::string eventLogName = ReadSetting(settings::kEventLog, present);
    // The name is appended to the log directory: one that could lead out of it is not used.
    const bool eventLogRefused = !eventLogName.empty() && !CConfigFile::IsPlainFileName(eventLogName);
    std::string eventLogPath = m_logDirectory + (eventLogRefused ? std::string() : eventLogName);
    if (!eventLogPath.empty()) {
        SetEventLogPath(eventLogPath);
    }
    m_errorLogPath = m_logDirectory + "errorlog";
    m_errorLog.SetFileName(m_errorLogPath);
    // Before the first save below, which would tighten the settings file without a word.
    TightenSecretFiles(InstallationSecretFiles(m_stateDirectory, config.Path()), m_errorLog);
    if (eventLogRefused) {
        m_errorLog.WriteLog(kLogWarning, "Refused event log file name [%s]: not a plain file name.\n",
                            eventLogName.c_str());
    }

    std::string value = ReadSetting(settings::kHttpPort, present);
    if (present && !value.empty()) {
        // The value is cast to 16 bits, so a number above 65535 wraps: 65616 becomes 80.
        m_rootHttpPort = static_cast<uint16_t>(DecimalValue(value));
        m_errorLog.WriteLog(kLogInformational, "Reading HTTP port from configuration = %d\n",
                            m_rootHttpPort.load());
    } else {
        m_rootHttpPort = settings::kDefaultHttpPort;
        m_errorLog.WriteLog(kLogInformational, "Set root HTTP port to default= %d\n", m_rootHttpPort.load());
    }
    m_errorLog.WriteLog(kLogInformational, "Starting HTTP Server On Port = %d\n", m_rootHttpPort.load());
    // Written back so the file names the port in effect, the default included.
    config.SetValue(settings::kHttpPort, std::to_string(m_rootHttpPort));

    value = ReadSetting(settings::kSmtpPort, present);
    if (present && !value.empty()) {
        m_smtpPort = static_cast<uint16_t>(DecimalValue(value));
        m_errorLog.WriteLog(kLogInformational, "Reading SMTP port from configuration = %d\n",
                            m_smtpPort.load());
    } else {
        // Without a setting, m_smtpPort keeps the value it already had.
        m_errorLog.WriteLog(kLogInformational, "Set SMTP port to default= %d\n", m_smtpPort.load());
    }
    config.SetValue(settings::kSmtpPort, std::to_string(m_smtpPort));

    value = ReadSetting(settings::kSnmpPort, present);
    if (present && !value.empty()) {
        m_snmpBasePort = static_cast<uint16_t>(DecimalValue(value));
        m_errorLog.WriteLog(kLogInformational, "Reading SNMP port from configuration = %d\n", m_snmpBasePort);
    } else {
        m_errorLog.WriteLog(kLogInformational, "Set root SNMP port to default= %d\n", m_snmpBasePort);
    }
    m_errorLog.WriteLog(kLogInformational, "Starting SNMP Server On Port = %d\n", m_snmpBasePort);
    config.SetValue(settings::kSnmpPort, std::to_string(m_snmpBasePort));

    // The configuration site listens on the root HTTP port itself.
    m_cfgPort = m_rootHttpPort;

    value = ReadSetting(settings::kBindingIp, present);
    std::string binding;
    for (const std::string& entry : addresses.entries) {
        if (present && !value.empty() && EqualsNoCase(entry, value)) {
            binding = entry;
            break;
        }
    }
    if (binding.empty()) {
        binding = addresses.entries[0];
        config.SetValue(settings::kBindingIp, binding);
    }
    uint32_t address = 0;
    // An entry of the local address list: dotted text that always parses.
    (void)platform::ParseIPv4(binding, address);
    m_bindingAddress = address;
    m_errorLog.WriteLog(kLogInformational, "Binding IP = %s\n", binding.c_str());
    ReadAllowedClients();
    return 1;
}

// Binding is retried because a port in use may be freed later; a failure to set SO_REUSEADDR is
// only warned about, on every attempt.
bool CBaseHttpProxyServer::CreateCfgSocket() {
    platform::SocketHandle socket = platform::CreateTcpSocket();
    if (socket == platform::kInvalidSocket) {
        CDebugX::Instance().Trace(kTraceToEventLog | kTraceError, "Failed to socket(..), %d %s\n",
                                  platform::SocketLastError(), "");
        return false;
    }
    for (int attempt = 0;; ++attempt) {
        // Reached only after kCfgBindAttempts failed binds, each followed by a pause.
        if (attempt == kCfgBindAttempts) {
            platform::ShutdownAndClose(socket);
            CDebugX::Instance().Trace(kTraceToEventLog | kTraceTransfer | kTraceError,
                                      "CreateCFGSocket: Failed to bind(...), %d %s\n",
                                      platform::SocketLastError(), "");
            return false;
        }
        if (!platform::SetReuseAddress(socket)) {
            m_errorLog.WriteLog(kLogWarning, "CreateCFGSocket: Failed to setsockopt(SO_REUSEADDR), %d %s\n",
                                platform::SocketLastError(), "");
        }
        if (platform::BindIPv4(socket, m_bindingAddress, m_cfgPort)) {
            break;
        }
        int error = platform::SocketLastError();
        // Waiting does not give a process the right to a privileged port: say so once.
        if (error == platform::kSocketAccessDenied) {
            m_errorLog.WriteLog(kLogError,
                                "CreateCFGSocket: Failed to bind(...), %d %s. No permission to use port %d; "
                                "choose a port above 1023 or grant the service the right to bind it.\n",
                                error, "", m_cfgPort);
            platform::ShutdownAndClose(socket);
            return false;
        }
        m_errorLog.WriteLog(kLogWarning, "CreateCFGSocket: Failed to bind(...), %d %s. retry = %d\n", error,
                            "", attempt);
        platform::SleepMilliseconds(kCfgBindPauseMs);
    }
    if (!platform::Listen(socket, kCfgListenBacklog)) {
        m_errorLog.WriteLog(kLogError, "CreateCFGSocket: Failed to listen(...), %d %s\n",
                            platform::SocketLastError(), "");
        platform::ShutdownAndClose(socket);
        return false;
    }
    m_errorLog.WriteLog(kLogInformational, "CreateCFGSocket OK\n");
    // Stored only after listen succeeds; each failure path closes the socket itself.
    m_cfgSocket = socket;
    return true;
}

// Unless HTTPS is exactly YES, any previous context is dropped. Otherwise a configured certificate
// pair is tried first. The installation's own pair is used when neither is set, only one is set or
// the load fails. The result may be null or unloaded, and it is published under m_tlsLock either
// way.
void CBaseHttpProxyServer::SetUpTls() {
    bool present;
    if (ReadSetting(settings::kHttps, present) != "YES") {
        std::lock_guard<std::mutex> guard(m_tlsLock);
        m_tlsContext.reset();
        return;
    }
    TlsLibraryInit();
    std::string certificate;
    std::string key;
    CConfigFile::Instance().GetValue(settings::kCertificateFile, certificate);
    CConfigFile::Instance().GetValue(settings::kCertificateKey, key);
    std::shared_ptr<CTlsContext> context;
    if (!certificate.empty() && !key.empty()) {
        context = CTlsContext::CreateServer(certificate, key);
        if (context && context->CertificateLoaded()) {
            m_errorLog.WriteLog(kLogInformational, "Start: Serving certificate [%s] with key [%s]\n",
                                certificate.c_str(), key.c_str());
        } else {
            // A site that stays reachable over TLS is better than none: the installation's
            // own pair stands in, and the log says why.
            m_errorLog.WriteLog(kLogWarning,
                                "Start: Failed to load certificate [%s] or key [%s]: %s. Using this "
                                "installation's own certificate instead.\n",
                                certificate.c_str(), key.c_str(),
                                context ? context->LoadError().c_str() : "no TLS context");
            context.reset();
        }
    } else if (!certificate.empty() || !key.empty()) {
        m_errorLog.WriteLog(kLogWarning,
                            "Start: [CERTIFICATE] needs both file= and Key=; only one is set. Using this "
                            "installation's own certificate instead.\n");
    }
    if (!context) {
        // No usable pair configured: use this installation's own, made on first use.
        std::string error;
        if (!EnsureInstallationCredentials(m_stateDirectory, certificate, key, error)) {
            m_errorLog.WriteLog(kLogError, "Start: Failed to create the installation certificate, %s\n",
                                error.c_str());
        }
        // The load is tried even when creating the installation credentials failed; its own
        // failure is logged separately.
        context = CTlsContext::CreateServer(certificate, key);
        if (context && !context->CertificateLoaded()) {
            m_errorLog.WriteLog(kLogWarning, "Start: Failed to load certificate [%s] or key [%s]: %s\n",
                                certificate.c_str(), key.c_str(), context->LoadError().c_str());
        }
    }
    std::lock_guard<std::mutex> guard(m_tlsLock);
    m_tlsContext = context;
}

// Order: configuration, exposure warnings, mail runner and TLS, then the configuration socket with
// both root threads, then the controllers. If the configuration socket cannot be made, no root
// thread starts, but devices still do. The result is StartDevices' return value.
int CBaseHttpProxyServer::Start() {
    std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleLock);
    m_state = kServerStartPending;
    ReadServerConfig();
    LogExposure();
    StartAlertMail();
    // TLS is ready before the first connection can be accepted.
    SetUpTls();

    if (CreateCfgSocket()) {
        const char* failed = nullptr;
        try {
            uint64_t run;
            {
                std::lock_guard<std::mutex> guard(m_pathLock);
                // Each start gets a new run number. Stop records the run it stopped, and a root
                // monitor whose run is at or below that ends on its own.
                run = ++m_rootRun;
            }
            // failed names the step in progress, so the catch logs which thread std::thread could
            // not create.
            failed = "Failed to start RootMonitorThread.\n";
            SetRootThreadState(m_rootMonitorState, kRootThreadStarting);
            StartRootThread(m_rootMonitorThread, [this, run] { RootMonitorServer(run); });
            failed = "Failed to start CfgServerThread.\n";
            SetRootThreadState(m_cfgServerState, kRootThreadStarting);
            StartRootThread(m_cfgServerThread, [this] { CfgServer(); });
            failed = nullptr;
        } catch (const std::system_error&) {
            // A root thread that did start is ended by the Stop that follows a failed start.
            m_errorLog.WriteLog(kLogError, "%s", failed);
            m_state = kServerStop;
            m_errorLog.WriteLog(kLogInformational, "Server has terminated...\n");
            return 0;
        }
    }

    int result = StartDevices();
    // Waits at most kStartReadyWait for the root threads and controller workers before reporting
    // the state.
    WaitForThreadsToServe();
    if (result) {
        m_state = kServerRunning;
        m_errorLog.WriteLog(kLogInformational, "Server is running...\n");
    } else {
        m_state = kServerStop;
        m_errorLog.WriteLog(kLogInformational, "Server has terminated...\n");
    }
    return result;
}

// The state is written under m_rootStateLock, so WaitForThreadsToServe cannot miss a change
// between checking its predicate and starting its wait.
void CBaseHttpProxyServer::SetRootThreadState(std::atomic<int>& state, int value) {
    {
        std::lock_guard<std::mutex> guard(m_rootStateLock);
        state = value;
    }
    m_rootStateChanged.notify_all();
}

void CBaseHttpProxyServer::WaitForThreadsToServe() {
    auto deadline = std::chrono::steady_clock::now() + kStartReadyWait;
    {
        std::unique_lock<std::mutex> lock(m_rootStateLock);
        // Returns at the deadline too; a root thread that already ended counts as no longer
        // starting.
        m_rootStateChanged.wait_until(lock, deadline, [this] {
            return m_rootMonitorState != kRootThreadStarting && m_cfgServerState != kRootThreadStarting;
        });
    }
    for (const ControllerPtr& controller : GetControllers()) {
        // Past the deadline this only looks: a worker not ready yet is not waited for.
        (void)controller->WaitForWorkersReady(deadline);
    }
}

// The thread shares a RootThreadEnd with the slot. When its routine returns, it marks ended under
// the record's lock and, if Stop abandoned it, closes the socket Stop handed over. The shared_ptr
// keeps the record alive however long the thread outlasts the slot.
void CBaseHttpProxyServer::StartRootThread(RootThread& slot, std::function<void()> routine) {
    auto end = std::make_shared<RootThreadEnd>();
    slot.thread = std::thread([end, routine = std::move(routine)] {
        routine();
        std::lock_guard<std::mutex> guard(end->lock);
        end->ended = true;
        if (end->abandoned) {
            platform::ShutdownAndClose(end->socket);
        }
        end->changed.notify_all();
    });
    slot.end = std::move(end);
}

// Always returns 1. Sockets are shut down first to wake blocked calls. The threads are then joined
// or abandoned, and the controllers, the mail runner and the held-back refusal reports follow.
int CBaseHttpProxyServer::Stop() {
    std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleLock);
    m_state = kServerStopPending;
    m_errorLog.WriteLog(kLogInformational, "Server is stopping...\n");

    // Shutting the sockets down wakes the root threads; they are closed once the
    // threads have let go of them, so no descriptor is reused under a blocked call.
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        platform::ShutdownBoth(m_rootMonitorSocket);
        // Set under the same lock the root monitor uses to check its run before publishing its
        // socket and on each empty read.
        m_rootStoppedRun = m_rootRun;
    }
    platform::ShutdownBoth(m_cfgSocket);

    // Both root threads get one wait of at most m_rootThreadWait together. A thread still
    // running then (stuck in a log write, say) is not waited for: the stop goes on, the
    // thread closes its own socket when it ends, and it is kept in m_lateRootThreads for
    // the destructor to join, so it never outlives this object. A later start makes new
    // sockets and threads, and a late root monitor never resumes, as its run is stopped.
    auto deadline = std::chrono::steady_clock::now() + m_rootThreadWait;
    bool late = false;
    // A slot without a thread only closes its socket. A thread that ends by the deadline is joined
    // and its socket is closed here. Otherwise the socket passes to the thread's end record and
    // the thread moves to m_lateRootThreads. The slot is reset in every case, ready for the next
    // start.
    auto finish = [&](RootThread& root, platform::SocketHandle& socket) {
        if (!root.thread.joinable()) {
            platform::ShutdownAndClose(socket);
            return;
        }
        std::unique_lock<std::mutex> lock(root.end->lock);
        if (root.end->changed.wait_until(lock, deadline, [&] { return root.end->ended; })) {
            lock.unlock();
            root.thread.join();
            platform::ShutdownAndClose(socket);
        } else {
            // Setting abandoned and the socket under the record's lock, while ended is still
            // false, leaves the close to the thread alone.
            root.end->abandoned = true;
            root.end->socket = socket;
            socket = platform::kInvalidSocket;
            lock.unlock();
            m_lateRootThreads.push_back(std::move(root));
            late = true;
        }
        root = RootThread();
    };
    platform::SocketHandle rootMonitorSocket;
    {
        // A root monitor still starting sees its run stopped and closes its own socket.
        std::lock_guard<std::mutex> guard(m_pathLock);
        rootMonitorSocket = m_rootMonitorSocket;
        m_rootMonitorSocket = platform::kInvalidSocket;
    }
    // Both calls share one deadline, so the second thread gets only what the first left of it.
    finish(m_rootMonitorThread, rootMonitorSocket);
    finish(m_cfgServerThread, m_cfgSocket);
    if (late) {
        m_errorLog.WriteLog(kLogError, "Server: WaitForMultipleObjects Timeout.\n");
    }

    StopDevices();
    // After the controllers: their events may still have held repeats for it.
    m_alertMail->Stop();
    // Refusals held back during the run get their line before the state reads stopped.
    m_clientAdmission.ReportHeldBack();
    m_state = kServerStop;
    m_errorLog.WriteLog(kLogInformational, "Server has stopped\n");
    return 1;
}

// The recursive lifecycle lock is held across both, so no other lifecycle call runs in between;
// Stop always returns 1, so Start always follows.
int CBaseHttpProxyServer::Restart() {
    std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleLock);
    if (!Stop()) {
        return 0;
    }
    return Start();
}

// Works on a copy of the set, so m_setLock is not held while logging.
int CBaseHttpProxyServer::SuspendControllers() {
    for (const ControllerPtr& controller : GetControllers()) {
        controller->suspendFlag = 1;
        m_errorLog.WriteLog(kLogInformational, "Supending controller[%d]\n", controller->index);
    }
    return 1;
}

int CBaseHttpProxyServer::ResumeControllers() {
    for (const ControllerPtr& controller : GetControllers()) {
        controller->suspendFlag = 0;
        m_errorLog.WriteLog(kLogInformational, "Resuming controller[%d]\n", controller->index);
    }
    return 1;
}

// When none of the three scans is on, PCI is turned on and all three flags are written back. A PCI
// scan first sleeps for WaitingForCard seconds when that value is positive. It then counts
// miniport and NVMe controllers together. Returns the sum of the scans' counts.
int CBaseHttpProxyServer::ScanControllers(CControllerSet& set) {
    bool pci = FlagOn(settings::kScanPci);
    bool serial = FlagOn(settings::kScanRs232);
    bool inband = FlagOn(settings::kScanInband);
    bool present;
    long waitSeconds = DecimalValue(ReadSetting(settings::kWaitingForCard, present));
    if (!pci && !serial && !inband) {
        CConfigFile::Instance().SetValue(settings::kScanPci, "YES");
        CConfigFile::Instance().SetValue(settings::kScanRs232, "NO");
        CConfigFile::Instance().SetValue(settings::kScanInband, "NO");
        pci = true;
    }
    int total = 0;
    if (pci) {
        CDebugX::Instance().Trace(kTraceInfo, "Scanning PCI device\n");
        if (waitSeconds > 0) {
            // WaitingForCard=5, for example, sleeps 5000 ms before the scan.
            platform::SleepMilliseconds(static_cast<unsigned>(waitSeconds) * 1000u);
        }
        int count = set.ScanPciMiniport() + set.ScanNvme();
        CDebugX::Instance().Trace(kTraceToEventLog | kTraceWarning, "[%d] PCI device found (sg)\n", count);
        total += count;
    }
    if (serial) {
        CDebugX::Instance().Trace(kTraceInfo, "Scanning RS-232 device\n");
        int count = set.ScanSerial();
        CDebugX::Instance().Trace(kTraceToEventLog | kTraceWarning, "[%d] RS-232 device found\n", count);
        total += count;
    }
    if (inband) {
        CDebugX::Instance().Trace(kTraceInfo, "Scanning Inband device\n");
        int count = set.ScanScsi();
        CDebugX::Instance().Trace(kTraceToEventLog | kTraceWarning, "[%d] Inband device found\n", count);
        total += count;
    }
    return total;
}

// Scans into m_scanList and keeps only the first of each controller reached over several paths.
// The survivors go into m_controllers under m_setLock and are then numbered and given ports.
// Controllers whose system info cannot be read are dropped. Always returns 1, even when a
// controller's threads fail to start.
int CBaseHttpProxyServer::StartDevices() {
    std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleLock);
    m_scanList.Clear();
    m_errorLog.WriteLog(kLogInformational, "Starting devices...\n");
    ScanControllers(m_scanList);

    // The same controller reached over two paths reports the same name, serial number
    // and MAC address; only its first discovery is kept.
    std::vector<std::pair<ControllerPtr, std::array<uint8_t, kSystemInfoSize>>> running;
    for (const ControllerPtr& controller : m_scanList.All()) {
        std::array<uint8_t, kSystemInfoSize> info{};
        if (controller->GetSystemInfo(info.data()) != 0) {
            continue;
        }
        zym::SystemInfoView system(info.data());
        bool duplicate = false;
        for (const auto& [other, otherInfo] : running) {
            zym::SystemInfoView otherSystem(otherInfo.data());
            if (std::memcmp(system.ModelNameField(), otherSystem.ModelNameField(),
                            zym::kSysInfoModelNameSize) == 0 &&
                std::memcmp(system.SerialField(), otherSystem.SerialField(), zym::kSysInfoSerialSize) == 0 &&
                std::memcmp(system.Mac(), otherSystem.Mac(), zym::kSysInfoMacSize) == 0) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) {
            continue;
        }
        running.emplace_back(controller, info);
        const uint8_t* mac = system.Mac();
        m_errorLog.WriteLog(
            kLogInformational,
            "Add Controller: ModelName = %.8s, Serial = %.16s, MacAddress = %x-%x-%x-%x-%x-%x\n",
            reinterpret_cast<const char*>(system.ModelNameField()),
            reinterpret_cast<const char*>(system.SerialField()), mac[0], mac[1], mac[2], mac[3], mac[4],
            mac[5]);
    }
    // The scan list is emptied; the kept controllers live on in running and then in m_controllers.
    m_scanList.Clear();
    {
        std::lock_guard<std::mutex> guard(m_setLock);
        for (const auto& entry : running) {
            m_controllers.Append(entry.first);
        }
    }
    m_errorLog.WriteLog(kLogInformational, "[%d] Controller(s) found.\n",
                        static_cast<int>(GetControllerCount()));

    std::vector<ControllerPtr> controllers = GetControllers();
    for (size_t n = 0; n < controllers.size(); ++n) {
        CBaseControllerInfo& controller = *controllers[n];
        controller.index = static_cast<int>(n);
        // Ports follow the order in m_controllers: with root HTTP port 8080, controller 0 gets
        // 8081 and controller 2 gets 8083. SNMP ports start at the base itself (base plus n) and
        // are set only when the base is non-zero.
        controller.httpProxyPort = static_cast<uint16_t>(m_rootHttpPort + n + 1);
        controller.monitorPort = static_cast<uint16_t>(m_monitorBasePort + n + 1);
        if (m_snmpBasePort != 0) {
            controller.snmpPort = static_cast<uint16_t>(m_snmpBasePort + n);
        }
        controller.server = this;
        if (controller.StartThreads()) {
            LocalAddressList addresses;
            GetLocalAddressList(&addresses);
            // With only the two fixed entries the loopback address is used; otherwise the first
            // adapter address is.
            const std::string& host =
                addresses.entries.size() == 2 ? addresses.entries[1] : addresses.entries[2];
            uint32_t hostAddress = 0;
            // An entry of the local address list: dotted text that always parses.
            (void)platform::ParseIPv4(host, hostAddress);
            // A controller that does not take it keeps the address it has; it runs either way.
            (void)controller.SetHostAddress(hostAddress);
            controller.state = kControllerRunning;
        } else {
            m_errorLog.WriteLog(kLogError, "Controller[%d] failed to run.\n", controller.index);
        }
    }
    return 1;
}

// Stops each controller's threads and keeps those whose workers still run in m_lateControllers for
// WaitForStragglers to wait on. It then empties the set.
int CBaseHttpProxyServer::StopDevices() {
    std::lock_guard<std::recursive_mutex> lifecycle(m_lifecycleLock);
    for (const ControllerPtr& controller : GetControllers()) {
        controller->StopThreads();
        if (controller->WorkersRunning()) {
            m_lateControllers.push_back(controller);
        }
    }
    std::lock_guard<std::mutex> guard(m_setLock);
    m_controllers.Clear();
    return 1;
}
