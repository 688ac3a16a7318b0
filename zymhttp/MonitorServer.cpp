// The per-controller monitor: alive and kind answers, everything else passed to the firmware.
#include <vector>

#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"
#include "ZymFrame.h"

namespace {
constexpr size_t kMonitorBuffer = 4096;
}

void CBaseControllerInfo::MonitorServer() {
    platform::SocketHandle socket = platform::CreateUdpSocket();
    if (socket == platform::kInvalidSocket) {
        LogLine(kLogError, "MonitorServer: Controller[%d] failed to socket(...), %d %s\n", index,
                platform::SocketLastError(), "");
        return;
    }
    if (!platform::SetReuseAddress(socket)) {
        LogLine(kLogWarning, "MonitorServer: Controller[%d] failed to setsockopt(SO_REUSEADDR), %d %s\n",
                index, platform::SocketLastError(), "");
    }
    if (!AdoptSocket(m_monitorSocket, socket)) {
        platform::ShutdownAndClose(socket);
        return;
    }
    uint32_t binding = server != nullptr ? server->GetBindingAddress() : 0;
    if (!platform::BindIPv4(socket, binding, monitorPort)) {
        LogLine(kLogError, "MonitorServer: Controller[%d] failed to bind() on port[%d], err = %d %s.\n",
                index, monitorPort, platform::SocketLastError(), "");
    } else {
        LogLine(kLogInformational, "MonitorServer: Controller[%d] starting on port[%d].\n", index,
                monitorPort);
        std::vector<uint8_t> request(kMonitorBuffer);
        std::vector<uint8_t> answer(kMonitorBuffer);
        for (;;) {
            platform::DatagramPeer peer;
            long received = platform::ReceiveDatagram(socket, request.data(), request.size(), peer);
            if (received < 0) {
                int error = platform::SocketLastError();
                if (error == platform::kSocketWouldBlock) {
                    continue;
                }
                // One oversized datagram must not silence the port until the next restart.
                if (error == platform::kSocketMessageTooLong) {
                    LogLine(kLogWarning,
                            "MonitorServer: Controller[%d] dropped a datagram larger than %d bytes.\n", index,
                            static_cast<int>(kMonitorBuffer));
                    continue;
                }
                break;
            }
            if (received == 0) {
                if (runFlag == 0) {
                    break;  // the socket was shut down by StopThreads
                }
                continue;
            }
            if (!IsAcceptedDatagram(request.data(), static_cast<size_t>(received))) {
                continue;
            }
            uint8_t command = request[5];
            LogLine(kLogInformational2, "MonitorServer: Controller[%d] got GUI command = 0x%X\n", index,
                    command);
            int answerLength = 0;
            std::vector<uint8_t> fixed;
            if (command == 0xD0) {
                fixed = BuildFrame({0x01});
            } else if (command == 0xD1) {
                fixed = BuildFrame({static_cast<uint8_t>(GetKind())});
            }
            const uint8_t* reply = answer.data();
            if (!fixed.empty()) {
                reply = fixed.data();
                answerLength = static_cast<int>(fixed.size());
            } else if (SendCommand(zym::kCmdRawPassThrough, request.data(), static_cast<int>(received),
                                   answer.data(), static_cast<int>(answer.size()),
                                   answerLength) != zymresult::kOk) {
                answerLength = 0;
            }
            platform::SendDatagram(socket, reply, static_cast<size_t>(answerLength), peer);
            LogLine(kLogInformational2,
                    "MonitorServer: Controller[%d] sent [%d] bytes back to the manager.\n", index,
                    answerLength);
        }
        LogLine(kLogInformational, "MonitorServer: Controller[%d] stopped on port[%d].\n", index,
                monitorPort);
    }
    std::lock_guard<std::mutex> guard(m_workerLock);
    platform::ShutdownAndClose(m_monitorSocket);
}
