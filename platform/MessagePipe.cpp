#include "MessagePipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PlatformPaths.h"

namespace platform {

std::string MessagePipePath(const std::string& pipeName) {
    size_t slash = pipeName.find_last_of("\\/");
    std::string base = slash == std::string::npos ? pipeName : pipeName.substr(slash + 1);
    return GetIpcDirectory() + base;
}

bool WriteMessagePipe(const std::string& pipeName, const void* message, size_t length, int busyWaitMs) {
    std::string path = MessagePipePath(pipeName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    for (;;) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            return false;
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            int error = errno;
            close(fd);
            // A full backlog is the busy pipe: wait for the server, then try again.
            if (error == EAGAIN) {
                pollfd none{-1, 0, 0};
                poll(&none, 0, busyWaitMs < 100 ? busyWaitMs : 100);
                busyWaitMs -= 100;
                if (busyWaitMs > 0) {
                    continue;
                }
            }
            return false;
        }
        // The message goes out whole or not at all; give a slow reader a moment.
        pollfd writable{fd, POLLOUT, 0};
        bool written = poll(&writable, 1, busyWaitMs) == 1 &&
                       send(fd, message, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length);
        close(fd);
        return written;
    }
}

}  // namespace platform
