// Logged-in sessions of the configuration site. A session is named by a random 128-bit id
// (the cookie) and carries a second random value, the token every form of the session posts
// back, so a page of another site cannot post in its name. A session unused for
// kSessionIdleLimit is over. Safe to use from several worker threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Idle time after which a session has to log in again.
inline constexpr std::chrono::minutes kSessionIdleLimit{15};
// Sessions kept at once; a new login beyond it ends the least recently used one.
inline constexpr size_t kMaxSessions = 64;

struct SiteSession {
    std::string id;     // 32 lower-case hex digits
    std::string token;  // 32 lower-case hex digits
};

class SiteSessions {
public:
    using Clock = std::chrono::steady_clock;

    // A new session; nullopt when the random generator cannot be read.
    std::optional<SiteSession> Open(Clock::time_point now);
    // The live session of that id, its idle time started again; nullopt when unknown or
    // idle too long (an expired session is forgotten).
    std::optional<SiteSession> Find(const std::string& id, Clock::time_point now);
    void Close(const std::string& id);
    // Ends every session but the one kept (after a password change).
    void CloseAllBut(const std::string& kept);
    size_t Count() const;

private:
    struct Entry {
        SiteSession session;
        Clock::time_point lastUse;
    };
    mutable std::mutex m_lock;
    std::map<std::string, Entry> m_sessions;
};

// Equal strings compared in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);
