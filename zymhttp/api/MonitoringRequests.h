// The configuration port's read-only monitoring paths: "/metrics" (Prometheus) and
// "/api/..." (JSON). They answer without the site's login, to the clients the allowlist
// admits (docs/monitoring.md), and every request to them gets an answer: a query string,
// a method other than GET and HEAD, a body or an oversized head is refused with a 4xx
// status instead of the silent close the site's pages give.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "HttpGate.h"

class CBaseHttpProxyServer;

namespace api {

// The gate's claim hook: kNotClaimed for any request not (or no longer possibly) to the
// monitoring paths, so the site's pages are read exactly as before; for the monitoring
// paths kComplete once the head has ended and any body declared has arrived.
RequestClaim ClaimMonitoringRequest(const char* data, size_t length);

// The whole answer (head and body) to a request the claim took; nothing for any other
// request, which the site answers.
std::optional<std::string> AnswerMonitoringRequest(CBaseHttpProxyServer& server, std::string_view request);

}  // namespace api
