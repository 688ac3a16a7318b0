// Handlers of the three settings forms. Each returns 1 when it took the form and 0 when the
// confirmation box was not ticked (nothing is written then). A form's keys are saved
// together; when the save fails, or a value is refused, a line for the answer page goes to
// notes (when given) and the failure to the error log.
#pragma once

#include <string>
#include <vector>

class CBaseHttpProxyServer;
class HttpRequest;

using FormNotes = std::vector<std::string>;

int HandleGeneralSettings(CBaseHttpProxyServer& server, const HttpRequest& request,
                          FormNotes* notes = nullptr);
int HandleMailSettings(CBaseHttpProxyServer& server, const HttpRequest& request, FormNotes* notes = nullptr);
int HandleSnmpTrapSettings(CBaseHttpProxyServer& server, const HttpRequest& request,
                           FormNotes* notes = nullptr);

// True when the post carries a non-empty "CFM" field.
bool IsConfirmed(const HttpRequest& request);
