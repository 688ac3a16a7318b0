// Accepted connections of one server: accepted through one loop, capped, and ended
// together when the server goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "Sockets.h"

struct CConnection;

class CConnectionTracker {
public:
    explicit CConnectionTracker(size_t limit) : m_limit(limit) {}

    // Registers an accepted socket; false when the limit is reached (the caller closes it).
    bool TryAdd(platform::SocketHandle socket);
    // Unregisters and destroys the connection (closing its socket) under the lock, so the
    // descriptor's number leaves the set before it can be reused.
    void Finish(std::unique_ptr<CConnection> connection);
    // Wakes every connection's thread and waits up to the timeout for all to finish.
    void EndAll(std::chrono::milliseconds timeout);
    size_t Count();

private:
    std::mutex m_lock;
    std::condition_variable m_finished;
    std::set<platform::SocketHandle> m_sockets;
    size_t m_limit;
};

// Accepts connections until accept fails for good (the listening socket was shut down);
// failures that say nothing about the listening socket pause 100 ms and go on.
void RunAcceptLoop(
    platform::SocketHandle listener,
    const std::function<void(platform::SocketHandle socket, uint32_t peer, uint16_t port)>& onAccept);
