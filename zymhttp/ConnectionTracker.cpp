/*
 * Keeps the live sockets of one server in a set guarded by one mutex. TryAdd admits a socket while
 * the set is below its limit, and Finish removes it and wakes EndAll, which shuts every socket
 * down and waits for the set to empty. RunAcceptLoop hands each accepted socket to a callback,
 * which in CfgServer calls TryAdd first.
 */
#include "ConnectionTracker.h"

#include "CBaseHttpProxyServer.h"
#include "Clock.h"

bool CConnectionTracker::TryAdd(platform::SocketHandle socket) {
    std::lock_guard<std::mutex> guard(m_lock);
    // With a limit of 0, every socket is refused.
    if (m_sockets.size() >= m_limit) {
        return false;
    }
    m_sockets.insert(socket);
    return true;
}

void CConnectionTracker::Finish(std::unique_ptr<CConnection> connection) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sockets.erase(connection->socket);
    connection.reset();
    // Notified under the lock: the tracker cannot be destroyed before this returns.
    m_finished.notify_all();
}

void CConnectionTracker::EndAll(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(m_lock);
    for (platform::SocketHandle socket : m_sockets) {
        // Shutting both directions down makes the connection threads' blocked reads end, so their
        // Finish calls can empty the set; the wait releases the lock while it waits.
        platform::ShutdownBoth(socket);
    }
    m_finished.wait_for(guard, timeout, [this] { return m_sockets.empty(); });
}

size_t CConnectionTracker::Count() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sockets.size();
}

void RunAcceptLoop(
    platform::SocketHandle listener,
    const std::function<void(platform::SocketHandle socket, uint32_t peer, uint16_t port)>& onAccept) {
    for (;;) {
        uint32_t peer = 0;
        uint16_t port = 0;
        bool transient = false;
        platform::SocketHandle socket = platform::AcceptConnection(listener, peer, port, transient);
        if (socket != platform::kInvalidSocket) {
            onAccept(socket, peer, port);
        } else if (transient) {
            platform::SleepMilliseconds(100);
        } else {
            return;
        }
    }
}
