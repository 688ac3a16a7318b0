// Asks the service manager stand-in how the proxy service is doing.
#pragma once

#include <string>

namespace gui {

// The service's current state (1 stopped, 2 start pending, 3 stop pending, 4 running),
// or -1. A service that is not there (no control socket, or nobody behind it) gives -1
// quietly; any other failure also fills error with a text for the user.
int QueryServiceState(const std::string& serviceName, std::string& error, int timeoutMs = 2000);

}  // namespace gui
