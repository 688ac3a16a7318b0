// The per-controller SNMP relay: datagrams passed to the firmware's agent and back.
#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"

void CBaseControllerInfo::SnmpServer() {
    // The socket is created by this thread and handed to m_snmpSocket, which is where StopThreads
    // finds it to shut it down.
    platform::SocketHandle socket = platform::CreateUdpSocket();
    if (socket == platform::kInvalidSocket) {
        LogLine(kLogError, "SnmpServer: Controller[%d] failed to socket(...), %d %s\n", index,
                platform::SocketLastError(), "");
        return;
    }
    if (!platform::SetReuseAddress(socket)) {
        LogLine(kLogWarning, "SnmpServer: Controller[%d] failed to setsockopt(SO_REUSEADDR), %d %s\n", index,
                platform::SocketLastError(), "");
    }
    // If adoption fails, the new socket is closed here and the thread ends without binding.
    if (!AdoptSocket(m_snmpSocket, socket)) {
        platform::ShutdownAndClose(socket);
        return;
    }
    // Without a server the relay binds to address 0, that is, every local interface.
    uint32_t binding = server != nullptr ? server->GetBindingAddress() : 0;
    if (!platform::BindIPv4(socket, binding, snmpPort)) {
        LogLine(kLogError, "SnmpServer: Controller[%d] failed to bind() on port[%d], err = %d %s.\n", index,
                snmpPort, platform::SocketLastError(), "");
    } else {
        LogLine(kLogInformational, "SnmpServer: Controller[%d] starting on port[%d].\n", index, snmpPort);
        // Request and answer share one capacity; a larger incoming datagram is reported as too
        // long and skipped below.
        uint8_t request[zymresult::kSnmpResponseCapacity];
        uint8_t answer[zymresult::kSnmpResponseCapacity];
        for (;;) {
            platform::DatagramPeer peer;
            long received = platform::ReceiveDatagram(socket, request, sizeof(request), peer);
            if (received < 0) {
                int error = platform::SocketLastError();
                // A would-block result simply retries the read.
                if (error == platform::kSocketWouldBlock) {
                    continue;
                }
                // One oversized datagram must not silence the relay until the next restart.
                if (error == platform::kSocketMessageTooLong) {
                    LogLine(kLogWarning,
                            "SnmpServer: Controller[%d] dropped a datagram larger than %d bytes.\n", index,
                            static_cast<int>(sizeof(request)));
                    continue;
                }
                // Any other receive error ends the relay.
                break;
            }
            // An empty read counts as shutdown only once runFlag is cleared; otherwise it is
            // treated as an empty datagram and ignored.
            if (received == 0) {
                if (runFlag == 0) {
                    break;  // the socket was shut down by StopThreads
                }
                continue;
            }
            LogLine(kLogInformational, "SNMPServer: recvfrom %d bytes\n", static_cast<int>(received));
            int answerLength = 0;
            // When the tunnel call fails, nothing is sent back for that datagram.
            if (SnmpTunnel(request, static_cast<int>(received), answer, answerLength) != zymresult::kOk) {
                continue;
            }
            long sent = platform::SendDatagram(socket, answer, static_cast<size_t>(answerLength), peer);
            LogLine(kLogInformational, "SNMPServer: sendto %d bytes\n", static_cast<int>(sent));
        }
        LogLine(kLogInformational, "SnmpServer: Controller[%d] stopped on port[%d].\n", index, snmpPort);
    }
    // The socket is closed under m_workerLock on both the bind-failure path and the stopped path.
    std::lock_guard<std::mutex> guard(m_workerLock);
    platform::ShutdownAndClose(m_snmpSocket);
}
