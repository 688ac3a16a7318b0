// What the manager's lists and links show, worked out from the service's answers and
// its configuration file. No user interface code here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MonitorClient.h"

class CConfigFile;

namespace gui {

// Kind of a controller whose kind query has never been answered.
constexpr int kUnknownKind = -1;

// Name of a controller kind code; "UNKNOWN" for codes without one.
const char* ControllerKindName(int kind);

struct ListRow {
    std::string device;
    std::string port;
    std::string state;
    uint16_t launchPort = 0;  // the port a launch from this row opens
};

// Rows of the controller list: none unless the service runs and announced a proxy port;
// then the configuration port, then one row per controller in monitor port order.
std::vector<ListRow> BuildControllerRows(const ServiceSummary& summary, bool serviceRunning);

// "scheme://host:port". Empty when host is not a dotted IPv4 address, so a damaged
// configuration value never reaches the desktop's URL handler.
std::string BuildLaunchUrl(bool https, const std::string& host, uint16_t port);

// How the service's configuration pages are reached, from its configuration file.
struct ServiceLink {
    bool https = false;  // HTTPS reads "YES", any letter case
    std::string host;    // BindingIp, or 127.0.0.1 when absent, empty or 0.0.0.0
    uint16_t port = 0;   // HTTPPort as a decimal; the service's default when absent or empty
};
ServiceLink ReadServiceLink(const std::string& serviceConfigPath);

// Records the "Auto-Minimize to system tray" check mark in the manager's own file.
bool WriteAutoTray(CConfigFile& ownConfig, bool checked);

// Text of one pipe message as it arrived (length bytes): from offset 8 up to the first
// zero byte or the end of the data, whichever comes first, cut to the balloon limit.
std::string PipeMessageText(const uint8_t* message, size_t length);

// The first limit characters of UTF-8 text, never splitting a character; a byte that
// does not start a valid sequence counts as one character.
std::string CutToCharacters(const std::string& text, size_t limit);

}  // namespace gui
