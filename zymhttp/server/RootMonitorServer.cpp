// The root monitor: answers the tray manager's service summary on UDP 7890.
#include <cstring>

#include "ByteOrder.h"
#include "CBaseHttpProxyServer.h"
#include "MonitorClient.h"
#include "ZymFrame.h"

namespace {
constexpr size_t kRootMonitorBuffer = 1024;
}

// Without a running server the payload stays all zero. Otherwise it holds the controller count and
// the ports of the first controller: base plus one, as StartDevices gives controller 0. It also
// holds the binding address copied byte for byte, and BuildFrame wraps the whole payload.
std::vector<uint8_t> CBaseHttpProxyServer::BuildServiceSummary() {
    uint8_t payload[kSummarySize] = {};
    if (m_state == kServerRunning) {
        uint16_t proxyPort = static_cast<uint16_t>(m_rootHttpPort + 1);
        uint16_t monitorPort = static_cast<uint16_t>(m_monitorBasePort + 1);
        uint32_t binding = m_bindingAddress;  // network byte order already
        payload[kSummaryCount] = static_cast<uint8_t>(GetControllerCount());
        WriteLe16(payload + kSummaryProxyPort, proxyPort);
        WriteLe16(payload + kSummaryMonitorPort, monitorPort);
        std::memcpy(payload + kSummaryBinding, &binding, 4);
    }
    return BuildFrame(payload, sizeof(payload));
}

// Serves one run number handed over by Start. The run is checked against m_rootStoppedRun under
// m_pathLock before the socket is published and on each empty read. A Stop that came first
// therefore makes this thread close its own socket and end.
void CBaseHttpProxyServer::RootMonitorServer(uint64_t run) {
    platform::SocketHandle socket = platform::CreateUdpSocket();
    if (socket == platform::kInvalidSocket) {
        m_errorLog.WriteLog(kLogError, "RootMonitorServer: Failed to socket(...), %d %s\n",
                            platform::SocketLastError(), "");
        SetRootThreadState(m_rootMonitorState, kRootThreadEnded);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_pathLock);
        if (run <= m_rootStoppedRun) {
            // Stop has already passed this run, so the socket is never published and is closed
            // here.
            platform::ShutdownAndClose(socket);
            SetRootThreadState(m_rootMonitorState, kRootThreadEnded);
            return;
        }
        m_rootMonitorSocket = socket;
    }
    // No address reuse: a second service must fail here, not take part of the datagrams.
    if (!platform::BindIPv4(socket, m_bindingAddress, kMonitorBasePort)) {
        m_errorLog.WriteLog(kLogError, "RootMonitorServer: Failed to bind(...), %d %s\n",
                            platform::SocketLastError(), "");
        SetRootThreadState(m_rootMonitorState, kRootThreadEnded);
        return;
    }
    m_errorLog.WriteLog(kLogInformational, "RootMonitorServer: Starting on port[%d].\n", kMonitorBasePort);
    SetRootThreadState(m_rootMonitorState, kRootThreadServing);

    uint8_t buffer[kRootMonitorBuffer];
    for (;;) {
        platform::DatagramPeer peer;
        long received = platform::ReceiveDatagram(socket, buffer, sizeof(buffer), peer);
        // A would-block read is retried at once; any other error besides an oversized datagram
        // ends the loop.
        if (received < 0) {
            int error = platform::SocketLastError();
            if (error == platform::kSocketWouldBlock) {
                continue;
            }
            // Too large for the buffer: drop it and keep serving.
            if (error == platform::kSocketMessageTooLong) {
                m_errorLog.WriteLog(kLogWarning,
                                    "RootMonitorServer: Dropped a datagram larger than %d bytes.\n",
                                    static_cast<int>(sizeof(buffer)));
                continue;
            }
            break;
        }
        // A shut-down socket reads as an empty datagram.
        if (received == 0) {
            std::lock_guard<std::mutex> guard(m_pathLock);
            if (run <= m_rootStoppedRun) {
                break;
            }
            continue;
        }
        // Refused peers are counted and logged before the frame is even checked; only an admitted,
        // accepted frame reaches its command byte.
        if (!m_clientAdmission.Admit(peer.address, kMonitorBasePort, "datagram") ||
            !IsAcceptedDatagram(buffer, static_cast<size_t>(received))) {
            continue;
        }
        uint8_t command = buffer[5];
        m_errorLog.WriteLog(kLogInformational2, "RootMonitorServer: Got GUI command = 0x%X\n", command);
        // Every command other than this one is ignored without an answer.
        if (command != 0xF4) {
            continue;
        }
        std::vector<uint8_t> answer = BuildServiceSummary();
        m_errorLog.WriteLog(kLogInformational2, "RootMonitorServer: state = [%s], total [%d] controllers,\n",
                            StateName(m_state), answer[5]);
        // A lost answer is the manager's timeout, as on any datagram exchange.
        (void)platform::SendDatagram(socket, answer.data(), answer.size(), peer);
        m_errorLog.WriteLog(kLogInformational2,
                            "RootMonitorServer: Sent [%d] bytes to manager from RootMonitorServer.\n",
                            static_cast<int>(answer.size()));
    }
    // Every exit path, the early returns included, sets the ended state that WaitForThreadsToServe
    // and Stop rely on.
    m_errorLog.WriteLog(kLogInformational, "RootMonitorServer: Has stopped on port[%d].\n", kMonitorBasePort);
    SetRootThreadState(m_rootMonitorState, kRootThreadEnded);
}
