// The per-controller SNMP relay: datagrams passed to the firmware's agent and back.
#include <chrono>

#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"

void CBaseControllerInfo::SnmpServer() {
    // One answer buffer, captured by reference, serves every datagram the callback handles; its
    // size is the capacity also passed to ServeDatagrams.
    uint8_t answer[zymresult::kSnmpResponseCapacity];
    ServeDatagrams(
        kWorkerSnmp, "SnmpServer", m_snmpSocket, snmpPort, zymresult::kSnmpResponseCapacity,
        [&](platform::SocketHandle socket, const uint8_t* request, size_t length,
            const platform::DatagramPeer& peer) {
            LogLine(kLogInformational, "SNMPServer: recvfrom %d bytes\n", static_cast<int>(length));
            int answerLength = 0;
            const auto started = std::chrono::steady_clock::now();
            int result = SnmpTunnel(request, static_cast<int>(length), answer, answerLength);
            // Timed before the result is checked, so failed tunnel calls count in the duration
            // too.
            monitor.snmpDuration.Observe(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            // On failure the peer gets no datagram at all; only the unanswered count records it.
            if (result != zymresult::kOk) {
                monitor.snmpUnanswered.Add();
                return;
            }
            long sent = platform::SendDatagram(socket, answer, static_cast<size_t>(answerLength), peer);
            LogLine(kLogInformational, "SNMPServer: sendto %d bytes\n", static_cast<int>(sent));
        });
}
