/*
 * Runs one controller's worker threads and its calls that need a login. Four workers (monitor,
 * HTTP, event and SNMP) run as detached threads, each holding a shared_ptr to the object.
 * m_running and m_ready, guarded by m_workerLock, record each worker's state, and m_workerChanged
 * is notified on every change. StartThreads creates the HTTP socket and then starts the workers;
 * StopThreads marks the object stopping, shuts the sockets down to wake the workers and waits a
 * bounded time. The config reads log in with the built-in access code once when the controller
 * asks for a password, and retry.
 */
#include "CBaseControllerInfo.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "CBaseHttpProxyServer.h"
#include "CDebugX.h"
#include "Clock.h"

namespace {
// How long StopThreads waits for every worker to report its end before giving up and logging.
constexpr auto kStopWait = std::chrono::seconds(30);
}

CBaseControllerInfo::CBaseControllerInfo() {
    // The no-event timer starts counting from construction, before any worker runs.
    noEventTimerStart = platform::GetTickCount32();
}

CBaseControllerInfo::~CBaseControllerInfo() {
    // Worker threads hold a reference, so by now none is left; only sockets remain.
    platform::ShutdownAndClose(m_httpSocket);
    platform::ShutdownAndClose(m_monitorSocket);
    platform::ShutdownAndClose(m_snmpSocket);
}

// At most one login and one retry. A failed login returns the login's result, and a retry that
// again needs a password returns that result as it stands.
int CBaseControllerInfo::GetSystemConfig(uint8_t* record) {
    int result = CZymlib::GetSystemConfig(record);
    if (result != zymresult::kPasswordRequired) {
        return result;
    }
    int login = Login(zym::kBuiltInAccessCode);
    return login == zymresult::kOk ? CZymlib::GetSystemConfig(record) : login;
}

int CBaseControllerInfo::GetSnmpConfig(uint8_t* record) {
    int result = CZymlib::GetSnmpConfig(record);
    if (result != zymresult::kPasswordRequired) {
        return result;
    }
    int login = Login(zym::kBuiltInAccessCode);
    return login == zymresult::kOk ? CZymlib::GetSnmpConfig(record) : login;
}

int CBaseControllerInfo::RestartNoEventTimer() {
    noEventTimerStart = platform::GetTickCount32();
    return 0;
}

// Drops the line when no server is attached. Lines past 2048 bytes are truncated, and passing "%s"
// keeps a percent sign in the formatted text from being read as a format again.
void CBaseControllerInfo::LogLine(int level, const char* format, ...) {
    if (server == nullptr) {
        return;
    }
    char line[2048];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    server->ErrorLog().WriteLog(level, "%s", line);
}

// Once stopping, the slot is left untouched and false is returned, so StopThreads' shutdown pass
// is not handed a socket after it began.
bool CBaseControllerInfo::AdoptSocket(platform::SocketHandle& slot, platform::SocketHandle socket) {
    std::lock_guard<std::mutex> guard(m_workerLock);
    if (m_stopping) {
        return false;
    }
    slot = socket;
    return true;
}

