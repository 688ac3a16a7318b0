// Handlers of the three settings forms. Each returns 1 when it applied the form and 0
// when the confirmation box was not ticked (nothing is written then).
#pragma once

class CBaseHttpProxyServer;
class HttpRequest;

int HandleGeneralSettings(CBaseHttpProxyServer& server, const HttpRequest& request);
int HandleMailSettings(CBaseHttpProxyServer& server, const HttpRequest& request);
int HandleSnmpTrapSettings(CBaseHttpProxyServer& server, const HttpRequest& request);

// True when the post carries a non-empty "CFM" field.
bool IsConfirmed(const HttpRequest& request);
