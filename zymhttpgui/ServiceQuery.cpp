#include "ServiceQuery.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "GuiTexts.h"
#include "ServiceHost.h"

namespace gui {

int QueryServiceState(const std::string& serviceName, std::string& error, int timeoutMs) {
    error.clear();
    uint32_t state = 0;
    // Interrogate makes the service report its state afresh, as a status query would.
    int result = platform::SendServiceControl(serviceName, platform::kControlInterrogate, state, timeoutMs);
    if (result == 0) {
        return static_cast<int>(state);
    }
    if (result != ENOENT && result != ECONNREFUSED) {
        char text[256];
        std::snprintf(text, sizeof(text), kQueryFailed, kAppTitle, result, std::strerror(result));
        error = text;
    }
    return -1;
}

}  // namespace gui
