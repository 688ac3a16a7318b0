// Slows down password guessing, per client address. The first kFreeFailures failed logins
// cost nothing (a typo); each further one makes the client wait twice as long as the last,
// up to kMaxLoginWait, before its next attempt is even checked. The wait is answered with
// "try again in N s", never slept by a worker thread. A client whose last failure is older
// than kFailureMemory starts afresh; a login that succeeds clears the address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

inline constexpr int kFreeFailures = 3;
inline constexpr std::chrono::seconds kFirstLoginWait{2};
inline constexpr std::chrono::seconds kMaxLoginWait{300};
inline constexpr std::chrono::minutes kFailureMemory{30};
// Addresses remembered at once; beyond it the one whose last failure is oldest is forgotten,
// so a flood of addresses cannot make the table grow without bound.
inline constexpr size_t kMaxThrottledClients = 4096;

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // Whole seconds (rounded up) the client must wait before an attempt is checked; 0 when it
    // may try now.
    long SecondsToWait(uint32_t client, Clock::time_point now);
    void Failed(uint32_t client, Clock::time_point now);
    void Succeeded(uint32_t client);

private:
    struct Record {
        int failures = 0;
        Clock::time_point lastFailure;
        Clock::time_point blockedUntil;
    };
    std::mutex m_lock;
    std::unordered_map<uint32_t, Record> m_clients;
};
