/*
 * Wraps a connected TCP socket as a ByteStream and makes outgoing IPv4 connections. After each
 * call, Read and Write record whether it failed with would-block, which a timeout set through
 * SetIoTimeouts produces. Write also marks that the stream is waiting to write, so a caller can
 * tell which direction to wait on. ResolveIPv4 yields addresses in network byte order that
 * ConnectTcp takes as they are. ConnectTcp hands its socket to the stream, whose Close or
 * destructor shuts it down.
 */
#include "SocketStream.h"

#include "ConnectionCancel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform {

SocketStream::~SocketStream() {
    Close();
}

long SocketStream::Read(void* buffer, size_t capacity) {
    long count = Receive(m_socket, buffer, capacity);
    m_wouldBlock = count < 0 && SocketLastError() == kSocketWouldBlock;
    // A read clears the write flag, so only the direction of the last call counts.
    m_wantsWrite = false;
    return count;
}

long SocketStream::Write(const void* data, size_t length) {
    long count = Send(m_socket, data, length);
    m_wouldBlock = count < 0 && SocketLastError() == kSocketWouldBlock;
    m_wantsWrite = m_wouldBlock;
    return count;
}

int SocketStream::WaitReadable(int timeoutMs) {
    return platform::WaitReadable(m_socket, timeoutMs);
}

// A zero-timeout poll that never waits; a poll failure (-1) also yields true.
bool SocketStream::PeerSpokeOrLeft() {
    return platform::WaitReadable(m_socket, 0) != 0;
}

bool SocketStream::SetIoTimeouts(int timeoutMs) {
    bool receive = SetReceiveTimeout(m_socket, timeoutMs);
    bool send = SetSendTimeout(m_socket, timeoutMs);
    return receive && send;
}

void SocketStream::Close() {
    ShutdownAndClose(m_socket);
}

bool ResolveIPv4(const std::string& host, std::vector<uint32_t>& addresses, std::string* failure) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    // An empty host fails as an unknown name without asking the resolver.
    int error = host.empty() ? EAI_NONAME : getaddrinfo(host.c_str(), nullptr, &hints, &results);
    if (error != 0) {
        if (failure) {
            *failure = gai_strerror(error);
        }
        return false;
    }
    // The list is cleared only after a successful lookup, so on failure the caller's list is left
    // as it was.
    addresses.clear();
    for (addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        // The AF_INET hint makes every entry a sockaddr_in; the address stays in network byte
        // order.
        addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    }
    freeaddrinfo(results);
    return !addresses.empty();
}

namespace {

// A connect that waits no longer than timeoutMs: non-blocking for the attempt, blocking
// again afterwards. On failure, error is the system's error number (ETIMEDOUT when the
// time ran out).
bool ConnectWithTimeout(int fd, const sockaddr_in& address, int timeoutMs, int& error) {
    error = 0;
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        error = errno;
        return false;
    }
    // An immediate success, as can happen on loopback, skips the wait below.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            return false;
        }
        // Writability marks the end of the attempt, whether it succeeded or failed; SO_ERROR tells
        // which.
        pollfd p{fd, POLLOUT, 0};
        int ready = poll(&p, 1, timeoutMs);
        if (ready != 1) {
            error = ready == 0 ? ETIMEDOUT : errno;
            return false;
        }
        socklen_t errorLength = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) {
            error = errno;
            return false;
        }
        if (error != 0) {
            return false;
        }
    }
    // The failure paths above leave O_NONBLOCK set; ConnectTcp closes the socket on every failure,
    // so only connected sockets come back blocking.
    if (fcntl(fd, F_SETFL, flags) != 0) {
        error = errno;
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<SocketStream> ConnectTcp(uint32_t address, uint16_t port, int timeoutMs, std::string* failure,
                                         ConnectionCancel* cancel) {
    SocketHandle socket = CreateTcpSocket();
    if (socket == kInvalidSocket) {
        if (failure) {
            *failure = std::strerror(errno);
        }
        return nullptr;
    }
    // Watching starts before the connect, so the cancel covers the whole wait; a refused watch is
    // reported as cancelled.
    if (cancel != nullptr && !cancel->Watch(socket)) {
        if (failure) {
            *failure = "cancelled";
        }
        ShutdownAndClose(socket);
        return nullptr;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    peer.sin_port = htons(port);
    int error = 0;
    if (!ConnectWithTimeout(socket, peer, timeoutMs, error)) {
        if (failure) {
            *failure = cancel != nullptr && cancel->Cancelled() ? "cancelled" : std::strerror(error);
        }
        ShutdownAndClose(socket);
        return nullptr;
    }
    // The stream now owns the descriptor and closes it in Close or its destructor.
    return std::make_unique<SocketStream>(socket);
}

}  // namespace platform
