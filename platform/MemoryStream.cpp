/*
 * Joins two ByteStream ends through one shared Connection: a mutex, a condition variable and a
 * byte queue for each direction. End 0 writes way[0] and reads way[1], and end 1 does the reverse.
 * Every operation takes the shared lock, and writes and closes wake all waiters. Reads block on
 * the condition variable until bytes arrive, the peer closes or the timeout runs out. The
 * connection lives as long as either end holds it.
 */
#include "MemoryStream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

namespace platform {

namespace {

// The bytes travelling one way, and whether their writer has closed.
struct Direction {
    // A deque lets Write append at the back and Read drop from the front without moving the rest.
    std::deque<char> bytes;
    bool writerClosed = false;
};

struct Connection {
    std::mutex lock;
    std::condition_variable changed;
    Direction way[2];
};

class MemoryStream : public ByteStream {
public:
    MemoryStream(std::shared_ptr<Connection> connection, int side)
        : m_connection(std::move(connection)), m_side(side) {}
    // Destroying an end closes it, so its peer reads what is left and then end of stream.
    ~MemoryStream() override { Close(); }

    long Read(void* buffer, size_t capacity) override {
        m_wouldBlock = false;
        std::unique_lock<std::mutex> guard(m_connection->lock);
        if (m_closed) {
            return -1;
        }
        Direction& in = Incoming();
        // A timeout of 0 or less, which is the initial value, waits without bound.
        if (!WaitFor(guard, m_timeoutMs > 0 ? m_timeoutMs : -1)) {
            m_wouldBlock = true;
            return -1;
        }
        // Bytes still queued when the writer closed are returned before the 0.
        if (in.bytes.empty()) {
            return 0;  // drained and the writer closed
        }
        size_t count = std::min(capacity, in.bytes.size());
        std::copy_n(in.bytes.begin(), count, static_cast<char*>(buffer));
        in.bytes.erase(in.bytes.begin(), in.bytes.begin() + static_cast<long>(count));
        return static_cast<long>(count);
    }

    long Write(const void* data, size_t length) override {
        std::lock_guard<std::mutex> guard(m_connection->lock);
        // The reader's end closing shows as its writing side closing too.
        if (m_closed || Incoming().writerClosed) {
            return -1;
        }
        const char* bytes = static_cast<const char*>(data);
        Outgoing().bytes.insert(Outgoing().bytes.end(), bytes, bytes + length);
        // Wakes a reader blocked in Read or WaitReadable on the other end.
        m_connection->changed.notify_all();
        return static_cast<long>(length);
    }

    int WaitReadable(int timeoutMs) override {
        std::unique_lock<std::mutex> guard(m_connection->lock);
        if (m_closed) {
            return -1;
        }
        // Returns 1 also when only the peer's close arrived, since a Read then returns 0 without
        // blocking.
        return WaitFor(guard, timeoutMs) ? 1 : 0;
    }

    bool PeerSpokeOrLeft() override {
        std::lock_guard<std::mutex> guard(m_connection->lock);
        return !Incoming().bytes.empty() || Incoming().writerClosed;
    }

    bool WouldBlock() const override { return m_wouldBlock; }
    bool WantsWrite() const override { return false; }

    bool SetIoTimeouts(int timeoutMs) override {
        m_timeoutMs = timeoutMs;
        return true;
    }

    SocketHandle Socket() const override { return kInvalidSocket; }

    void Close() override {
        std::lock_guard<std::mutex> guard(m_connection->lock);
        // Closing twice is harmless: it only sets the same flags again.
        m_closed = true;
        Outgoing().writerClosed = true;
        m_connection->changed.notify_all();
    }

private:
    Direction& Incoming() { return m_connection->way[1 - m_side]; }
    Direction& Outgoing() { return m_connection->way[m_side]; }

    // Waits (timeoutMs < 0: without bound) for bytes or the writer's close; true when
    // either came.
    bool WaitFor(std::unique_lock<std::mutex>& guard, int timeoutMs) {
        auto ready = [this] { return !Incoming().bytes.empty() || Incoming().writerClosed; };
        if (timeoutMs < 0) {
            m_connection->changed.wait(guard, ready);
            return true;
        }
        return m_connection->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
    }

    std::shared_ptr<Connection> m_connection;
    const int m_side;
    bool m_closed = false;  // guarded by the connection's lock
    // Reset by each Read, so WouldBlock reports only the last Read's result.
    bool m_wouldBlock = false;
    int m_timeoutMs = 0;
};

}  // namespace

std::pair<std::unique_ptr<ByteStream>, std::unique_ptr<ByteStream>> MakeMemoryStreamPair() {
    auto connection = std::make_shared<Connection>();
    return {std::make_unique<MemoryStream>(connection, 0), std::make_unique<MemoryStream>(connection, 1)};
}

}  // namespace platform
