/*
 * Admits peers by the current allowlist and, for refused ones, keeps one RefusalTally per port to
 * rate-limit warning lines. The allowlist is held as a shared_ptr to const that SetAllowlist
 * replaces whole, so Admit checks a snapshot without holding m_lock during the check. The tallies
 * and the log callback share m_lock. The callback is copied out under the lock and called after
 * release, so a slow log write holds up no other caller. ReportHeldBack flushes what the tallies
 * held back, RefusedCount sums their totals, and ExposureWarnings turns binding, allowlist and
 * login state into warning text.
 */
#include "ClientAdmission.h"

#include "CLog.h"
#include "Sockets.h"

// Every call adds to both the lifetime total and the unreported sum. Example with a 10 s interval:
// refusals at 0 s, 3 s, 7 s and 12 s return 1, 0, 0 and 3. The first is reported at once, and the
// fourth is the first at least 10 s after that report, so it carries the two held back plus
// itself.
uint64_t RefusalTally::Count(Clock::time_point now) {
    ++m_total;
    ++m_unreported;
    if (m_reported && now - m_lastReport < m_interval) {
        return 0;
    }
    m_reported = true;
    m_lastReport = now;
    uint64_t count = m_unreported;
    m_unreported = 0;
    return count;
}

// m_lastReport is left unchanged, so the next Count still waits out the interval from the last
// report Count made.
uint64_t RefusalTally::TakeUnreported() {
    uint64_t count = m_unreported;
    m_unreported = 0;
    return count;
}

void CClientAdmission::SetLog(LogLine log) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_log = std::move(log);
}

void CClientAdmission::SetAllowlist(ClientAllowlist list) {
    // The copy is built before the lock is taken, so the lock covers only the pointer swap; a
    // reader holding the old snapshot keeps it alive until it drops it.
    auto shared = std::make_shared<const ClientAllowlist>(std::move(list));
    std::lock_guard<std::mutex> guard(m_lock);
    m_allowlist = std::move(shared);
}

std::shared_ptr<const ClientAllowlist> CClientAdmission::Allowlist() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_allowlist;
}

namespace {

// "Refused 3 datagrams on port 7891 from hosts not in AllowedClients since the last report".
std::string RefusalText(uint64_t count, const char* what, uint16_t port) {
    return "Refused " + std::to_string(count) + " " + what + (count == 1 ? "" : "s") + " on port " +
           std::to_string(port) + " from hosts not in AllowedClients since the last report";
}

}  // namespace

bool CClientAdmission::Admit(uint32_t peer, uint16_t port, const char* what) {
    if (Allowlist()->Admits(peer)) {
        return true;
    }
    uint64_t report = 0;
    LogLine log;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // try_emplace builds a tally only on a port's first refusal, so the unit given then is the
        // one ReportHeldBack uses for that port; a later what shows only in this call's immediate
        // line.
        auto [tally, added] = m_tallies.try_emplace(port, kReportInterval, what);
        report = tally->second.Count(RefusalTally::Clock::now());
        if (report != 0) {
            log = m_log;
        }
    }
    // Logged outside the lock; log stays empty unless a report was due and a callback had been
    // set.
    if (log) {
        log(kLogWarning,
            RefusalText(report, what, port) + "; the latest from " + platform::FormatIPv4(peer) + ".\n");
    }
    return false;
}

void CClientAdmission::ReportHeldBack() {
    std::vector<std::string> lines;
    LogLine log;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        log = m_log;
        for (auto& [port, tally] : m_tallies) {
            // Taking the count resets it, so a second call right after reports nothing for the
            // same refusals.
            if (uint64_t count = tally.TakeUnreported()) {
                lines.push_back(RefusalText(count, tally.Unit(), port) + ".\n");
            }
        }
    }
    for (const std::string& line : lines) {
        if (log) {
            log(kLogWarning, line);
        }
    }
}

uint64_t CClientAdmission::RefusedCount(uint16_t port) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_tallies.find(port);
    return found == m_tallies.end() ? 0 : found->second.Total();
}

uint64_t CClientAdmission::RefusedCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    uint64_t total = 0;
    for (const auto& [port, tally] : m_tallies) {
        total += tally.Total();
    }
    return total;
}

std::vector<std::string> ExposureWarnings(uint32_t bindingNetworkOrder, const ClientAllowlist& allowlist,
                                          bool siteLoginRequired) {
    // The first byte in memory of a network-order address is its first octet, so any 127.x.x.x
    // binding counts as loopback only, while 0 (every interface) does not.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&bindingNetworkOrder);
    const bool loopbackOnly = bytes[0] == 127;
    if (loopbackOnly || !allowlist.AdmitsOtherHosts()) {
        return {};
    }
    std::vector<std::string> warnings;
    // The site warning is added only without a login; the monitor and SNMP warning is added
    // whenever anything is exposed.
    if (!siteLoginRequired) {
        warnings.push_back(
            "The configuration site is reachable from other hosts without a login: set a password with "
            "ZymHttpSrv --set-password, or list the hosts allowed in AllowedClients of [GENERAL].");
    }
    warnings.push_back(
        "The monitor ports and the SNMP relay accept commands from other hosts without a login: list the "
        "hosts allowed in AllowedClients of [GENERAL] (for example 127.0.0.1).");
    return warnings;
}
