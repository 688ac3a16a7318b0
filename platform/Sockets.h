// BSD sockets with the error codes the callers were written against.
//
// Callers test a few well-known failure codes (would-block, message-too-long); the
// layer maps errno to those numbers so the same tests read the same on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// Codes callers compare against.
constexpr int kSocketWouldBlock = 10035;
constexpr int kSocketMessageTooLong = 10040;
constexpr int kSocketAddressInUse = 10048;
constexpr int kSocketAccessDenied = 10013;
constexpr int kSocketTooManyOpen = 10024;  // out of descriptors, in the process or the system

// The last socket failure of this thread as a code of the table above, or the raw
// errno value for failures that have no mapped code.
int SocketLastError();

[[nodiscard]] SocketHandle CreateTcpSocket();
// A UDP socket without address reuse: binding a port another socket holds fails with
// kSocketAddressInUse instead of splitting the port's datagrams between the two.
[[nodiscard]] SocketHandle CreateUdpSocket();

// Sets the address-reuse option, for TCP listeners only (a restarted listener can bind again
// while old connections linger); false on failure.
[[nodiscard]] bool SetReuseAddress(SocketHandle socket);

// Binds to an IPv4 address (network byte order) and port; false on failure.
[[nodiscard]] bool BindIPv4(SocketHandle socket, uint32_t address, uint16_t port);

// Receive and send timeouts in milliseconds; a call that waits longer fails with would-block.
[[nodiscard]] bool SetReceiveTimeout(SocketHandle socket, int milliseconds);
[[nodiscard]] bool SetSendTimeout(SocketHandle socket, int milliseconds);

[[nodiscard]] bool Listen(SocketHandle socket, int backlog);

// Accepts one connection (close-on-exec). Returns it, or kInvalidSocket with the
// failure in SocketLastError(); transient says whether the listening socket can go on.
[[nodiscard]] SocketHandle AcceptConnection(SocketHandle listener, uint32_t& peerAddress, uint16_t& peerPort,
                                            bool& transient);

// One receive or send on a connected socket; short counts are possible. Sends never
// raise SIGPIPE. Returns the count, 0 when the peer closed, -1 on failure.
[[nodiscard]] long Receive(SocketHandle socket, void* buffer, size_t capacity);
[[nodiscard]] long Send(SocketHandle socket, const void* data, size_t length);

// Shuts the socket down in both directions and closes it; sets it invalid. Safe on an
// invalid handle.
void ShutdownAndClose(SocketHandle& socket);

// Shutdown alone: wakes a thread blocked in accept or receive on the socket without
// releasing the descriptor under its feet.
void ShutdownBoth(SocketHandle socket);

// Waits up to timeoutMs for the socket to become readable. 1 readable, 0 not, -1 failure.
[[nodiscard]] int WaitReadable(SocketHandle socket, int timeoutMs);

// Dotted form of an IPv4 address in network byte order.
std::string FormatIPv4(uint32_t address);

// Parses dotted IPv4 text into network byte order; false when it is not an address.
[[nodiscard]] bool ParseIPv4(const std::string& text, uint32_t& address);

struct DatagramPeer {
    uint32_t address = 0;  // network byte order
    uint16_t port = 0;     // host byte order
};

// Receives one datagram. Returns its length, or -1 with SocketLastError() set. A datagram
// longer than the buffer is reported as kSocketMessageTooLong (its bytes are discarded).
[[nodiscard]] long ReceiveDatagram(SocketHandle socket, void* buffer, size_t capacity, DatagramPeer& peer);

[[nodiscard]] long SendDatagram(SocketHandle socket, const void* data, size_t length,
                                const DatagramPeer& peer);

}  // namespace platform
