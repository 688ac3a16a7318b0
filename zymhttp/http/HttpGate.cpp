#include "HttpGate.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "CLog.h"
#include "Clock.h"
#include "HttpRequest.h"
#include "Poller.h"
#include "TlsStream.h"

using Clock = std::chrono::steady_clock;

CAcceptedRequest::CAcceptedRequest(std::unique_ptr<platform::ByteStream> stream, uint32_t peerAddress,
                                   uint16_t peerPort)
    : stream(std::move(stream)),
      socket(this->stream->Socket()),
      peerAddress(peerAddress),
      peerPort(peerPort) {}

bool RequestCanNeverComplete(const char* data, size_t length) {
    std::string_view text(data, length);
    // Only GET and POST requests ever pass the complete test.
    size_t known = std::min<size_t>(text.size(), 4);
    if (text.substr(0, known) != std::string_view("GET ").substr(0, known) &&
        text.substr(0, known) != std::string_view("POST").substr(0, known)) {
        return true;
    }
    if (text.find("\r\n\r\n") != std::string_view::npos) {
        return false;  // the head is over; the body decides
    }
    // A client that ends its lines with a bare line feed has ended its head with "\n\n"
    // and waits for the answer; the CR LF CR LF the complete test needs never comes.
    if (text.find("\n\n") != std::string_view::npos) {
        return true;
    }
    // An HTTP/0.9 request is its request line alone: no header block and no blank line.
    size_t lineEnd = text.find('\n');
    if (lineEnd != std::string_view::npos &&
        text.substr(0, lineEnd).find(" HTTP/") == std::string_view::npos) {
        return true;
    }
    return false;
}

// The worker side: complete requests, the threads serving them, and the sockets those
// threads use, so stopping can wake them. Shared by the gate and every worker thread.
class CHttpGateWorkers {
public:
    CHttpGateWorkers(size_t maxBusy, size_t maxQueued, size_t maxQueuedBytes,
                     std::function<void(CAcceptedRequest&)> serve)
        : m_maxBusy(maxBusy),
          m_maxQueued(maxQueued),
          m_maxQueuedBytes(maxQueuedBytes),
          m_serve(std::move(serve)) {}

    // Hands the request to a worker that waits for one, starts a worker for it, or queues it
    // while maxBusy workers serve. False when the request was dropped (queue full, stopping,
    // or no thread could be started).
    static bool Submit(const std::shared_ptr<CHttpGateWorkers>& self,
                       std::unique_ptr<CAcceptedRequest> request) {
        std::unique_lock<std::mutex> guard(self->m_lock);
        if (self->m_stopping) {
            return false;
        }
        if (self->m_waitingWorkers > self->m_queue.size()) {
            self->m_queuedBytes += request->request.size();
            self->m_queue.push_back(std::move(request));
            self->m_work.notify_one();
            return true;
        }
        if (self->m_threads >= self->m_maxBusy) {
            size_t bytes = request->request.size();
            if (self->m_queue.size() >= self->m_maxQueued ||
                self->m_queuedBytes + bytes > self->m_maxQueuedBytes) {
                return false;
            }
            self->m_queuedBytes += bytes;
            self->m_queue.push_back(std::move(request));
            return true;
        }
        ++self->m_threads;
        ++self->m_serving;
        self->m_active.insert(request->socket);
        try {
            CAcceptedRequest* record = request.release();
            std::thread([self, record] { self->Work(std::unique_ptr<CAcceptedRequest>(record)); }).detach();
        } catch (const std::system_error&) {
            --self->m_threads;
            --self->m_serving;
            return false;
        }
        return true;
    }

    void Stop() {
        std::deque<std::unique_ptr<CAcceptedRequest>> dropped;
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        dropped.swap(m_queue);
        m_queuedBytes = 0;
        for (platform::SocketHandle socket : m_active) {
            platform::ShutdownBoth(socket);
        }
        m_work.notify_all();
    }

    bool WaitIdle(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_idle.wait_for(guard, timeout, [this] { return m_threads == 0; });
    }

    void WaitIdle() {
        std::unique_lock<std::mutex> guard(m_lock);
        m_idle.wait(guard, [this] { return m_threads == 0; });
    }

    bool Finished() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_stopping && m_threads == 0;
    }

    size_t Busy() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_serving;
    }

    size_t QueuedBytes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_queuedBytes;
    }

