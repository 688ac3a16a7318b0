/*
 * Keeps the logged-in sessions in a map from id to session and last-use time, guarded by one mutex
 * that every member takes. Open adds sessions, Find refreshes or expires them, and Close and
 * CloseAllBut remove them.
 */
#include "SiteSessions.h"

#include <algorithm>
#include <array>

#include "CStrUtil.h"
#include "Random.h"

namespace {

std::optional<std::string> RandomHex() {
    std::array<uint8_t, 16> bytes{};
    if (!FillRandom(bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return CStrUtil::HexText(bytes.data(), bytes.size());
}

}  // namespace

std::optional<SiteSession> SiteSessions::Open(Clock::time_point now) {
    // Both random values are drawn before the lock is taken, so a slow generator does not hold up
    // other threads.
    std::optional<std::string> id = RandomHex();
    std::optional<std::string> token = RandomHex();
    if (!id || !token) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    std::erase_if(m_sessions,
                  [now](const auto& entry) { return now - entry.second.lastUse > kSessionIdleLimit; });
    // Expired entries are dropped first; only if 64 live sessions remain is the one with the
    // oldest last use evicted, so the map never grows past kMaxSessions.
    if (m_sessions.size() >= kMaxSessions) {
        auto oldest = std::min_element(
            m_sessions.begin(), m_sessions.end(),
            [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
        m_sessions.erase(oldest);
    }
    SiteSession session{*id, *token};
    m_sessions[session.id] = Entry{session, now};
    return session;
}

std::optional<SiteSession> SiteSessions::Find(const std::string& id, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sessions.find(id);
    if (found == m_sessions.end()) {
        return std::nullopt;
    }
    // A session idle exactly 15 minutes is still live, since only a longer gap counts as expired.
    if (now - found->second.lastUse > kSessionIdleLimit) {
        m_sessions.erase(found);
        return std::nullopt;
    }
    // max keeps the last use from moving backwards when threads pass slightly older times.
    found->second.lastUse = std::max(found->second.lastUse, now);
    return found->second.session;
}

void SiteSessions::Close(const std::string& id) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions.erase(id);
}

void SiteSessions::CloseAllBut(const std::string& kept) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::erase_if(m_sessions, [&kept](const auto& entry) { return entry.first != kept; });
}

size_t SiteSessions::Count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sessions.size();
}

bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}
