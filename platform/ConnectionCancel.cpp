/*
 * A mutex guards the watched duplicate and the cancelled flag together, so Cancel from one thread
 * cannot race Watch or Forget on the owning thread. The owner calls Watch before connecting,
 * Forget when the connection ends, and Reset before connecting again after a cancel.
 */
#include "ConnectionCancel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

ConnectionCancel::~ConnectionCancel() {
    // No lock is taken here: nothing else may use the object while it is being destroyed.
    ForgetLocked();
}

bool ConnectionCancel::Watch(SocketHandle socket) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_cancelled) {
        return false;
    }
    ForgetLocked();
    // Only our earlier duplicate was closed above; the caller's socket stays its own.
    m_watched = fcntl(socket, F_DUPFD_CLOEXEC, 0);
    return true;
}

void ConnectionCancel::Forget() {
    std::lock_guard<std::mutex> guard(m_lock);
    ForgetLocked();
}

void ConnectionCancel::ForgetLocked() {
    if (m_watched != kInvalidSocket) {
        close(m_watched);
        m_watched = kInvalidSocket;
    }
}

void ConnectionCancel::Cancel() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled = true;
    if (m_watched != kInvalidSocket) {
        // The socket, not just our descriptor: every wait on it ends, a connect in
        // progress is abandoned.
        shutdown(m_watched, SHUT_RDWR);
    }
}

bool ConnectionCancel::Cancelled() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_cancelled;
}

void ConnectionCancel::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_cancelled = false;
}

}  // namespace platform
