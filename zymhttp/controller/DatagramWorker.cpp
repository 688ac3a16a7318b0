// The loop shared by the controller's UDP workers (monitor, SNMP relay).
#include <vector>

#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"

void CBaseControllerInfo::ServeDatagrams(ControllerWorker worker, const char* role,
                                         platform::SocketHandle& slot, uint16_t port, size_t bufferSize,
                                         const DatagramHandler& handler) {
    platform::SocketHandle socket = platform::CreateUdpSocket();
    if (socket == platform::kInvalidSocket) {
        LogLine(kLogError, "%s: Controller[%d] failed to socket(...), %d %s\n", role, index,
                platform::SocketLastError(), "");
        return;
    }
    // No address reuse: a port another process holds must fail the bind, not share its datagrams.
    if (!AdoptSocket(slot, socket)) {
        platform::ShutdownAndClose(socket);
        return;
    }
    uint32_t binding = server != nullptr ? server->GetBindingAddress() : 0;
    if (!platform::BindIPv4(socket, binding, port)) {
        LogLine(kLogError, "%s: Controller[%d] failed to bind() on port[%d], err = %d %s.\n", role, index,
                port, platform::SocketLastError(), "");
    } else {
        LogLine(kLogInformational, "%s: Controller[%d] starting on port[%d].\n", role, index, port);
        // A datagram sent from here on is queued on the bound socket, not refused.
        WorkerReady(worker);
        std::vector<uint8_t> buffer(bufferSize);
        for (;;) {
            platform::DatagramPeer peer;
            long received = platform::ReceiveDatagram(socket, buffer.data(), buffer.size(), peer);
            if (received < 0) {
                int error = platform::SocketLastError();
                if (error == platform::kSocketWouldBlock) {
                    continue;
                }
                // One oversized datagram must not silence the port until the next restart.
                if (error == platform::kSocketMessageTooLong) {
                    LogLine(kLogWarning, "%s: Controller[%d] dropped a datagram larger than %d bytes.\n",
                            role, index, static_cast<int>(bufferSize));
                    continue;
                }
                break;
            }
            if (received == 0) {
                if (runFlag == 0) {
                    break;  // the socket was shut down by StopThreads
                }
                continue;  // an empty datagram
            }
            // A host outside the allowlist gets no answer and no command reaches the firmware.
            if (server != nullptr && !server->ClientAdmission().Admit(peer.address, port, "datagram")) {
                continue;
            }
            handler(socket, buffer.data(), static_cast<size_t>(received), peer);
        }
        LogLine(kLogInformational, "%s: Controller[%d] stopped on port[%d].\n", role, index, port);
    }
    std::lock_guard<std::mutex> guard(m_workerLock);
    platform::ShutdownAndClose(slot);
}
