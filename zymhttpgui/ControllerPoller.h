// Discovery and status polling of the service's controllers, off the interface thread.
//
// Every monitor exchange may wait up to its timeout for an answer; a service that is down
// would otherwise hold the window for seconds on every timer tick. Rounds run one at a
// time on a thread of their own and hand a copy of what they found to a result handler.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "MonitorClient.h"

namespace gui {

struct PollSettings {
    std::string serviceConfigPath;  // BindingIp decides the host the monitors are asked on
    std::string serviceExecutable;  // no service process: no controllers
    std::string procRoot = "/proc";
    uint16_t rootMonitorPort = kRootMonitorPort;
    int exchangeTimeoutMs = 2000;
    int firstWaitMs = 1000;  // before the first try of a wait round
    int retryWaitMs = 500;   // between its tries
};

struct PollResult {
    int waitTries = 0;  // > 0: the result of a wait round asked for with that many tries
    int count = 0;      // controllers the service summary announced
    bool serviceRunning = false;
    std::string host;
    ServiceSummary summary;
};

// Asks the root monitor on host for the summary, then every controller it announces for
// its kind. Returns the announced count (0 when the summary was not answered). Every
// announced controller gets an entry, in monitor port order, so rows and ports stay
// matched: one that did not answer is marked stopped and keeps the kind it had in
// previous (unknown when it never answered). stop is checked between exchanges.
int DiscoverControllerSet(const std::string& host, uint16_t rootPort, int timeoutMs,
                          const ServiceSummary& previous, ServiceSummary& summary,
                          const std::atomic<bool>& stop);

// Asks every entry's monitor whether the controller is alive.
void PollControllerSet(const std::string& host, int timeoutMs, ServiceSummary& summary,
                       const std::atomic<bool>& stop);

class CControllerPoller {
public:
    using ResultHandler = std::function<void(PollResult)>;

    // The handler runs on the poller's thread.
    CControllerPoller(PollSettings settings, ResultHandler handler);
    ~CControllerPoller();
    CControllerPoller(const CControllerPoller&) = delete;
    CControllerPoller& operator=(const CControllerPoller&) = delete;

    // Status round: discovery, then the alive poll of every controller. A request made
    // while one is still waiting is merged with it.
    void RequestStatus();

    // Wait round: discovery up to tries times until the service announces controllers.
    void RequestWait(int tries);

    // Ends the thread; a round in progress stops at its next exchange.
    void Stop();

private:
    void Run();
    PollResult StatusRound();
    PollResult WaitRound(int tries);
    int Refresh(PollResult& result);
    // Sleeps; false when stopping.
    bool Pause(int milliseconds);

    PollSettings m_settings;
    ResultHandler m_handler;
    ServiceSummary m_last;  // only the poller's thread touches it

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};
    bool m_statusPending = false;
    std::deque<int> m_waits;
    std::thread m_thread;
};

}  // namespace gui
