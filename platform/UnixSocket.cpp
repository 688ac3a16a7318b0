/*
 * Wraps the POSIX calls for SOCK_SEQPACKET sockets in the file system, where each send is one
 * record and each receive takes one. ListenAt records the bound file's device and inode, so
 * RemoveIfOurs removes the path only while it still names that socket; IsServed finds out by
 * connecting. WaitReadable pairs a socket with a CWakePipe read end, so one Signal releases every
 * thread that polls it. Calls interrupted by a signal are repeated.
 */
#include "UnixSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must both fit, so a path of sizeof(sun_path) characters or
    // more is refused.
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

bool ListenAt(const std::string& path, CFd& listener, FileIdentity& identity, std::string& error,
              bool takeOver) {
    sockaddr_un address;
    if (!MakeAddress(path, address)) {
        error = "socket path too long: " + path;
        return false;
    }
    if (!takeOver && IsServed(path)) {
        error = path + " is served by another process";
        return false;
    }
    // bind fails on an existing file, so an old socket file is removed first.
    unlink(path.c_str());
    CFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    struct stat status;
    if (!fd.IsOpen() || bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd.Get(), 64) != 0 || stat(path.c_str(), &status) != 0) {
        error = "cannot listen at " + path + ": " + std::strerror(errno);
        return false;
    }
    // The identity is read after bind, so it names the file this socket created.
    identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    listener = std::move(fd);
    return true;
}

bool IsServed(const std::string& path) {
    return ConnectTo(path).IsOpen();
}

void RemoveIfOurs(const std::string& path, const FileIdentity& identity) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && static_cast<uint64_t>(status.st_dev) == identity.device &&
        static_cast<uint64_t>(status.st_ino) == identity.inode) {
        unlink(path.c_str());
    }
}

CFd ConnectTo(const std::string& path) {
    sockaddr_un address;
    if (!MakeAddress(path, address)) {
        return CFd();
    }
    CFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen() || connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return CFd();
    }
    return fd;
}

int WaitReadable(int fd, int wake, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int count;
    do {
        count = poll(fds, 2, timeoutMs);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        return -1;
    }
    // Wake is checked first: when both are ready, the result is 0. Hang-up or error on fd also
    // counts as readable, so the next receive reports it.
    if (fds[1].revents != 0 || count == 0) {
        return 0;
    }
    return 1;
}

CFd AcceptFrom(const CFd& listener) {
    return CFd(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

long ReceiveRecord(int fd, std::vector<uint8_t>& buffer) {
    ssize_t received;
    do {
        // With MSG_TRUNC, Linux returns the record's full length even when the buffer was smaller,
        // so a result above buffer.size() means the record was cut.
        received = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    } while (received < 0 && errno == EINTR);
    return static_cast<long>(received);
}

bool SendRecord(int fd, const void* data, size_t length) {
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a vanished peer into a failed send rather than SIGPIPE; a partial
        // send counts as failure.
        sent = send(fd, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(length);
}

CWakePipe::CWakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        m_read.Reset(fds[0]);
        m_write.Reset(fds[1]);
    }
}

void CWakePipe::Signal() {
    // The read end stays readable from now on: every waiter wakes.
    m_write.Reset();
}

}  // namespace platform