private:
    void Work(std::unique_ptr<CAcceptedRequest> request) {
        for (;;) {
            m_serve(*request);
            std::unique_lock<std::mutex> guard(m_lock);
            m_active.erase(request->socket);
            // Closed under the lock, so the descriptor's number leaves the set before it can
            // be reused by another connection.
            request.reset();
            --m_serving;
            // A worker stays a moment for the next request: under a steady load requests
            // go to waiting threads instead of each starting (and ending) one of its own.
            ++m_waitingWorkers;
            m_work.wait_for(guard, kWorkerLinger, [this] { return !m_queue.empty() || m_stopping; });
            --m_waitingWorkers;
            if (m_queue.empty() || m_stopping) {
                --m_threads;
                // Notified under the lock: a waiter cannot destroy the gate before this returns.
                m_idle.notify_all();
                return;
            }
            request = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedBytes -= request->request.size();
            m_active.insert(request->socket);
            ++m_serving;
        }
    }

    // How long a worker waits for the next request before its thread ends.
    static constexpr std::chrono::seconds kWorkerLinger{2};

    std::mutex m_lock;
    std::condition_variable m_idle;  // the last thread ended
    std::condition_variable m_work;  // a request queued for a waiting worker, or the stop
    size_t m_threads = 0;            // worker threads alive, serving or waiting
    size_t m_serving = 0;            // of them, those serving a request
    size_t m_waitingWorkers = 0;
    bool m_stopping = false;
    const size_t m_maxBusy;
    const size_t m_maxQueued;
    const size_t m_maxQueuedBytes;
    size_t m_queuedBytes = 0;
    std::deque<std::unique_ptr<CAcceptedRequest>> m_queue;
    std::set<platform::SocketHandle> m_active;
    std::function<void(CAcceptedRequest&)> m_serve;
};

namespace {

// A connection still sending its request.
struct Waiting {
    std::unique_ptr<CAcceptedRequest> connection;
    uint32_t interest = platform::kPollReadable;  // what the poller watches the socket for
    Clock::time_point deadline;
    bool headComplete = false;
};

enum class ReadOutcome { kWaitMore, kComplete, kDrop };

// Everything the accept-and-read loop keeps; lives on the Run thread only.
class GateLoop {
public:
    GateLoop(const HttpGateLimits& limits, const HttpGateHooks& hooks,
             std::shared_ptr<CHttpGateWorkers> workers)
        : m_limits(limits), m_hooks(hooks), m_workers(std::move(workers)) {}

    void Run(platform::SocketHandle listener) {
        if (!m_poller.Valid() || !platform::SetNonBlocking(listener, true) ||
            !m_poller.Add(listener, platform::kPollReadable)) {
            Log(kLogError, "HttpGate: cannot watch the listening socket.\n");
            return;
        }
        std::vector<platform::PollResult> ready;
        for (;;) {
            if (m_poller.Wait(NextWakeMs(), ready) < 0) {
                Log(kLogError, "HttpGate: waiting for connections failed.\n");
                break;
            }
            bool listenerEnded = false;
            for (const platform::PollResult& event : ready) {
                if (event.socket == listener) {
                    listenerEnded = !AcceptAll(listener);
                } else {
                    Service(event.socket);
                }
            }
            if (listenerEnded) {
                break;
            }
            ExpireDeadlines();
            ReportEvictions(false);
        }
        ReportEvictions(true);
        while (!m_order.empty()) {
            Drop(m_order.front());
        }
        m_poller.Remove(listener);
    }

private:
    using Order = std::list<platform::SocketHandle>;

    void Log(int level, const std::string& line) {
        if (m_hooks.log) {
            m_hooks.log(level, line);
        }
    }

    int NextWakeMs() {
        if (m_waiting.empty()) {
            return 1000;
        }
        auto now = Clock::now();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_nearestDeadline - now).count();
        return static_cast<int>(std::clamp<long long>(wait + 1, 1, 1000));
    }

    // False once the listening socket is shut down or fails for good.
    bool AcceptAll(platform::SocketHandle listener) {
        for (;;) {
            uint32_t peer = 0;
            uint16_t port = 0;
            bool transient = false;
            platform::SocketHandle socket = platform::AcceptConnection(listener, peer, port, transient);
            if (socket == platform::kInvalidSocket) {
                int error = platform::SocketLastError();
                if (error == platform::kSocketWouldBlock) {
                    return true;
                }
                if (!transient) {
                    return false;
                }
                // Out of descriptors: the oldest waiting connection gives way. With none to
                // give, or after any other passing failure, pause as before the next try,
                // so the still-readable listener does not spin the loop.
                if (error == platform::kSocketTooManyOpen && !m_order.empty()) {
                    Evict(m_order.front());
                    continue;
                }
                if (error == platform::kSocketTooManyOpen || m_order.empty()) {
                    platform::SleepMilliseconds(100);
                }
                return true;
            }
            if (m_hooks.admit && !m_hooks.admit(peer)) {
                platform::ShutdownAndClose(socket);
                continue;
            }
            if (m_hooks.accepted) {
                m_hooks.accepted(peer);
            }
            std::shared_ptr<CTlsContext> tls = m_hooks.tlsContext ? m_hooks.tlsContext() : nullptr;
            Admit(std::make_unique<CAcceptedRequest>(platform::AcceptedStream(socket, std::move(tls)), peer,
                                                     port));
        }
    }

