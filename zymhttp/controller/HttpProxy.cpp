// The per-controller HTTP proxy: one request per connection, tunnelled to the firmware's
// web manager, its answer written back unchanged.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CBaseControllerInfo.h"
#include "CBaseHttpProxyServer.h"
#include "CDebugX.h"
#include "Clock.h"
#include "HttpConnection.h"
#include "HttpGate.h"

namespace {
constexpr int kBindAttempts = 300;
constexpr unsigned kBindPauseMs = 5000;
// Room for a burst of clients connecting at once; the gate takes them over quickly.
constexpr int kListenBacklog = 511;
constexpr size_t kMaxProxyRequestsServed = 32;
// Requests and responses may grow to this size; a request that reaches it is dropped.
constexpr size_t kProxyBufferLimit = 0x500000;
constexpr size_t kTunnelResponseSize = 196602;

// What a browser gets when the controller does not answer, instead of a silent close.
std::string BadGatewayAnswer(int result) {
    std::string body =
        "<!DOCTYPE html>\r\n<html lang=\"en\"><head><meta name=\"viewport\" content=\"width=device-width, "
        "initial-scale=1\"><title>Controller Did Not Answer</title></head><body><h3>The controller did not "
        "answer (error " +
        std::to_string(result) + ").</h3></body></html>\r\n";
    return "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
}  // namespace

bool CBaseControllerInfo::CreateHTTPSocket() {
    platform::SocketHandle socket = platform::CreateTcpSocket();
    if (socket == platform::kInvalidSocket) {
        CDebugX::Instance().Trace(kTraceToEventLog | kTraceError,
                                  "CreateHTTPSocket: Failed to socket(..), %d %s\n",
                                  platform::SocketLastError(), "");
        return false;
    }
    uint32_t binding = server != nullptr ? server->GetBindingAddress() : 0;
    for (int attempt = 0;; ++attempt) {
        if (attempt == kBindAttempts) {
            CDebugX::Instance().Trace(kTraceToEventLog | kTraceTransfer | kTraceError,
                                      "CreateHTTPSocket: Controller[%d] failed to bind(...), %d %s\n", index,
                                      platform::SocketLastError(), "");
            platform::ShutdownAndClose(socket);
            return false;
        }
        if (!platform::SetReuseAddress(socket)) {
            LogLine(kLogWarning,
                    "CreateHTTPSocket: Controller[%d] failed to setsockopt(SO_REUSEADDR), %d %s\n", index,
                    platform::SocketLastError(), "");
        }
        if (platform::BindIPv4(socket, binding, httpProxyPort)) {
            break;
        }
        int error = platform::SocketLastError();
        // Waiting does not give the process the right to a privileged port.
        if (error == platform::kSocketAccessDenied) {
            LogLine(kLogError,
                    "CreateHTTPSocket: Controller[%d] failed to bind(...), %d %s. No permission to use "
                    "port %d.\n",
                    index, error, "", httpProxyPort);
            platform::ShutdownAndClose(socket);
            return false;
        }
        LogLine(kLogWarning, "CreateHTTPSocket: Controller[%d] failed to bind(...), %d %s. retry = %d\n",
                index, error, "", attempt);
        platform::SleepMilliseconds(kBindPauseMs);
    }
    if (!platform::Listen(socket, kListenBacklog)) {
        LogLine(kLogError, "CreateHTTPSocket: Controller[%d] failed to listen(...), %d %s\n", index,
                platform::SocketLastError(), "");
        platform::ShutdownAndClose(socket);
        return false;
    }
    LogLine(kLogInformational, "CreateHTTPSocket: Controller[%d] OK\n", index);
    std::lock_guard<std::mutex> guard(m_workerLock);
    m_httpSocket = socket;
    return true;
}

void CBaseControllerInfo::HttpServer() {
    LogLine(kLogInformational, "HttpServer: Controller[%d] starting on port[%d].\n", index, httpProxyPort);
    // The socket listens since StartThreads: connections wait in its backlog for the gate.
    WorkerReady(kWorkerHttp);
    HttpGateLimits limits = ServiceGateLimits(kProxyBufferLimit, kMaxProxyRequestsServed);
    HttpGateHooks hooks;
    // The gate's own hooks run on this thread, which the controller outlives; a worker
    // holds the controller only while it serves a request.
    hooks.tlsContext = [this] { return server != nullptr ? server->GetTlsContext() : nullptr; };
    hooks.serve = [weak = weak_from_this()](CAcceptedRequest& connection) {
        if (std::shared_ptr<CBaseControllerInfo> self = weak.lock()) {
            self->HttpClient(connection);
        }
    };
    // The proxy carries the firmware's own web manager, which changes arrays and settings:
    // the same hosts as the site's may reach it.
    hooks.admit = [this](uint32_t peer) {
        return server == nullptr || server->ClientAdmission().Admit(peer, httpProxyPort, "connection");
    };
    hooks.accepted = [this](uint32_t peer) {
        LogLine(kLogInformational2, "HttpServer: Controller[%d] added new connection from [%s]\n", index,
                platform::FormatIPv4(peer).c_str());
    };
    hooks.log = [this](int level, const std::string& line) { LogLine(level, "%s", line.c_str()); };
    CHttpGate gate(limits, std::move(hooks));
    gate.Run(m_httpSocket);
    // A request still being served logs through the server: this worker ends only after
    // the last one, so whoever waits for the controller's workers waits for them too.
    gate.WaitForWorkers();
    {
        std::lock_guard<std::mutex> guard(m_workerLock);
        platform::ShutdownAndClose(m_httpSocket);
    }
    LogLine(kLogInformational, "HttpServer: Controller[%d] has stopped on port[%d].\n", index, httpProxyPort);
}

void CBaseControllerInfo::HttpClient(CAcceptedRequest& connection) {
    // Counted from the worker taking the request to the last byte of the answer.
    const auto started = std::chrono::steady_clock::now();
    monitor.proxyOpen.Add(1);
    struct Served {
        CControllerMonitor& monitor;
        std::chrono::steady_clock::time_point started;
        ~Served() {
            monitor.proxyOpen.Add(-1);
            monitor.proxyDuration.Observe(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
    } served{monitor, started};
    std::string peerText = platform::FormatIPv4(connection.peerAddress);
    const std::vector<char>& request = connection.request;
    CDebugX::Instance().Trace(kTraceTransfer | kTraceWarning,
                              "HttpClient: Controller[%d] received [%d] bytes from client[%s]\n", index,
                              static_cast<int>(request.size()), peerText.c_str());
    LogLine(kLogInformational2, "HttpClient: Controller[%d] received [%d] bytes from client[%s]\n", index,
            static_cast<int>(request.size()), peerText.c_str());
    auto response = std::make_unique_for_overwrite<uint8_t[]>(kTunnelResponseSize);
    int responseLength = 0;
    int result = ZymHttp(reinterpret_cast<const uint8_t*>(request.data()), static_cast<int>(request.size()),
                         response.get(), responseLength);
    if (result == zymresult::kOk) {
        result = TunnelAnswerResult(response.get(), responseLength);
    }
    std::string failure;
    const void* answer = response.get();
    if (result != zymresult::kOk) {
        CDebugX::Instance().Trace(kTraceToEventLog | kTraceError,
                                  "HttpClient: Controller[%d] failed to ZymHttp(...)1, Error Code = %X\n",
                                  index, result);
        LogLine(kLogError, "HttpClient: Controller[%d] failed to ZymHttp(...)1, Error Code = %X\n", index,
                result);
        monitor.proxyFailures.Add();
        failure = BadGatewayAnswer(result);
        answer = failure.data();
        responseLength = static_cast<int>(failure.size());
    }
    if (responseLength > 0) {
        long sent = SendWithReadabilityCheck(*connection.stream, answer, static_cast<size_t>(responseLength));
        if (sent >= 0) {
            CDebugX::Instance().Trace(kTraceTransfer | kTraceWarning,
                                      "HttpClient: Controller[%d] sent [%d] bytes back to client[%s]\n",
                                      index, static_cast<int>(sent), peerText.c_str());
            LogLine(kLogInformational2, "HttpClient: Controller[%d] sent [%d] bytes back to client[%s]\n",
                    index, static_cast<int>(sent), peerText.c_str());
        }
    }
}
