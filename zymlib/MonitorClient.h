// The tray manager's side of the monitor protocol: one request datagram, one answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t kRootMonitorPort = 7890;
constexpr uint8_t kMonitorServiceSummary = 0xF4;
constexpr uint8_t kMonitorControllerAlive = 0xD0;
constexpr uint8_t kMonitorControllerKind = 0xD1;

// The service summary's payload (after the frame header): the controller count, the
// first proxy and monitor ports (16-bit little-endian) and the binding address (network
// order).
constexpr size_t kSummaryCount = 0;
constexpr size_t kSummaryProxyPort = 1;
constexpr size_t kSummaryMonitorPort = 3;
constexpr size_t kSummaryBinding = 5;
constexpr size_t kSummarySize = 9;

// Sends the request to host:port and waits up to 2 seconds for an answer of at most 512
// bytes. A well-formed answer is copied into answer (which is left alone otherwise).
// Returns the number of bytes received, 0 when nothing came back.
size_t MonitorExchange(const std::string& host, uint16_t port, const uint8_t* request, size_t requestLength,
                       std::vector<uint8_t>& answer, int timeoutMs = 2000);

struct MonitoredController {
    int kind = 0;
    uint16_t proxyPort = 0;
    uint16_t monitorPort = 0;
    bool running = false;
};

struct ServiceSummary {
    uint16_t configurationPort = 0;  // first proxy port - 1
    uint16_t firstProxyPort = 0;
    uint16_t firstMonitorPort = 0;
    std::vector<MonitoredController> controllers;
};

// Host the manager talks to: BindingIp of the service's configuration file, or
// 127.0.0.1 when that is absent, empty or 0.0.0.0.
std::string MonitorHostFromConfig(const std::string& configPath);

// Asks the root monitor for the summary, then each controller monitor for its kind.
// Returns false when the service did not answer.
[[nodiscard]] bool DiscoverControllers(const std::string& host, ServiceSummary& summary,
                                       int timeoutMs = 2000);

// Asks each recorded controller whether it is alive and updates its running flag.
void PollControllerStatus(const std::string& host, ServiceSummary& summary, int timeoutMs = 2000);
