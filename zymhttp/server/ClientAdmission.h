// Who may use the service's listening ports: the allowlist applied to each datagram and
// connection, refusals counted per port and logged at a bounded rate, and the warnings
// for ports that other hosts reach without a login.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ClientAllowlist.h"

// Refusals on one port. The first one is reported at once; later ones are summed and
// reported with the next refusal that comes at least `interval` after the last report, so
// a flood costs one log line per interval.
class RefusalTally {
public:
    using Clock = std::chrono::steady_clock;
    // unit names what is refused ("datagram", "connection").
    explicit RefusalTally(Clock::duration interval, const char* unit = "request")
        : m_interval(interval), m_unit(unit) {}

    // Counts one refusal at `now`. Returns the number of refusals to report (this one
    // included) when a report is due, 0 otherwise.
    uint64_t Count(Clock::time_point now);
    uint64_t Total() const { return m_total; }
    // The refusals counted since the last report, which are then reported.
    uint64_t TakeUnreported();
    const char* Unit() const { return m_unit; }

private:
    Clock::duration m_interval;
    const char* m_unit;
    bool m_reported = false;
    Clock::time_point m_lastReport{};
    uint64_t m_unreported = 0;
    uint64_t m_total = 0;
};

class CClientAdmission {
public:
    static constexpr std::chrono::seconds kReportInterval{10};
    using LogLine = std::function<void(int level, const std::string& line)>;

    void SetLog(LogLine log);
    void SetAllowlist(ClientAllowlist list);
    std::shared_ptr<const ClientAllowlist> Allowlist() const;

    // True when the peer (network byte order) may use the port. A refused one is counted
    // and logged at most once per kReportInterval and port; what names the unit ("datagram",
    // "connection") in that line.
    bool Admit(uint32_t peer, uint16_t port, const char* what);
    // Logs the refusals still held back on every port (at a stop: refusals that simply
    // stopped coming would otherwise never be told).
    void ReportHeldBack();
    // Refusals since the object was made, on one port or on all.
    uint64_t RefusedCount(uint16_t port) const;
    uint64_t RefusedCount() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<const ClientAllowlist> m_allowlist = std::make_shared<ClientAllowlist>();
    std::map<uint16_t, RefusalTally> m_tallies;
    LogLine m_log;
};

// What the log and the site's title page say about ports that hosts other than this one
// can reach: the monitor ports and the SNMP relay have no login of their own, the site
// has one only when siteLoginRequired. bindingNetworkOrder: the service's binding
// address (0: every interface). Empty when nothing is exposed.
std::vector<std::string> ExposureWarnings(uint32_t bindingNetworkOrder, const ClientAllowlist& allowlist,
                                          bool siteLoginRequired);
