#include "SystemLog.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "PlatformPaths.h"

namespace platform {

namespace {
constexpr int kFacilityDaemon = 3 << 3;
constexpr int kDebugPriority = 7;
constexpr int kWarningPriority = 4;

// Event records are few and each one matters: thousands may wait for a slow log reader.
// Debug lines come in floods and have a small share of their own, so a flood of them
// never takes the room event records need.
constexpr size_t kMaxQueuedEvents = 4096;
constexpr size_t kMaxQueuedDebugLines = 256;

// The writer thread's name, as tools that list threads show it.
constexpr const char* kWriterThreadName = "zym-syslog";

// Debug lines come one or more per proxied request. The writer lets them gather for a
// moment before it sends them, so a busy proxy wakes it a few hundred times a second
// rather than once a line; event records are sent at once.
constexpr auto kDebugLinesGather = std::chrono::milliseconds(2);
constexpr size_t kDebugLinesBatch = 64;
// How long a log socket that refused a connection is left alone.
constexpr auto kUnreachableRetry = std::chrono::milliseconds(10);

// What the queue gets to drain when the process ends.
constexpr auto kDrainAtExit = std::chrono::seconds(3);

const char* TypeName(EventType type) {
    switch (type) {
        case EventType::kCritical:
            return "critical";
        case EventType::kError:
            return "error";
        case EventType::kWarning:
            return "warning";
        default:
            return "information";
    }
}

int TypePriority(EventType type) {
    switch (type) {
        case EventType::kCritical:
            return 2;
        case EventType::kError:
            return 3;
        case EventType::kWarning:
            return 4;
        default:
            return 6;
    }
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The whole datagram, stamped now: "<pri>Mmm dd hh:mm:ss ident[pid]: text".
std::string FormatDatagram(int priority, const std::string& ident, const std::string& message) {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%b %e %H:%M:%S", &local);

    char header[128];
    snprintf(header, sizeof(header), "<%d>%s %s[%d]: ", kFacilityDaemon | priority, stamp, ident.c_str(),
             static_cast<int>(getpid()));
    std::string datagram = header + message;
    // Syslog lines carry no line end of their own.
    while (!datagram.empty() && (datagram.back() == '\n' || datagram.back() == '\r')) {
        datagram.pop_back();
    }
    return datagram;
}

// One datagram straight to the log, for the moments the writer thread is not there (a
// forked child, the last destructors at exit). Event records wait up to a second for room.
bool SendDirect(const std::string& path, const std::string& datagram, bool debug) {
    sockaddr_un address;
    if (!MakeAddress(path, address)) {
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (!debug) {
        timeval timeout{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    }
    ssize_t sent = sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL | (debug ? MSG_DONTWAIT : 0),
                          reinterpret_cast<sockaddr*>(&address), sizeof(address));
    close(fd);
    return sent == static_cast<ssize_t>(datagram.size());
}

struct Record {
    std::string path;  // the log socket when the record was written
    std::string ident;
    std::string datagram;
    bool debug = false;
};

// Set once the writer below has been destroyed; later records go straight to the log.
std::atomic<bool> g_writerGone{false};

class LogWriter {
public:
    LogWriter() = default;
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    ~LogWriter() {
        size_t left = Stop();
        if (left > 0) {
            fprintf(stderr, "System log: %zu records could not be delivered.\n", left);
        }
    }

    // A record is queued, or dropped and counted (its share of the queue is full), or left
    // to the caller when there is no writer thread.
    enum class Queued { kQueued, kDropped, kNoWriter };
    Queued Queue(Record&& record) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping || !StartLocked()) {
            return Queued::kNoWriter;
        }
        size_t& queued = record.debug ? m_queuedDebugLines : m_queuedEvents;
        if (queued >= (record.debug ? kMaxQueuedDebugLines : kMaxQueuedEvents)) {
            CountDropLocked(record);
            return Queued::kDropped;
        }
        ++queued;
        bool urgent = !record.debug || m_queuedDebugLines >= kDebugLinesBatch;
        m_queue.push_back(std::move(record));
        m_noticeBlocked = false;
        // A gathering writer is woken only by what must not wait.
        if (!m_gathering || urgent) {
            m_changed.notify_all();
        }
        return Queued::kQueued;
    }

    size_t Flush(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, timeout, [this] { return IdleLocked(); });
        return m_queue.size() + (m_busy ? 1 : 0);
    }

