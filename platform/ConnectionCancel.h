// Lets one thread end another thread's connection at once, whatever it waits for: the
// connect, a TLS handshake, a reply. The socket is shut down under the waiting thread,
// which then sees its call fail. Once cancelled, no new connection is made through it.
#pragma once

#include <mutex>

#include "Sockets.h"

namespace platform {

class ConnectionCancel {
public:
    ConnectionCancel() = default;
    ~ConnectionCancel();
    ConnectionCancel(const ConnectionCancel&) = delete;
    ConnectionCancel& operator=(const ConnectionCancel&) = delete;

    // Watches socket from now on, in place of the one watched before. False when already
    // cancelled: the caller gives up instead of connecting. The watch holds a duplicate of
    // the descriptor, so whenever its owner closes the socket, a cancel can never reach
    // another file that got the same number.
    [[nodiscard]] bool Watch(SocketHandle socket);
    // The connection is over: its socket is let go.
    void Forget();
    // Shuts the watched socket down, and refuses every later Watch.
    void Cancel();
    [[nodiscard]] bool Cancelled() const;
    // Connections may be made again (a new start of their thread).
    void Reset();

private:
    void ForgetLocked();

    mutable std::mutex m_lock;
    SocketHandle m_watched = kInvalidSocket;  // our duplicate
    bool m_cancelled = false;
};

}  // namespace platform
