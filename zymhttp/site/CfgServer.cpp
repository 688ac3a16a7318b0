// The configuration web server: accepts connections and reads their requests through the
// gate; each complete request is answered on a worker thread of its own.
#include "CBaseHttpProxyServer.h"
#include "HttpConnection.h"
#include "HttpGate.h"
#include "HttpRequest.h"
#include "MonitoringRequests.h"
#include "SiteAccess.h"
#include "SitePassword.h"

namespace {
// A request that does not fit is dropped without an answer.
constexpr size_t kRequestBufferSize = 51200;
constexpr size_t kMaxConfigRequestsServed = 64;
}  // namespace

void CBaseHttpProxyServer::CfgServer() {
    m_errorLog.WriteLog(kLogInformational, "CfgServer: Starting on port[%d].\n", m_rootHttpPort.load());
    // The listener has listened since CreateCfgSocket; connections wait in its backlog.
    SetRootThreadState(m_cfgServerState, kRootThreadServing);

    HttpGateLimits limits = ServiceGateLimits(kRequestBufferSize, kMaxConfigRequestsServed);
    HttpGateHooks hooks;
    hooks.tlsContext = [this] { return GetTlsContext(); };
    hooks.claim = api::ClaimMonitoringRequest;
    hooks.serve = [this](CAcceptedRequest& connection) {
        // The monitoring paths answer before the site's login and pages are consulted.
        std::string_view bytes(connection.request.data(), connection.request.size());
        if (std::optional<std::string> answer = api::AnswerMonitoringRequest(*this, bytes)) {
            // Sent even to a client still sending: an oversized request is answered too.
            size_t sent = 0;
            while (sent < answer->size()) {
                long count = connection.stream->Write(answer->data() + sent, answer->size() - sent);
                if (count <= 0) {
                    break;
                }
                sent += static_cast<size_t>(count);
            }
            return;
        }
        HttpRequest request(connection.request.data(), connection.request.size());
        request.SetClientAddress(platform::FormatIPv4(connection.peerAddress));
        ProcessHTMLPage(request, *connection.stream, connection.peerAddress);
    };
    hooks.admit = [this](uint32_t peer) { return m_clientAdmission.Admit(peer, m_cfgPort, "connection"); };
    hooks.accepted = [this](uint32_t peer) { ConfigConnectionAccepted(peer); };
    hooks.log = [this](int level, const std::string& line) {
        m_errorLog.WriteLog(level, "%s", line.c_str());
    };
    auto gate = std::make_shared<CHttpGate>(limits, std::move(hooks));
    {
        std::lock_guard<std::mutex> guard(m_cfgGateLock);
        // Gates of earlier runs are forgotten once nothing of theirs runs any more.
        std::erase_if(m_cfgGates, [](const std::shared_ptr<CHttpGate>& old) { return old->Finished(); });
        m_cfgGates.push_back(gate);
    }
    gate->Run(m_cfgSocket);

    SetRootThreadState(m_cfgServerState, kRootThreadEnded);
    m_errorLog.WriteLog(kLogInformational, "CfgServer: Has stopped on port[%d].\n", m_rootHttpPort.load());
}

void CBaseHttpProxyServer::ConfigConnectionAccepted(uint32_t peer) {
    m_errorLog.WriteLog(kLogInformational2, "CfgServer: Added new connection from [%s]\n",
                        platform::FormatIPv4(peer).c_str());
}
