/*
 * Wraps one UDP socket bound locally and aimed at a single IPv4 destination. Open replaces any
 * earlier socket, Send goes to the remembered peer, and the destructor closes it. Only sending is
 * supported.
 */
#include "Basenet.h"

Basenet::~Basenet() {
    Close();
}

int Basenet::Start() {
    m_started = true;
    return 0;
}

platform::SocketHandle Basenet::Open(const std::string& destination, uint16_t destinationPort) {
    return Open("", destination, 0, destinationPort);
}

platform::SocketHandle Basenet::Open(const std::string& local, const std::string& destination,
                                     uint16_t localPort, uint16_t destinationPort) {
    // The argument checks come before Close, so a rejected local or destination string leaves an
    // earlier socket in place.
    uint32_t localAddress = 0;  // any
    if (!local.empty() && !platform::ParseIPv4(local, localAddress)) {
        return platform::kInvalidSocket;
    }
    if (destination.empty()) {
        return platform::kInvalidSocket;
    }
    Close();
    m_socket = platform::CreateUdpSocket();
    if (m_socket == platform::kInvalidSocket) {
        return platform::kInvalidSocket;
    }
    if (!platform::BindIPv4(m_socket, localAddress, localPort)) {
        Close();
        return platform::kInvalidSocket;
    }
    // A destination that is not dotted IPv4 leaves the socket open but sends nothing.
    m_destination = platform::DatagramPeer();
    m_destinationValid = platform::ParseIPv4(destination, m_destination.address);
    m_destination.port = destinationPort;
    return m_socket;
}

long Basenet::Receive(uint8_t*, size_t) {
    return -1;
}

long Basenet::Send(const uint8_t* bytes, size_t length) {
    if (m_socket == platform::kInvalidSocket || !m_destinationValid || bytes == nullptr) {
        return 0;
    }
    long sent = platform::SendDatagram(m_socket, bytes, length, m_destination);
    // Negative platform results are folded into 0, so callers see either a count or nothing sent.
    return sent < 0 ? 0 : sent;
}

int Basenet::Close() {
    platform::ShutdownAndClose(m_socket);
    // Clearing the flag makes any Send before the next Open return 0.
    m_destinationValid = false;
    return 1;
}
