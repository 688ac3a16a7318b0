// One controller as the server runs it: the library object plus its place in the set,
// its ports, its sockets and its worker threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "CZymlib.h"
#include "ControllerMonitor.h"
#include "Sockets.h"

class CBaseHttpProxyServer;
struct CAcceptedRequest;
struct ClassifiedEvent;

constexpr int kControllerRunning = 1;
constexpr int kControllerStop = 2;
constexpr int kControllerStopPending = 4;

constexpr size_t kSystemInfoSize = zym::kSysInfoSize;

// The worker threads of a controller, in the order their end events are kept.
enum ControllerWorker {
    kWorkerEvent = 0,
    kWorkerHttp = 1,
    kWorkerMonitor = 2,
    kWorkerSnmp = 3,
    kWorkerCount = 4
};

class CBaseControllerInfo : public CBaseController, public std::enable_shared_from_this<CBaseControllerInfo> {
public:
    CBaseControllerInfo();
    ~CBaseControllerInfo() override;

    // The configuration readers log in with the built-in access code and ask once more
    // when the controller wants a password.
    int GetSystemConfig(uint8_t* record) override;
    int GetSnmpConfig(uint8_t* record) override;

    // Restarts the no-event timer; returns 0.
    virtual int RestartNoEventTimer();
    // Starts the workers that exist; false when any could not be started (the others are
    // stopped again).
    virtual bool StartThreads();
    // Closes the workers' sockets, clears the run flag and waits up to 30 s for them.
    virtual void StopThreads();
    // True while a worker (or a proxy request it serves) still runs, e.g. after a stop
    // that gave up waiting for one stuck in a slow controller call.
    bool WorkersRunning();
    // Waits, without a time limit, until no worker runs. Every worker's own waits are
    // bounded once its socket is shut down, so this ends.
    void WaitForWorkersToEnd();
    // Waits until every started worker serves (its port bound, the event poller's start
    // mark taken) or has ended; false when `deadline` came first.
    bool WaitForWorkersReady(std::chrono::steady_clock::time_point deadline);

    // Worker routines.
    void EventServer();
    void MonitorServer();
    void HttpServer();
    void SnmpServer();

    // One poll of the event log: every new event, oldest first, is reported. Returns the
    // result of the last controller operation.
    virtual int PollControllerEvents();

    // Binds the HTTP proxy port (retrying while it is busy); false when it cannot.
    bool CreateHTTPSocket();
    // Serves one accepted proxy connection on a thread of its own.
    // Answers one complete proxied request on a gate worker.
    void HttpClient(CAcceptedRequest& connection);

    CBaseHttpProxyServer* server = nullptr;
    std::atomic<int> state{kControllerStop};
    int index = 0;
    uint16_t httpProxyPort = 1000;
    uint16_t monitorPort = 7890;
    uint16_t snmpPort = 0;
    std::atomic<int> runFlag{1};
    std::atomic<int> suspendFlag{0};
    std::atomic<uint32_t> noEventTimerStart{0};
    // What the metrics and the JSON API show of this controller.
    CControllerMonitor monitor;

protected:
    // Hands one event line to every target: event log file, system log, tray manager,
    // mail and traps, support report, device rescan; restarts the no-event timer.
    void ReportEvent(const ClassifiedEvent& event, const std::string& timeText, int position);

    // Starts one worker on a thread that keeps this object alive while it runs.
    bool StartWorker(ControllerWorker worker, void (CBaseControllerInfo::*routine)());
    void WorkerEnded(ControllerWorker worker);
    // Called by a worker once it serves; WaitForWorkersReady waits for it.
    void WorkerReady(ControllerWorker worker);
    // The event poller's pause between its checks; a stop ends it at once.
    void PauseUnlessStopped(std::chrono::milliseconds pause);
    bool AnyWorkerRunning() const;  // m_workerLock held
    // Registers a worker's socket so StopThreads can close it; false when stopping already.
    bool AdoptSocket(platform::SocketHandle& slot, platform::SocketHandle socket);
    void LogLine(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Runs one UDP worker: creates its socket, binds it to the port and hands every
    // datagram to the handler until StopThreads shuts the socket down. worker is marked
    // ready once its port is bound (one whose bind failed ends); role names the worker
    // in its log lines; a datagram larger than bufferSize is dropped.
    using DatagramHandler = std::function<void(platform::SocketHandle socket, const uint8_t* data,
                                               size_t length, const platform::DatagramPeer& peer)>;
    void ServeDatagrams(ControllerWorker worker, const char* role, platform::SocketHandle& slot,
                        uint16_t port, size_t bufferSize, const DatagramHandler& handler);

    std::mutex m_workerLock;
    // Signals a worker ending or becoming ready, and the stop flag (m_stopping) being set.
    std::condition_variable m_workerChanged;
    bool m_running[kWorkerCount] = {};
    bool m_ready[kWorkerCount] = {};
    bool m_stopping = false;
    platform::SocketHandle m_httpSocket = platform::kInvalidSocket;
    platform::SocketHandle m_monitorSocket = platform::kInvalidSocket;
    platform::SocketHandle m_snmpSocket = platform::kInvalidSocket;
};

using ControllerPtr = std::shared_ptr<CBaseControllerInfo>;

// What the firmware's answer to a tunnelled browser request is worth: 0 when it is an
// HTTP response (it starts with "HTTP/") and can go to the browser as it is; otherwise
// the result to report instead: the status character of a one-byte status reply, 2 (a
// reply that is not what was asked for) for anything else.
int TunnelAnswerResult(const uint8_t* answer, int length);
