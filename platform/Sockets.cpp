/*
 * Wraps the POSIX socket calls for IPv4 TCP and UDP. errno is translated into the fixed codes of
 * Sockets.h only when SocketLastError is asked, so the errno of the failing system call must still
 * be intact at that point. Receive, Send, WaitReadable and ReceiveDatagram retry on EINTR, and
 * sends pass MSG_NOSIGNAL. Addresses stay in network byte order throughout, while ports are
 * converted with htons and ntohs at the boundary.
 */
#include "Sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
// EACCES and EPERM both become 10013. An unlisted value such as ECONNREFUSED passes through
// unchanged, so callers can see raw errno numbers.
int MapErrno(int error) {
    switch (error) {
        case EAGAIN:
            return kSocketWouldBlock;
        case EMSGSIZE:
            return kSocketMessageTooLong;
        case EADDRINUSE:
            return kSocketAddressInUse;
        case EACCES:
        case EPERM:
            return kSocketAccessDenied;
        case EMFILE:
        case ENFILE:
            return kSocketTooManyOpen;
        default:
            return error;
    }
}

// Returns -1 without touching errno, so a later SocketLastError still sees the failing call's
// error.
int Fail() {
    return -1;
}
}  // namespace

int SocketLastError() {
    return MapErrno(errno);
}

SocketHandle CreateTcpSocket() {
    // SOCK_CLOEXEC keeps the descriptor out of any program this process executes.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? Fail() : fd;
}

SocketHandle CreateUdpSocket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? Fail() : fd;
}

bool SetReuseAddress(SocketHandle socket) {
    int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 || Fail() == 0;
}

bool BindIPv4(SocketHandle socket, uint32_t address, uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = address;
    sin.sin_port = htons(port);
    return bind(socket, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)) == 0 || Fail() == 0;
}

bool SetReceiveTimeout(SocketHandle socket, int milliseconds) {
    timeval tv{};
    // For 2500 ms this gives 2 s and 500000 µs. A value of zero turns the timeout off.
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
}

bool SetSendTimeout(SocketHandle socket, int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
}

bool Listen(SocketHandle socket, int backlog) {
    return listen(socket, backlog) == 0;
}

SocketHandle AcceptConnection(SocketHandle listener, uint32_t& peerAddress, uint16_t& peerPort,
                              bool& transient) {
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    // The accepted socket is made close-on-exec atomically, with no window before an fcntl call.
    int socket = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (socket < 0) {
        // Failures that say nothing about the listening socket itself.
        transient = errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                    errno == ENOBUFS || errno == ENOMEM || errno == EPROTO;
        return kInvalidSocket;
    }
    transient = false;
    peerAddress = peer.sin_addr.s_addr;
    peerPort = ntohs(peer.sin_port);
    return socket;
}

long Receive(SocketHandle socket, void* buffer, size_t capacity) {
    ssize_t received;
    do {
        received = recv(socket, buffer, capacity, 0);
    } while (received < 0 && errno == EINTR);
    return received;
}

long Send(SocketHandle socket, const void* data, size_t length) {
    ssize_t sent;
    do {
        sent = send(socket, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

void ShutdownAndClose(SocketHandle& socket) {
    if (socket == kInvalidSocket) {
        return;
    }
    shutdown(socket, SHUT_RDWR);
    close(socket);
    // Invalidating the caller's handle turns a second call into a no-op, as when Close runs before
    // the destructor.
    socket = kInvalidSocket;
}

void ShutdownBoth(SocketHandle socket) {
    if (socket != kInvalidSocket) {
        shutdown(socket, SHUT_RDWR);
    }
}

int WaitReadable(SocketHandle socket, int timeoutMs) {
    pollfd pfd{socket, POLLIN, 0};
    int ready;
    do {
        ready = poll(&pfd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        return Fail();
    }
    // poll reports hang-up and error conditions even though they were not requested, so 1 can mean
    // the peer closed rather than that data is waiting.
    return ready > 0 ? 1 : 0;
}

std::string FormatIPv4(uint32_t address) {
    // The buffer is zeroed so that a failed conversion yields an empty string.
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = address;
    inet_ntop(AF_INET, &in, text, sizeof(text));
    return text;
}

bool ParseIPv4(const std::string& text, uint32_t& address) {
    in_addr in{};
    // On failure, address is left unchanged.
    if (inet_pton(AF_INET, text.c_str(), &in) != 1) {
        return false;
    }
    address = in.s_addr;
    return true;
}

long ReceiveDatagram(SocketHandle socket, void* buffer, size_t capacity, DatagramPeer& peer) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    // MSG_TRUNC makes the kernel report the datagram's real length, so an oversized one
    // can be told apart from one that exactly fills the buffer.
    ssize_t received;
    do {
        received =
            recvfrom(socket, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        return Fail();
    }
    // The sender is filled in even for an oversized datagram.
    peer.address = from.sin_addr.s_addr;
    peer.port = ntohs(from.sin_port);
    if (static_cast<size_t>(received) > capacity) {
        // SocketLastError maps EMSGSIZE to kSocketMessageTooLong. For example, a 1500-byte
        // datagram read into a 1024-byte buffer returns 1500 from recvfrom and ends here.
        errno = EMSGSIZE;
        return -1;
    }
    return received;
}

long SendDatagram(SocketHandle socket, const void* data, size_t length, const DatagramPeer& peer) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = peer.address;
    to.sin_port = htons(peer.port);
    ssize_t sent = sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    return sent < 0 ? Fail() : sent;
}

}  // namespace platform
