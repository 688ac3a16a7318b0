// A byte stream on a connected TCP socket, and the outgoing connection that makes one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ByteStream.h"

namespace platform {

class ConnectionCancel;

// Owns the socket: closing the stream shuts it down and closes it.
class SocketStream : public ByteStream {
public:
    explicit SocketStream(SocketHandle socket) : m_socket(socket) {}
    ~SocketStream() override;

    long Read(void* buffer, size_t capacity) override;
    long Write(const void* data, size_t length) override;
    int WaitReadable(int timeoutMs) override;
    bool PeerSpokeOrLeft() override;
    bool WouldBlock() const override { return m_wouldBlock; }
    bool WantsWrite() const override { return m_wantsWrite; }
    bool SetIoTimeouts(int timeoutMs) override;
    SocketHandle Socket() const override { return m_socket; }
    void Close() override;

private:
    SocketHandle m_socket;
    bool m_wouldBlock = false;
    bool m_wantsWrite = false;
};

// The IPv4 addresses of a host name or dotted address, in the resolver's order; false
// when it has none, with the resolver's reason in failure when given.
[[nodiscard]] bool ResolveIPv4(const std::string& host, std::vector<uint32_t>& addresses,
                               std::string* failure = nullptr);

// Connects to an IPv4 address (network byte order) and port, waiting up to timeoutMs for
// the connection to be made. Returns the blocking stream, or null with the system's
// reason ("Connection refused", "Connection timed out") in failure when given. With cancel,
// the socket is watched by it from its creation on.
std::unique_ptr<SocketStream> ConnectTcp(uint32_t address, uint16_t port, int timeoutMs,
                                         std::string* failure = nullptr, ConnectionCancel* cancel = nullptr);

}  // namespace platform
