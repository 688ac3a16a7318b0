// One UDP socket toward one destination: what trap senders need.
//
// Failures show only as the invalid socket from Open and a Send result of 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Sockets.h"

class Basenet {
public:
    Basenet() = default;
    Basenet(const Basenet&) = delete;
    Basenet& operator=(const Basenet&) = delete;
    virtual ~Basenet();

    // Nothing to start on this platform; records that it was asked. Returns 0.
    virtual int Start();
    // Open with any local address and an ephemeral local port.
    virtual platform::SocketHandle Open(const std::string& destination, uint16_t destinationPort);
    // Closes any earlier socket, binds a new one to local (any address when empty) and
    // localPort and remembers the destination. Returns the socket, or the invalid socket.
    virtual platform::SocketHandle Open(const std::string& local, const std::string& destination,
                                        uint16_t localPort, uint16_t destinationPort);
    // Receiving is not offered; returns -1.
    [[nodiscard]] virtual long Receive(uint8_t* buffer, size_t capacity);
    // One datagram to the destination; the count sent, 0 when nothing was sent.
    [[nodiscard]] virtual long Send(const uint8_t* bytes, size_t length);
    // Shuts the socket down and closes it; returns 1.
    virtual int Close();

    platform::SocketHandle Socket() const { return m_socket; }
    bool Started() const { return m_started; }

private:
    platform::SocketHandle m_socket = platform::kInvalidSocket;
    platform::DatagramPeer m_destination;
    bool m_destinationValid = false;
    bool m_started = false;
};
