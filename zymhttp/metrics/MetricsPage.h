// The answer to a scrape: every controller's state as the service last read it, what the
// service has done, and the process's own figures, in the Prometheus text format. Built
// from memory only; it never asks a controller.
#pragma once

#include <string>

class CBaseHttpProxyServer;

namespace metrics {

std::string BuildMetricsPage(CBaseHttpProxyServer& server);

}  // namespace metrics
