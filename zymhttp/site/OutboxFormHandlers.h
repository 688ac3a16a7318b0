// The mail page's outbox forms: "Retry Now" and "Discard" for one mail, and the grouping
// window. Each returns 1 when it took the form (what it did, or why not, goes to notes) and
// 0 when a confirmation was asked for and not given.
#pragma once

#include "CfgFormHandlers.h"

int HandleOutboxAction(CBaseHttpProxyServer& server, const HttpRequest& request, FormNotes* notes = nullptr);
int HandleGroupingSetting(CBaseHttpProxyServer& server, const HttpRequest& request,
                          FormNotes* notes = nullptr);