// The flags are set before the thread exists, so WaitForWorkersReady already counts this worker.
// The thread's copy of self keeps the object alive until the routine returns and WorkerEnded has
// run. If std::thread throws, running is cleared so waits don't hang on a thread that never began.
bool CBaseControllerInfo::StartWorker(ControllerWorker worker, void (CBaseControllerInfo::*routine)()) {
    std::shared_ptr<CBaseControllerInfo> self = shared_from_this();
    {
        std::lock_guard<std::mutex> guard(m_workerLock);
        m_running[worker] = true;
        m_ready[worker] = false;
    }
    try {
        std::thread([self, worker, routine] {
            ((*self).*routine)();
            self->WorkerEnded(worker);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> guard(m_workerLock);
        m_running[worker] = false;
        return false;
    }
}

void CBaseControllerInfo::WorkerEnded(ControllerWorker worker) {
    std::lock_guard<std::mutex> guard(m_workerLock);
    m_running[worker] = false;
    m_workerChanged.notify_all();
}

void CBaseControllerInfo::WorkerReady(ControllerWorker worker) {
    std::lock_guard<std::mutex> guard(m_workerLock);
    m_ready[worker] = true;
    m_workerChanged.notify_all();
}

// True once every running worker has reported ready; workers not running, including ones that
// already ended, are ignored. False when the deadline passes first.
bool CBaseControllerInfo::WaitForWorkersReady(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> guard(m_workerLock);
    return m_workerChanged.wait_until(guard, deadline, [this] {
        for (int worker = 0; worker < kWorkerCount; ++worker) {
            if (m_running[worker] && !m_ready[worker]) {
                return false;
            }
        }
        return true;
    });
}

// Returns early when StopThreads sets m_stopping and notifies, or when runFlag is no longer 1, so
// a pause never holds up a stop for its full length.
void CBaseControllerInfo::PauseUnlessStopped(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> guard(m_workerLock);
    m_workerChanged.wait_for(guard, pause, [this] { return m_stopping || runFlag != 1; });
}

// Clearing m_stopping first lets AdoptSocket store sockets again after an earlier stop. A failed
// start is still tried for the remaining workers, then StopThreads ends those that began and the
// result is false.
bool CBaseControllerInfo::StartThreads() {
    if (state == kControllerRunning) {
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(m_workerLock);
        m_stopping = false;
    }
    runFlag = 1;
    if (!CreateHTTPSocket()) {
        return false;
    }
    struct Worker {
        ControllerWorker slot;
        void (CBaseControllerInfo::*routine)();
        const char* failure;
    };
    const Worker workers[] = {
        {kWorkerMonitor, &CBaseControllerInfo::MonitorServer,
         "Controller[%d]: Failed to create MonitorServerThread thread.\n"},
        {kWorkerHttp, &CBaseControllerInfo::HttpServer,
         "Controller[%d]: Failed to create HttpServerThread thread.\n"},
        {kWorkerEvent, &CBaseControllerInfo::EventServer,
         "Controller[%d]: Failed to create EventServerThread thread.\n"},
        {kWorkerSnmp, &CBaseControllerInfo::SnmpServer,
         "Controller[%d]: Failed to create SnmpServerThread thread.\n"},
    };
    bool started = true;
    for (const Worker& worker : workers) {
        if (!StartWorker(worker.slot, worker.routine)) {
            LogLine(kLogError, worker.failure, index);
            started = false;
        }
    }
    if (!started) {
        StopThreads();
    }
    return started;
}

void CBaseControllerInfo::StopThreads() {
    {
        std::lock_guard<std::mutex> guard(m_workerLock);
        // Already fully stopped with no HTTP socket: a repeated stop returns at once.
        if (state == kControllerStop && !AnyWorkerRunning() && m_httpSocket == platform::kInvalidSocket) {
            return;
        }
    }
    state = kControllerStopPending;
    runFlag = 0;
    std::unique_lock<std::mutex> guard(m_workerLock);
    m_stopping = true;
    // Shutting a socket down wakes its worker; the descriptor is closed when the object goes.
    for (platform::SocketHandle socket : {m_httpSocket, m_monitorSocket, m_snmpSocket}) {
        platform::ShutdownBoth(socket);
    }
    // The event poller waits on the same signal between its polls.
    m_workerChanged.notify_all();
    // The predicate is checked under the lock, so a WorkerEnded that ran before the wait is not
    // missed. After 30 seconds the state still becomes stopped, with the timeout logged.
    bool ended = m_workerChanged.wait_for(guard, kStopWait, [this] { return !AnyWorkerRunning(); });
    guard.unlock();
    if (!ended) {
        LogLine(kLogError, "Controller[%d]: WaitForMultipleObjects Timeout.\n", index);
    }
    state = kControllerStop;
}

bool CBaseControllerInfo::AnyWorkerRunning() const {
    for (bool running : m_running) {
        if (running) {
            return true;
        }
    }
    return false;
}

bool CBaseControllerInfo::WorkersRunning() {
    std::lock_guard<std::mutex> guard(m_workerLock);
    return AnyWorkerRunning();
}

// No deadline, unlike StopThreads: this waits as long as any worker runs.
void CBaseControllerInfo::WaitForWorkersToEnd() {
    std::unique_lock<std::mutex> guard(m_workerLock);
    m_workerChanged.wait(guard, [this] { return !AnyWorkerRunning(); });
}

// An answer starting "HTTP/" is kOk; a one-byte answer is that byte taken as a result code, so a
// byte of value 5 returns 5; anything else, including null, is kBadReply.
int TunnelAnswerResult(const uint8_t* answer, int length) {
    constexpr char kHttpPrefix[] = "HTTP/";
    constexpr int kPrefixLength = sizeof(kHttpPrefix) - 1;
    if (answer != nullptr && length >= kPrefixLength &&
        std::memcmp(answer, kHttpPrefix, kPrefixLength) == 0) {
        return zymresult::kOk;
    }
    if (answer != nullptr && length == 1) {
        return answer[0];
    }
    return zymresult::kBadReply;
}
