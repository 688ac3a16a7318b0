// The configuration web server: accept loop and one thread per connection.
#include <chrono>
#include <system_error>

#include "CBaseHttpProxyServer.h"
#include "Clock.h"
#include "HttpRequest.h"
#include "PlatformPaths.h"
#include "TlsServer.h"

namespace {
constexpr size_t kRequestBufferSize = 51200;
constexpr size_t kReadPiece = 1024;
// Connections served at once; more are refused at the door rather than queued, so a
// flood of idle clients cannot exhaust threads and memory.
constexpr size_t kMaxConfigConnections = 64;
constexpr int kDefaultIdleSeconds = 60;

int IdleTimeoutMs() {
    // ZYM_IDLE_TIMEOUT_SECONDS shortens the wait for tests.
    long seconds = CStrUtil::DecimalValue(platform::GetEnvironment("ZYM_IDLE_TIMEOUT_SECONDS"));
    return static_cast<int>((seconds > 0 ? seconds : kDefaultIdleSeconds) * 1000);
}

}  // namespace

void CBaseHttpProxyServer::CfgServer() {
    m_cfgServerState = 1;
    m_errorLog.WriteLog(kLogInformational, "CfgServer: Starting on port[%d].\n", m_rootHttpPort.load());
    for (;;) {
        uint32_t peerAddress = 0;
        uint16_t peerPort = 0;
        bool transient = false;
        platform::SocketHandle socket =
            platform::AcceptConnection(m_cfgSocket, peerAddress, peerPort, transient);
        if (socket == platform::kInvalidSocket) {
            if (transient) {
                platform::SleepMilliseconds(100);
                continue;
            }
            break;
        }
        std::string peerText = platform::FormatIPv4(peerAddress);
        m_errorLog.WriteLog(kLogInformational2, "CfgServer: Added new connection from [%s]\n",
                            peerText.c_str());
        {
            std::lock_guard<std::mutex> guard(m_connectionLock);
            if (m_activeConnections.size() >= kMaxConfigConnections) {
                m_errorLog.WriteLog(kLogWarning, "CfgServer: Too many connections, refused [%s]\n",
                                    peerText.c_str());
                platform::ShutdownAndClose(socket);
                continue;
            }
            m_activeConnections.insert(socket);
        }
        auto connection = std::make_unique<CConnection>(socket, this, peerAddress, peerPort);
        StartConfigConnection(std::move(connection));
    }
    m_cfgServerState = 2;
    m_errorLog.WriteLog(kLogInformational, "CfgServer: Has stopped on port[%d].\n", m_rootHttpPort.load());
}

void CBaseHttpProxyServer::StartConfigConnection(std::unique_ptr<CConnection> connection) {
    platform::SocketHandle socket = connection->socket;
    try {
        std::thread(&CBaseHttpProxyServer::ServeConfigConnection, this, std::move(connection)).detach();
    } catch (const std::system_error&) {
        // The record went down with the failed thread start and closed the socket.
        {
            std::lock_guard<std::mutex> guard(m_connectionLock);
            m_activeConnections.erase(socket);
        }
        m_connectionsDone.notify_all();
        platform::SleepMilliseconds(1000);
    }
}

void CBaseHttpProxyServer::ServeConfigConnection(std::unique_ptr<CConnection> connection) {
    platform::SocketHandle socket = connection->socket;
    int idleMs = IdleTimeoutMs();
    platform::SetReceiveTimeout(socket, idleMs);
    platform::SetSendTimeout(socket, idleMs);

    std::shared_ptr<CTlsContext> tlsContext = GetTlsContext();
    std::unique_ptr<CTlsSession> tls;
    if (tlsContext) {
        tls = std::make_unique<CTlsSession>(tlsContext, socket);
    }

    std::vector<char> buffer(kRequestBufferSize);
    size_t received = 0;
    bool complete = false;
    // A request that does not fit the buffer is dropped without an answer.
    while (received < buffer.size()) {
        size_t piece = std::min(kReadPiece, buffer.size() - received);
        long count;
        if (tls) {
            count = tls->Valid() ? tls->Read(buffer.data() + received, static_cast<int>(piece)) : -1;
        } else {
            count = platform::Receive(socket, buffer.data() + received, piece);
        }
        if (count <= 0) {
            break;
        }
        received += static_cast<size_t>(count);
        if (HttpRequest::IsComplete(buffer.data(), received)) {
            complete = true;
            break;
        }
    }
    if (complete) {
        HttpRequest request(buffer.data(), received);
        ProcessHTMLPage(request, socket, tls.get());
    }
    tls.reset();
    // Closed under the lock: the descriptor's number leaves the set before it can be
    // reused, and the server is not destroyed before this thread has let go of it.
    std::lock_guard<std::mutex> guard(m_connectionLock);
    m_activeConnections.erase(socket);
    connection.reset();
    m_connectionsDone.notify_all();
}

void CBaseHttpProxyServer::CloseActiveConnections() {
    std::unique_lock<std::mutex> guard(m_connectionLock);
    for (platform::SocketHandle socket : m_activeConnections) {
        platform::ShutdownBoth(socket);
    }
    m_connectionsDone.wait_for(guard, std::chrono::seconds(10),
                               [this] { return m_activeConnections.empty(); });
}