    void Admit(std::unique_ptr<CAcceptedRequest> connection) {
        uint32_t peer = connection->peerAddress;
        if (m_perClient[peer] >= m_limits.maxWaitingPerClient) {
            for (platform::SocketHandle socket : m_order) {
                if (m_waiting[socket].entry.connection->peerAddress == peer) {
                    Evict(socket);
                    break;
                }
            }
        }
        if (m_waiting.size() >= m_limits.maxWaiting && !m_order.empty()) {
            Evict(m_order.front());
        }
        platform::SocketHandle socket = connection->socket;
        if (!platform::SetNonBlocking(socket, true) || !m_poller.Add(socket, platform::kPollReadable)) {
            return;  // the connection closes as it goes out of scope
        }
        Slot& slot = m_waiting[socket];
        slot.entry.connection = std::move(connection);
        slot.entry.deadline = Clock::now() + std::chrono::milliseconds(m_limits.headDeadlineMs);
        slot.position = m_order.insert(m_order.end(), socket);
        ++m_perClient[peer];
        m_nearestDeadline = std::min(m_nearestDeadline, slot.entry.deadline);
    }

    void Service(platform::SocketHandle socket) {
        auto found = m_waiting.find(socket);
        if (found == m_waiting.end()) {
            return;
        }
        Waiting& entry = found->second.entry;
        switch (ReadAvailable(entry)) {
            case ReadOutcome::kWaitMore:
                return;
            case ReadOutcome::kDrop:
                Drop(socket);
                return;
            case ReadOutcome::kComplete:
                HandOver(socket);
                return;
        }
    }

    ReadOutcome ReadAvailable(Waiting& entry) {
        CAcceptedRequest& connection = *entry.connection;
        std::vector<char>& request = connection.request;
        char piece[16384];
        for (;;) {
            size_t want = std::min(sizeof(piece), m_limits.requestLimit - request.size());
            long count = connection.stream->Read(piece, want);
            if (count < 0 && connection.stream->WouldBlock()) {
                // A TLS handshake may have to write before it can read on.
                uint32_t interest = platform::kPollReadable;
                if (connection.stream->WantsWrite()) {
                    interest |= platform::kPollWritable;
                }
                // Should the change fail, the connection's deadline still ends it.
                if (interest != entry.interest && m_poller.Modify(connection.socket, interest)) {
                    entry.interest = interest;
                }
                return ReadOutcome::kWaitMore;
            }
            if (count <= 0) {
                return ReadOutcome::kDrop;
            }
            request.insert(request.end(), piece, piece + count);
            m_bufferedBytes += static_cast<size_t>(count);
            if (m_bufferedBytes + m_workers->QueuedBytes() > m_limits.maxBufferedBytes) {
                ++m_overBudget;
                return ReadOutcome::kDrop;
            }
            RequestClaim claim =
                m_hooks.claim ? m_hooks.claim(request.data(), request.size()) : RequestClaim::kNotClaimed;
            if (claim == RequestClaim::kComplete ||
                (claim == RequestClaim::kWaitMore && request.size() >= m_limits.requestLimit)) {
                return ReadOutcome::kComplete;
            }
            if (claim == RequestClaim::kNotClaimed) {
                if (HttpRequest::IsComplete(request.data(), request.size())) {
                    return ReadOutcome::kComplete;
                }
                if (request.size() >= m_limits.requestLimit ||
                    RequestCanNeverComplete(request.data(), request.size())) {
                    return ReadOutcome::kDrop;
                }
            }
            // Once the head is over, a body may take as long as it keeps arriving.
            std::string_view text(request.data(), request.size());
            if (entry.headComplete || text.find("\r\n\r\n") != std::string_view::npos) {
                entry.headComplete = true;
                entry.deadline = Clock::now() + std::chrono::milliseconds(m_limits.idleMs);
            }
        }
    }

