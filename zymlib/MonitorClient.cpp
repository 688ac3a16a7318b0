/*
 * Runs the manager's UDP monitor queries. MonitorExchange sends one datagram and waits for one
 * answer on a new socket, and that socket is closed on every path once it has opened.
 * DiscoverControllers builds on it: it first asks the root monitor port for the service summary,
 * then asks each controller's monitor port, counting up from the first monitor port, for its kind.
 * PollControllerStatus asks again only at the ports that discovery recorded, so it must run after
 * DiscoverControllers has filled the summary.
 */
#include "MonitorClient.h"

#include "ByteOrder.h"
#include "CConfigFile.h"
#include "Sockets.h"
#include "ZymFrame.h"

size_t MonitorExchange(const std::string& host, uint16_t port, const uint8_t* request, size_t requestLength,
                       std::vector<uint8_t>& answer, int timeoutMs) {
    platform::DatagramPeer peer;
    if (!platform::ParseIPv4(host, peer.address)) {
        return 0;
    }
    peer.port = port;
    platform::SocketHandle socket = platform::CreateUdpSocket();
    if (socket == platform::kInvalidSocket) {
        return 0;
    }
    // The byte count is returned even when IsValidAnswer rejects the answer, so a nonzero return
    // means bytes came back, not that answer was filled.
    size_t received = 0;
    if (platform::SendDatagram(socket, request, requestLength, peer) > 0 &&
        platform::WaitReadable(socket, timeoutMs) == 1) {
        uint8_t buffer[512];
        platform::DatagramPeer from;
        long count = platform::ReceiveDatagram(socket, buffer, sizeof(buffer), from);
        if (count > 0) {
            received = static_cast<size_t>(count);
            if (IsValidAnswer(buffer, received)) {
                answer.assign(buffer, buffer + received);
            }
        }
    }
    platform::ShutdownAndClose(socket);
    return received;
}

std::string MonitorHostFromConfig(const std::string& configPath) {
    CConfigFile config;
    config.SetPath(configPath);
    std::string host;
    if (!config.GetValue(settings::kBindingIp, host) || host.empty() || host == "0.0.0.0") {
        return "127.0.0.1";
    }
    return host;
}

bool DiscoverControllers(const std::string& host, ServiceSummary& summary, int timeoutMs) {
    summary = ServiceSummary();
    std::vector<uint8_t> request = BuildFrame({kMonitorServiceSummary});
    // If an answer arrives but is not accepted, these zero bytes stay in place and the fields
    // below are read from them.
    std::vector<uint8_t> answer(15, 0);
    if (MonitorExchange(host, kRootMonitorPort, request.data(), request.size(), answer, timeoutMs) == 0) {
        return false;
    }
    int count = answer[kFrameCode + kSummaryCount];
    summary.firstProxyPort = ReadLe16(answer.data() + kFrameCode + kSummaryProxyPort);
    summary.firstMonitorPort = ReadLe16(answer.data() + kFrameCode + kSummaryMonitorPort);
    // For example, a first proxy port of 8001 gives 8000. A first proxy port of 0 wraps to 65535
    // through the 16-bit cast.
    summary.configurationPort = static_cast<uint16_t>(summary.firstProxyPort - 1);
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> kindRequest = BuildFrame({kMonitorControllerKind});
        std::vector<uint8_t> kindAnswer(7, 0);
        // Controller i is monitored at firstMonitorPort + i and proxied at firstProxyPort + i. For
        // example, with 7891 and 8001, i = 2 gives 7893 and 8003.
        uint16_t monitorPort = static_cast<uint16_t>(summary.firstMonitorPort + i);
        // A controller that does not answer is left out of the list, so list positions no longer
        // match i.
        if (MonitorExchange(host, monitorPort, kindRequest.data(), kindRequest.size(), kindAnswer,
                            timeoutMs) > 0) {
            MonitoredController controller;
            controller.kind = kindAnswer[5];
            controller.proxyPort = static_cast<uint16_t>(summary.firstProxyPort + i);
            controller.monitorPort = monitorPort;
            controller.running = true;
            summary.controllers.push_back(controller);
        }
    }
    return true;
}

void PollControllerStatus(const std::string& host, ServiceSummary& summary, int timeoutMs) {
    std::vector<uint8_t> request = BuildFrame({kMonitorControllerAlive});
    for (MonitoredController& controller : summary.controllers) {
        std::vector<uint8_t> answer;
        // Any bytes received count as alive, whether or not the answer passes IsValidAnswer.
        controller.running = MonitorExchange(host, controller.monitorPort, request.data(), request.size(),
                                             answer, timeoutMs) > 0;
    }
}
