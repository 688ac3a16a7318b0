// The proxy's server object.
#pragma once

#include "CBaseHttpProxyServer.h"

// Each override only forwards to CBaseHttpProxyServer, so configuration reading, start and stop
// behave exactly as the base class's.
class CZymHttpProxyServer : public CBaseHttpProxyServer {
public:
    int ReadServerConfig() override { return CBaseHttpProxyServer::ReadServerConfig(); }
    int Start() override { return CBaseHttpProxyServer::Start(); }
    int Stop() override { return CBaseHttpProxyServer::Stop(); }
};