    void HandOver(platform::SocketHandle socket) {
        std::unique_ptr<CAcceptedRequest> connection = Release(socket);
        // These fail only on a descriptor that is no longer a usable socket; the worker's
        // own send and receive then fail and close the connection.
        (void)platform::SetNonBlocking(socket, false);
        (void)platform::SetReceiveTimeout(socket, m_limits.idleMs);
        (void)platform::SetSendTimeout(socket, m_limits.idleMs);
        if (!CHttpGateWorkers::Submit(m_workers, std::move(connection))) {
            ++m_queueFull;
        }
    }

    // Takes a waiting connection out of every index and the poller.
    std::unique_ptr<CAcceptedRequest> Release(platform::SocketHandle socket) {
        auto found = m_waiting.find(socket);
        std::unique_ptr<CAcceptedRequest> connection = std::move(found->second.entry.connection);
        m_bufferedBytes -= connection->request.size();
        m_order.erase(found->second.position);
        m_waiting.erase(found);
        auto client = m_perClient.find(connection->peerAddress);
        if (client != m_perClient.end() && --client->second == 0) {
            m_perClient.erase(client);
        }
        m_poller.Remove(socket);
        return connection;
    }

    void Drop(platform::SocketHandle socket) { Release(socket); }

    void Evict(platform::SocketHandle socket) {
        ++m_evicted;
        Drop(socket);
    }

    void ExpireDeadlines() {
        auto now = Clock::now();
        if (now < m_nearestDeadline) {
            return;
        }
        m_nearestDeadline = Clock::time_point::max();
        for (auto it = m_order.begin(); it != m_order.end();) {
            platform::SocketHandle socket = *it++;
            const Waiting& entry = m_waiting[socket].entry;
            if (entry.deadline <= now) {
                Drop(socket);
            } else {
                m_nearestDeadline = std::min(m_nearestDeadline, entry.deadline);
            }
        }
    }

    // At most one line a second, so a flood of clients cannot flood the log too.
    void ReportEvictions(bool final) {
        if (m_evicted == 0 && m_overBudget == 0 && m_queueFull == 0) {
            return;
        }
        auto now = Clock::now();
        if (!final && now - m_lastReport < std::chrono::seconds(1)) {
            return;
        }
        m_lastReport = now;
        if (m_evicted > 0) {
            Log(kLogWarning, "HttpGate: " + std::to_string(m_evicted) +
                                 " waiting connection(s) closed to make room for new clients.\n");
        }
        if (m_overBudget > 0) {
            Log(kLogWarning, "HttpGate: " + std::to_string(m_overBudget) +
                                 " connection(s) closed: the requests waiting held too many bytes.\n");
        }
        if (m_queueFull > 0) {
            Log(kLogWarning, "HttpGate: " + std::to_string(m_queueFull) +
                                 " complete request(s) closed: no worker free and the queue full.\n");
        }
        m_evicted = 0;
        m_overBudget = 0;
        m_queueFull = 0;
    }

    struct Slot {
        Waiting entry;
        Order::iterator position;
    };

    const HttpGateLimits& m_limits;
    const HttpGateHooks& m_hooks;
    std::shared_ptr<CHttpGateWorkers> m_workers;
    platform::CPoller m_poller;
    std::unordered_map<platform::SocketHandle, Slot> m_waiting;
    Order m_order;  // accept order, oldest first
    std::unordered_map<uint32_t, size_t> m_perClient;
    Clock::time_point m_nearestDeadline = Clock::time_point::max();
    Clock::time_point m_lastReport{};
    size_t m_evicted = 0;
    size_t m_overBudget = 0;
    size_t m_queueFull = 0;
    size_t m_bufferedBytes = 0;  // request bytes of the waiting connections
};

}  // namespace

CHttpGate::CHttpGate(const HttpGateLimits& limits, HttpGateHooks hooks)
    : m_limits(limits),
      m_hooks(std::move(hooks)),
      m_workers(std::make_shared<CHttpGateWorkers>(limits.maxBusy, limits.maxQueued, limits.maxBufferedBytes,
                                                   m_hooks.serve)) {}

CHttpGate::~CHttpGate() = default;

void CHttpGate::Run(platform::SocketHandle listener) {
    GateLoop(m_limits, m_hooks, m_workers).Run(listener);
    m_workers->Stop();
}

bool CHttpGate::WaitForWorkers(std::chrono::milliseconds timeout) {
    return m_workers->WaitIdle(timeout);
}

void CHttpGate::WaitForWorkers() {
    m_workers->WaitIdle();
}

bool CHttpGate::Finished() const {
    return m_workers->Finished();
}

size_t CHttpGate::BusyCount() const {
    return m_workers->Busy();
}
