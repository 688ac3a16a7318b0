/*
 * Keeps one record per client address under a single mutex: Failed counts failures and sets a
 * block time, SecondsToWait reads what is left of it, and Succeeded forgets the address. Every
 * call takes its time point from the caller.
 */
#include "LoginThrottle.h"

#include <algorithm>

long LoginThrottle::SecondsToWait(uint32_t client, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_clients.find(client);
    if (found == m_clients.end() || found->second.blockedUntil <= now) {
        return 0;
    }
    auto left = found->second.blockedUntil - now;
    // Rounded up, so 1.2 s left is reported as 2 and a blocked client is never told 0.
    return static_cast<long>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

void LoginThrottle::Failed(uint32_t client, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_clients.find(client);
    if (found == m_clients.end() && m_clients.size() >= kMaxThrottledClients) {
        auto oldest = std::min_element(m_clients.begin(), m_clients.end(), [](const auto& a, const auto& b) {
            return a.second.lastFailure < b.second.lastFailure;
        });
        m_clients.erase(oldest);
    }
    Record& record = m_clients[client];
    if (record.failures > 0 && now - record.lastFailure > kFailureMemory) {
        record = Record{};
    }
    ++record.failures;
    record.lastFailure = now;
    int beyond = record.failures - kFreeFailures;
    if (beyond <= 0) {
        return;
    }
    // Doubling from the first wait; the shift is capped before it could overflow.
    auto wait = kFirstLoginWait * (1L << std::min(beyond - 1, 16));
    // With three free failures and a 2 s first wait, failure 4 waits 2 s, failure 5 4 s, failure
    // 11 256 s, and from failure 12 on the wait stays at 300 s.
    record.blockedUntil = now + std::min<std::chrono::seconds>(wait, kMaxLoginWait);
}

void LoginThrottle::Succeeded(uint32_t client) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_clients.erase(client);
}
