/*
 * Runs controller discovery and status polling on a worker thread. Requests from the interface
 * thread do one of two things under m_lock: set a pending status flag, or push a wait round onto a
 * deque. Either way they then wake the thread. Run takes one request at a time, wait rounds first.
 * It carries each one out with blocking monitor exchanges and hands the result to the handler on
 * the worker thread. m_last keeps the previous discovery, so a controller that stops answering
 * keeps its kind. m_stop is checked between exchanges and pauses, so Stop can join promptly.
 */
#include "ControllerPoller.h"

#include <vector>

#include "ByteOrder.h"
#include "ManagerRows.h"
#include "MonitorClient.h"
#include "ProcessList.h"
#include "ZymFrame.h"

namespace gui {

int DiscoverControllerSet(const std::string& host, uint16_t rootPort, int timeoutMs,
                          const ServiceSummary& previous, ServiceSummary& summary,
                          const std::atomic<bool>& stop) {
    // Reset first, so an unanswered summary leaves an empty summary and count 0.
    summary = ServiceSummary();
    const std::vector<uint8_t> request = BuildFrame({kMonitorServiceSummary});
    std::vector<uint8_t> answer(15, 0);
    if (MonitorExchange(host, rootPort, request.data(), request.size(), answer, timeoutMs) == 0) {
        return 0;
    }
    const int count = answer[kFrameCode + kSummaryCount];
    summary.firstProxyPort = ReadLe16(answer.data() + kFrameCode + kSummaryProxyPort);
    summary.firstMonitorPort = ReadLe16(answer.data() + kFrameCode + kSummaryMonitorPort);
    // The configuration port sits one below the first proxy port: 8081 gives 8080.
    summary.configurationPort = static_cast<uint16_t>(summary.firstProxyPort - 1);

    const std::vector<uint8_t> kindRequest = BuildFrame({kMonitorControllerKind});
    // Ports follow from the index: with first monitor port 9000, controller 1 uses 9001.
    for (int i = 0; i < count && !stop; ++i) {
        MonitoredController controller;
        controller.proxyPort = static_cast<uint16_t>(summary.firstProxyPort + i);
        controller.monitorPort = static_cast<uint16_t>(summary.firstMonitorPort + i);
        std::vector<uint8_t> kindAnswer(7, 0);
        if (MonitorExchange(host, controller.monitorPort, kindRequest.data(), kindRequest.size(), kindAnswer,
                            timeoutMs) > 0) {
            // The kind is read from byte 5 of the answer.
            controller.kind = kindAnswer[5];
            controller.running = true;
        } else {
            controller.kind = kUnknownKind;
            // Falls back to the kind from the previous discovery with the same monitor port.
            for (const MonitoredController& known : previous.controllers) {
                if (known.monitorPort == controller.monitorPort) {
                    controller.kind = known.kind;
                }
            }
            controller.running = false;
        }
        summary.controllers.push_back(controller);
    }
    // The announced count comes back even when stop cut the loop short, so summary may hold fewer
    // entries.
    return count;
}

void PollControllerSet(const std::string& host, int timeoutMs, ServiceSummary& summary,
                       const std::atomic<bool>& stop) {
    const std::vector<uint8_t> request = BuildFrame({kMonitorControllerAlive});
    for (MonitoredController& controller : summary.controllers) {
        if (stop) {
            return;
        }
        std::vector<uint8_t> answer;
        // Only a positive return counts as alive.
        controller.running = MonitorExchange(host, controller.monitorPort, request.data(), request.size(),
                                             answer, timeoutMs) > 0;
    }
}

CControllerPoller::CControllerPoller(PollSettings settings, ResultHandler handler)
    : m_settings(std::move(settings)), m_handler(std::move(handler)) {
    // Started in the body, after every member the thread uses is constructed.
    m_thread = std::thread(&CControllerPoller::Run, this);
}

CControllerPoller::~CControllerPoller() {
    // Stop may already have run; the joinable check makes a second call only set the flag.
    Stop();
}

void CControllerPoller::RequestStatus() {
    std::lock_guard<std::mutex> guard(m_lock);
    // A flag, not a queue: several status requests before the thread wakes collapse into one
    // round.
    m_statusPending = true;
    m_wake.notify_all();
}

void CControllerPoller::RequestWait(int tries) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Wait rounds queue one by one, each with its own tries.
    m_waits.push_back(tries);
    m_wake.notify_all();
}

void CControllerPoller::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set under the lock so Run cannot miss the wake between checking its predicate and
        // waiting.
        m_stop = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CControllerPoller::Pause(int milliseconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    // wait_for returns true when m_stop became true, so Pause returns false then; a timeout gives
    // true.
    return !m_wake.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return m_stop.load(); });
}

void CControllerPoller::Run() {
    for (;;) {
        int tries = 0;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] { return m_stop || m_statusPending || !m_waits.empty(); });
            if (m_stop) {
                return;
            }
            // Wait rounds go first; a pending status flag stays set for a later pass.
            if (!m_waits.empty()) {
                tries = m_waits.front();
                m_waits.pop_front();
            } else {
                m_statusPending = false;
            }
        }
        // A wait request with tries of 0 or less runs as a status round.
        PollResult result = tries > 0 ? WaitRound(tries) : StatusRound();
        // A round that finishes after stopping began is dropped here.
        if (m_stop) {
            return;
        }
        m_last = result.summary;
        m_handler(std::move(result));
    }
}

int CControllerPoller::Refresh(PollResult& result) {
    result.summary = ServiceSummary();
    result.count = 0;
    // No service process: an empty summary and count 0, without asking the network.
    if (!IsProcessRunning(m_settings.serviceExecutable, m_settings.procRoot)) {
        return 0;
    }
    result.host = MonitorHostFromConfig(m_settings.serviceConfigPath);
    result.count = DiscoverControllerSet(result.host, m_settings.rootMonitorPort,
                                         m_settings.exchangeTimeoutMs, m_last, result.summary, m_stop);
    return result.count;
}

PollResult CControllerPoller::StatusRound() {
    PollResult result;
    Refresh(result);
    // Every discovered controller is asked again, and its alive answer overwrites the running flag
    // discovery set.
    PollControllerSet(result.host, m_settings.exchangeTimeoutMs, result.summary, m_stop);
    result.serviceRunning = IsProcessRunning(m_settings.serviceExecutable, m_settings.procRoot);
    return result;
}

PollResult CControllerPoller::WaitRound(int tries) {
    PollResult result;
    result.waitTries = tries;
    // A stop during the first wait returns with no discovery and serviceRunning false.
    if (!Pause(m_settings.firstWaitMs)) {
        return result;
    }
    for (int i = 0; i < tries; ++i) {
        // Stops at the first try that finds controllers. With tries 5 and nothing found, it waits
        // 1000 ms, then runs five discoveries with 500 ms after each.
        if (Refresh(result) != 0 || !Pause(m_settings.retryWaitMs)) {
            break;
        }
    }
    result.serviceRunning = IsProcessRunning(m_settings.serviceExecutable, m_settings.procRoot);
    return result;
}

}  // namespace gui
