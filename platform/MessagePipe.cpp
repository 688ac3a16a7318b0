#include "MessagePipe.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "PlatformPaths.h"

namespace platform {

std::string MessagePipePath(const std::string& pipeName) {
    size_t slash = pipeName.find_last_of("\\/");
    std::string base = slash == std::string::npos ? pipeName : pipeName.substr(slash + 1);
    return GetIpcDirectory() + base;
}

namespace {
// Messages written by this process; a writer whose wait ran out while others got through
// saw instances come free and tries again, as a pipe client whose wait succeeded would.
std::atomic<uint64_t> g_delivered{0};

// Connects, waiting up to waitMs for room in the manager's backlog; EAGAIN when the wait
// ran out, another error when nobody serves the pipe.
int ConnectWaiting(const sockaddr_un& address, int waitMs, int& error) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        error = errno;
        close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool WriteMessagePipe(const std::string& pipeName, const void* message, size_t length, int busyWaitMs) {
    std::string path = MessagePipePath(pipeName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path) || busyWaitMs <= 0) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // Every try waits up to busyWaitMs for the busy manager; a wait that runs out while the
    // manager takes nobody's message ends the write.
    for (;;) {
        uint64_t deliveredBefore = g_delivered.load();
        int error = 0;
        int fd = ConnectWaiting(address, busyWaitMs, error);
        if (fd < 0) {
            if (error == EINTR ||
                ((error == EAGAIN || error == EWOULDBLOCK) && g_delivered.load() != deliveredBefore)) {
                continue;
            }
            return false;
        }
        // The message goes out whole or not at all; a fresh connection has room for it.
        bool written = send(fd, message, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
        close(fd);
        if (written) {
            ++g_delivered;
        }
        return written;
    }
}

}  // namespace platform
