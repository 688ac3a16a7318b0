/*
 * Turns discovery results and the service's settings file into what the dialog shows and opens:
 * controller list rows, launch URLs and the service's link. It also extracts the text of pipe
 * messages. BuildControllerRows puts a configuration assistant row first, one port below the first
 * proxy port, then one row per controller; each row keeps its port for launching. Pipe message
 * text is cut by characters, not bytes, so a multi-byte UTF-8 character is not split.
 */
#include "ManagerRows.h"

#include <cstdio>
#include <cstring>

#include "CConfigFile.h"
#include "CStrUtil.h"
#include "GuiTexts.h"
#include "Sockets.h"

namespace gui {

const char* ControllerKindName(int kind) {
    static const char* const kNames[] = {"COM", "PCI", "SCSI-INBAND", "ETHERNET", "SAS", "NVME"};
    // Any kind outside the six names, negative or 6 and up, reads as UNKNOWN.
    if (kind < 0 || kind >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) {
        return "UNKNOWN";
    }
    return kNames[kind];
}

std::vector<ListRow> BuildControllerRows(const ServiceSummary& summary, bool serviceRunning) {
    std::vector<ListRow> rows;
    // No proxy port announced or no service process gives an empty list, so no stale rows remain.
    if (summary.firstProxyPort == 0 || !serviceRunning) {
        return rows;
    }
    const uint16_t cfgPort = static_cast<uint16_t>(summary.firstProxyPort - 1);
    // The assistant row is always shown as running.
    rows.push_back({kCfgAssistant, std::to_string(cfgPort), kRunning, cfgPort});
    int number = 0;
    for (const MonitoredController& controller : summary.controllers) {
        char device[64];
        std::snprintf(device, sizeof(device), kControllerRow, ++number, ControllerKindName(controller.kind));
        rows.push_back({device, std::to_string(controller.proxyPort),
                        controller.running ? kRunning : kStoppedState, controller.proxyPort});
    }
    return rows;
}

std::string BuildLaunchUrl(bool https, const std::string& host, uint16_t port) {
    uint32_t address = 0;
    // Only dotted IPv4 hosts are accepted, and the URL holds the address as re-formatted.
    if (!platform::ParseIPv4(host, address)) {
        return "";
    }
    char url[64];
    std::snprintf(url, sizeof(url), "%s://%s:%d", https ? "https" : "http",
                  platform::FormatIPv4(address).c_str(), port);
    return url;
}

ServiceLink ReadServiceLink(const std::string& serviceConfigPath) {
    CConfigFile config;
    config.SetPath(serviceConfigPath);
    ServiceLink link;
    std::string value;
    config.GetValue(settings::kHttps, value);
    link.https = value == "YES";  // as the service reads it: anything else is plain HTTP
    // The service falls back to its default port the same way.
    if (config.GetValue(settings::kHttpPort, value) && !value.empty()) {
        link.port = static_cast<uint16_t>(CStrUtil::DecimalValue(value));
    } else {
        link.port = settings::kDefaultHttpPort;
    }
    link.host = MonitorHostFromConfig(serviceConfigPath);
    return link;
}

bool WriteAutoTray(CConfigFile& ownConfig, bool checked) {
    // Stored as YES or NO.
    return ownConfig.SetValue(settings::kAutoTray, checked ? "YES" : "NO");
}

std::string PipeMessageText(const uint8_t* message, size_t length) {
    // The text starts 8 bytes in; a message of 8 bytes or fewer gives an empty string.
    constexpr size_t kTextOffset = 8;
    if (length <= kTextOffset) {
        return "";
    }
    const char* text = reinterpret_cast<const char*>(message) + kTextOffset;
    // strnlen stops at the first null or the message end, whichever comes first.
    std::string whole(text, strnlen(text, length - kTextOffset));
    return CutToCharacters(whole, kBalloonTextLimit);
}

namespace {

// Length of the UTF-8 sequence starting at text[at], or 1 when it is not a valid one.
size_t SequenceLength(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    // Lead byte patterns: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; any other, such as
    // a stray 10xxxxxx, counts as one byte.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 1;
    // A sequence running past the end counts as one byte.
    if (at + length > text.size()) {
        return 1;
    }
    for (size_t i = 1; i < length; ++i) {
        // Each following byte must be a 10xxxxxx continuation, or the lead counts alone.
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return length;
}

}  // namespace

std::string CutToCharacters(const std::string& text, size_t limit) {
    size_t at = 0;
    // Counts characters, not bytes: "aéb" with limit 2 keeps "aé", which is 3 bytes.
    for (size_t count = 0; count < limit && at < text.size(); ++count) {
        at += SequenceLength(text, at);
    }
    return text.substr(0, at);
}

}  // namespace gui
