// Readiness of many descriptors at once, for servers that keep waiting connections
// without a thread each.
#pragma once

#include <cstdint>
#include <vector>

#include "Sockets.h"

namespace platform {

// Readiness interest and results; combine with |.
enum PollEvent : uint32_t {
    kPollReadable = 1u << 0,
    kPollWritable = 1u << 1,
    kPollHangUp = 1u << 2,  // peer closed, error, or the socket was shut down
};

struct PollResult {
    SocketHandle socket;
    uint32_t events;  // PollEvent bits
};

// One readiness set. Not thread-safe: owned and used by one thread.
class CPoller {
public:
    CPoller();
    ~CPoller();
    CPoller(const CPoller&) = delete;
    CPoller& operator=(const CPoller&) = delete;

    // False when the poller could not be made; every other call then fails.
    bool Valid() const { return m_fd >= 0; }

    // Watches socket for the events (level-triggered). Add fails for a socket already
    // watched; Modify and Remove for one that is not.
    [[nodiscard]] bool Add(SocketHandle socket, uint32_t events);
    [[nodiscard]] bool Modify(SocketHandle socket, uint32_t events);
    void Remove(SocketHandle socket);

    // Waits up to timeoutMs (-1: no bound) and fills ready. Returns the count, 0 on
    // timeout or interruption, -1 on failure.
    [[nodiscard]] int Wait(int timeoutMs, std::vector<PollResult>& ready);

private:
    int m_fd;
};

// Switches a socket between blocking and non-blocking I/O; false on failure.
[[nodiscard]] bool SetNonBlocking(SocketHandle socket, bool nonBlocking);

// Raises this process's soft limit on open descriptors to its hard limit (a server that
// keeps thousands of waiting connections needs more than the usual 1,024). Returns the
// limit now in force.
long RaiseDescriptorLimit();

}  // namespace platform
