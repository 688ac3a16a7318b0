// The configuration web server: accept loop and one thread per connection.
#include <system_error>

#include "CBaseHttpProxyServer.h"
#include "Clock.h"
#include "HttpConnection.h"
#include "HttpRequest.h"
#include "TlsServer.h"

namespace {
constexpr size_t kRequestBufferSize = 51200;
}  // namespace

void CBaseHttpProxyServer::CfgServer() {
    m_cfgServerState = 1;
    m_errorLog.WriteLog(kLogInformational, "CfgServer: Starting on port[%d].\n", m_rootHttpPort.load());
    RunAcceptLoop(m_cfgSocket, [this](platform::SocketHandle socket, uint32_t peer, uint16_t port) {
        std::string peerText = platform::FormatIPv4(peer);
        m_errorLog.WriteLog(kLogInformational2, "CfgServer: Added new connection from [%s]\n",
                            peerText.c_str());
        // Connections beyond the cap are refused at the door rather than queued, so a
        // flood of idle clients cannot exhaust threads and memory.
        if (!m_configConnections.TryAdd(socket)) {
            m_errorLog.WriteLog(kLogWarning, "CfgServer: Too many connections, refused [%s]\n",
                                peerText.c_str());
            platform::ShutdownAndClose(socket);
            return;
        }
        StartConfigConnection(std::make_unique<CConnection>(socket, this, peer, port));
    });
    m_cfgServerState = 2;
    m_errorLog.WriteLog(kLogInformational, "CfgServer: Has stopped on port[%d].\n", m_rootHttpPort.load());
}

void CBaseHttpProxyServer::StartConfigConnection(std::unique_ptr<CConnection> connection) {
    // The thread takes the record over; if it cannot start, the record is released here.
    CConnection* record = connection.release();
    try {
        std::thread([this, record] { ServeConfigConnection(std::unique_ptr<CConnection>(record)); }).detach();
    } catch (const std::system_error&) {
        // The thread never ran: release the record here, then pause as after any failure.
        m_configConnections.Finish(std::unique_ptr<CConnection>(record));
        platform::SleepMilliseconds(1000);
    }
}

void CBaseHttpProxyServer::ServeConfigConnection(std::unique_ptr<CConnection> connection) {
    platform::SocketHandle socket = connection->socket;
    int idleMs = ConnectionIdleTimeoutMs();
    platform::SetReceiveTimeout(socket, idleMs);
    platform::SetSendTimeout(socket, idleMs);

    std::shared_ptr<CTlsContext> tlsContext = GetTlsContext();
    std::unique_ptr<CTlsSession> tls;
    if (tlsContext) {
        tls = std::make_unique<CTlsSession>(tlsContext, socket);
    }
    // A request that does not fit the buffer is dropped without an answer.
    std::vector<char> request;
    if (ReadHttpRequest(socket, tls.get(), kRequestBufferSize, request)) {
        ProcessHTMLPage(HttpRequest(request.data(), request.size()), socket, tls.get());
    }
    tls.reset();
    m_configConnections.Finish(std::move(connection));
}