    // The process id the writer thread belongs to; a forked child has none of its own.
    pid_t Owner() const { return m_owner.load(); }

private:
    bool StartLocked() {
        if (m_thread) {
            return true;
        }
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0) {
            return false;
        }
        // The writer takes no signals: a stop request must reach the thread that waits for
        // it, whichever thread happened to write the first record.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            m_thread = std::make_unique<std::thread>(&LogWriter::Run, this);
        } catch (const std::system_error&) {
            m_thread.reset();
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (!m_thread) {
            close(m_wake);
            m_wake = -1;
            return false;
        }
        m_owner = getpid();
        return true;
    }

    // Gives the queue its time to drain, then ends the thread; returns what was left.
    size_t Stop() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_thread) {
                return 0;
            }
            m_stopping = true;
            m_stopDeadline = std::chrono::steady_clock::now() + kDrainAtExit;
            m_changed.notify_all();
        }
        uint64_t one = 1;
        if (write(m_wake, &one, sizeof(one)) < 0) {
            // Only a full counter fails, and that wakes the writer as well.
        }
        m_thread->join();
        m_thread.reset();
        close(m_wake);
        m_wake = -1;
        CloseSocket();
        std::lock_guard<std::mutex> guard(m_lock);
        return m_left;
    }

    bool IdleLocked() const {
        return m_queue.empty() && !m_busy && (!DropsPendingLocked() || m_noticeBlocked);
    }

    bool DropsPendingLocked() const { return m_droppedEvents > 0 || m_droppedDebugLines > 0; }

    void CountDropLocked(const Record& record) {
        ++(record.debug ? m_droppedDebugLines : m_droppedEvents);
        m_dropPath = record.path;
        m_dropIdent = record.ident;
    }

    std::string NoticeText(size_t events, size_t debugLines) const {
        char text[160];
        if (events > 0 && debugLines > 0) {
            snprintf(text, sizeof(text),
                     "%zu event records and %zu debug lines dropped: the system log could not take them",
                     events, debugLines);
        } else if (events > 0) {
            snprintf(text, sizeof(text), "%zu event records dropped: the system log could not take them",
                     events);
        } else {
            snprintf(text, sizeof(text), "%zu debug lines dropped: the system log could not take them",
                     debugLines);
        }
        return text;
    }

    enum class Result { kSent, kUndeliverable, kStopped };

    void Run() {
        pthread_setname_np(pthread_self(), kWriterThreadName);
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            bool wasIdle = m_queue.empty();
            m_changed.wait(lock, [this] {
                return m_stopping || !m_queue.empty() || (DropsPendingLocked() && !m_noticeBlocked);
            });
            if (wasIdle) {
                GatherDebugLinesLocked(lock);
            }
            bool haveRecord = !m_queue.empty();
            if (!haveRecord && !(DropsPendingLocked() && !m_noticeBlocked)) {
                break;  // stopping, and nothing is left
            }
            Record record;
            if (haveRecord) {
                record = std::move(m_queue.front());
                m_queue.pop_front();
                --(record.debug ? m_queuedDebugLines : m_queuedEvents);
            }
            // Drops since the last record are told first, as soon as the log takes records.
            size_t droppedEvents = m_droppedEvents;
            size_t droppedDebugLines = m_droppedDebugLines;
            m_droppedEvents = 0;
            m_droppedDebugLines = 0;
            std::string noticePath = haveRecord ? record.path : m_dropPath;
            std::string noticeIdent = haveRecord ? record.ident : m_dropIdent;
            m_busy = true;
            lock.unlock();

            Result noticeResult = Result::kSent;
            if (droppedEvents > 0 || droppedDebugLines > 0) {
                noticeResult =
                    Deliver(noticePath, FormatDatagram(kWarningPriority, noticeIdent,
                                                       NoticeText(droppedEvents, droppedDebugLines)));
            }
            Result recordResult = Result::kSent;
            if (haveRecord && noticeResult != Result::kStopped) {
                recordResult = Deliver(record.path, record.datagram);
            }

            lock.lock();
            m_busy = false;
            if (noticeResult != Result::kSent) {
                m_droppedEvents += droppedEvents;
                m_droppedDebugLines += droppedDebugLines;
                // With no record to carry it, the notice waits for the next one.
                m_noticeBlocked = !haveRecord;
            }
            if (haveRecord && recordResult == Result::kUndeliverable) {
                CountDropLocked(record);
            }
            if (noticeResult == Result::kStopped || recordResult == Result::kStopped) {
                m_left = m_queue.size() + m_droppedEvents + m_droppedDebugLines +
                         (haveRecord && recordResult == Result::kStopped ? 1 : 0);
                m_queue.clear();
                m_queuedEvents = 0;
                m_queuedDebugLines = 0;
                m_changed.notify_all();
                break;
            }
            m_changed.notify_all();
        }
        if (m_left == 0) {
            m_left = m_droppedEvents + m_droppedDebugLines;
        }
    }

    // With only debug lines waiting, waits a moment for more (or for an event record, a
    // full batch, a stop) so they go out together.
    void GatherDebugLinesLocked(std::unique_lock<std::mutex>& lock) {
        if (m_stopping || m_queuedEvents > 0 || m_queuedDebugLines == 0 ||
            m_queuedDebugLines >= kDebugLinesBatch) {
            return;
        }
        m_gathering = true;
        m_changed.wait_for(lock, kDebugLinesGather, [this] {
            return m_stopping || m_queuedEvents > 0 || m_queuedDebugLines >= kDebugLinesBatch;
        });
        m_gathering = false;
    }

    bool Stopping(int& waitMs) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_stopping) {
            waitMs = -1;
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_stopDeadline -
                                                                          std::chrono::steady_clock::now());
        waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        return waitMs == 0;
    }

    void CloseSocket() {
        if (m_socket >= 0) {
            close(m_socket);
            m_socket = -1;
        }
        m_connectedPath.clear();
    }

    bool Connect(const std::string& path) {
        if (m_socket >= 0 && m_connectedPath == path) {
            return true;
        }
        CloseSocket();
        // A log nobody serves is not asked again for every record of a flood.
        auto now = std::chrono::steady_clock::now();
        if (path == m_unreachablePath && now - m_unreachableSince < kUnreachableRetry) {
            return false;
        }
        sockaddr_un address;
        if (!MakeAddress(path, address)) {
            return false;
        }
        // Connected, so that poll tells when the reader's queue has room again.
        m_socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0) {
            return false;
        }
        if (connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            CloseSocket();
            m_unreachablePath = path;
            m_unreachableSince = now;
            return false;
        }
        m_unreachablePath.clear();
        m_connectedPath = path;
        return true;
    }

    // Waits for room in the log socket as long as it takes; only a stop puts a bound on it.
    // A log socket nobody serves (missing, refused) makes the record undeliverable.
    Result Deliver(const std::string& path, const std::string& datagram) {
        bool reconnected = false;
        for (;;) {
            if (!Connect(path)) {
                return Result::kUndeliverable;
            }
            ssize_t sent = send(m_socket, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent >= 0) {
                return Result::kSent;
            }
            int error = errno;
            if (error == EINTR) {
                continue;
            }
            if (error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS) {
                int waitMs = -1;
                if (Stopping(waitMs)) {
                    return Result::kStopped;
                }
                pollfd waits[2] = {{m_socket, POLLOUT, 0}, {m_wake, POLLIN, 0}};
                poll(waits, 2, waitMs);
                if (waits[1].revents != 0) {
                    uint64_t count;
                    if (read(m_wake, &count, sizeof(count)) < 0) {
                        // Already drained.
                    }
                }
                continue;
            }
            if (error == EMSGSIZE) {
                return Result::kUndeliverable;
            }
            // The reader went away, perhaps for a new one on the same path: connect again once.
            CloseSocket();
            if (reconnected) {
                return Result::kUndeliverable;
            }
            reconnected = true;
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Record> m_queue;
    size_t m_queuedEvents = 0;
    size_t m_queuedDebugLines = 0;
    size_t m_droppedEvents = 0;
    size_t m_droppedDebugLines = 0;
    std::string m_dropPath;
    std::string m_dropIdent;
    bool m_noticeBlocked = false;
    bool m_busy = false;
    bool m_gathering = false;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_stopDeadline;
    size_t m_left = 0;
    std::unique_ptr<std::thread> m_thread;
    std::atomic<pid_t> m_owner{0};
    int m_wake = -1;
    // Used by the writer thread only.
    int m_socket = -1;
    std::string m_connectedPath;
    std::string m_unreachablePath;
    std::chrono::steady_clock::time_point m_unreachableSince;
};

// Owns the writer and ends it when the process ends. A forked child leaves the parent's
// writer alone: its thread, and the locks that thread may have held at the fork, are not
// the child's.
class WriterOwner {
public:
    WriterOwner() : m_writer(new LogWriter), m_creator(getpid()) {}
    WriterOwner(const WriterOwner&) = delete;
    WriterOwner& operator=(const WriterOwner&) = delete;
    ~WriterOwner() {
        g_writerGone = true;
        pid_t owner = m_writer->Owner();
        if (owner == 0 ? getpid() == m_creator : getpid() == owner) {
            delete m_writer;
        }
    }
    LogWriter& Get() { return *m_writer; }

private:
    LogWriter* m_writer;
    pid_t m_creator;
};

LogWriter& Writer() {
    static WriterOwner owner;
    return owner.Get();
}

// Made before main runs, so it outlasts the objects main makes: their destructors may
// still write records.
[[maybe_unused]] LogWriter& g_earlyWriter = Writer();

// Queues the record; falls back to a direct send when this process has no writer thread.
bool Write(int priority, const std::string& ident, const std::string& message, bool debug) {
    Record record;
    record.path = GetEnvironment("ZYM_SYSLOG_SOCKET", "/dev/log");
    record.ident = ident;
    record.datagram = FormatDatagram(priority, ident, message);
    record.debug = debug;
    if (!g_writerGone) {
        LogWriter& writer = Writer();
        pid_t owner = writer.Owner();
        if (owner == 0 || owner == getpid()) {
            switch (writer.Queue(std::move(record))) {
                case LogWriter::Queued::kQueued:
                    return true;
                case LogWriter::Queued::kDropped:
                    return false;
                case LogWriter::Queued::kNoWriter:
                    break;
            }
        }
    }
    return SendDirect(record.path, record.datagram, debug);
}
}  // namespace

bool WriteEventRecord(const std::string& ident, EventType type, unsigned eventId, const std::string& text) {
    char prefix[64];
    snprintf(prefix, sizeof(prefix), "event %u %s: ", eventId, TypeName(type));
    return Write(TypePriority(type), ident, prefix + text, false);
}

void WriteDebugOutput(const std::string& ident, const std::string& text) {
    if (UnderServiceManager()) {
        Write(kDebugPriority, ident, text, true);
        return;
    }
    std::string line = text;
    if (line.empty() || line.back() != '\n') {
        line += '\n';
    }
    fputs(line.c_str(), stderr);
}

size_t FlushSystemLog(std::chrono::milliseconds timeout) {
    if (g_writerGone) {
        return 0;
    }
    return Writer().Flush(timeout);
}

bool UnderServiceManager() {
    return !GetEnvironment("NOTIFY_SOCKET").empty();
}

}  // namespace platform
