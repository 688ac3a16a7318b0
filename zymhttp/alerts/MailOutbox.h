// The outbox: alert mails whose first attempt failed, kept in the spool and tried again on
// the schedule until they go out, are refused for good, or run out of time. Nothing leaves
// it unless it was delivered or an administrator discarded it; a mail that cannot be kept
// (the outbox is full, the disk refuses) is logged as not queued.
//
// The outbox holds no thread: its owner calls RunDue when NextDue comes (AlertMailRunner).
// Every call is safe from any thread; a session runs without the lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "MailAttempt.h"
#include "OutboxSchedule.h"
#include "OutboxSpool.h"

class MailOutbox {
public:
    // One line for the error log: level (kLog* of CLog) and the text with its line end.
    using Logger = std::function<void(int level, const std::string& line)>;
    // Sends a mail once with the mail settings in force and tells what came of it.
    using Sender = std::function<MailAttempt(const MailDraft& mail)>;

    static constexpr size_t kDefaultLimit = 1000;

    MailOutbox(OutboxSchedule schedule, Logger log);

    // Takes the spool folder and reads what it holds (unreadable files are set aside and
    // logged). limit bounds the mails kept, whatever their state.
    void Open(const std::string& directory, size_t limit);
    void SetLimit(size_t limit);

    // After a failed first attempt: keeps the mail when the failure was transient (waiting)
    // or permanent (failed), and the recipients a sent mail was deferred for. True when
    // something was kept; a full outbox or a spool that cannot be written is logged. A mail
    // not attempted yet (attempted false) is kept as transient and due at once.
    bool Keep(const MailAttempt& attempt, int64_t now, bool attempted = true);

    // Tries the waiting mails whose time has come, oldest first. A mail that fails for now
    // holds back every later one (they would overtake it at the same server); once one goes
    // out, the ones after it are tried at once. Returns the number delivered.
    // stopping is asked before each mail; true ends the run.
    int RunDue(int64_t now, const Sender& send, const std::function<bool()>& stopping = {});
    // Makes the oldest waiting mail due at now (the server took another mail, so what waits
    // for it can go). False when nothing waits.
    bool PullForward(int64_t now);
    // When RunDue has something to do next; nullopt when nothing waits.
    std::optional<int64_t> NextDue() const;

    // A mail to be tried at the next RunDue, whatever its state, with every waiting mail
    // before it. False when there is no such mail.
    bool RetryNow(uint64_t number, int64_t now);
    // Removes a mail; its subject in subject. False when there is no such mail.
    bool Discard(uint64_t number, std::string& subject);

    std::vector<OutboxEntry> Entries() const;

private:
    void Log(int level, const std::string& line) const;
    // Writes the entry's file; logs and returns false when it cannot.
    bool Store(const OutboxEntry& entry);
    void Forget(uint64_t number);
    OutboxEntry* Find(uint64_t number);
    // Files the result of one retry of entry (still in m_entries); true when delivered.
    bool Record(uint64_t number, const MailAttempt& attempt, int64_t now);
    bool KeepLocked(const MailDraft& mail, MailOutcome outcome, const std::string& reason, int64_t now,
                    bool attempted);

    const OutboxSchedule m_schedule;
    const Logger m_log;
    mutable std::mutex m_lock;
    std::optional<OutboxSpool> m_spool;
    size_t m_limit = kDefaultLimit;
    std::vector<OutboxEntry> m_entries;  // oldest first
    uint64_t m_nextNumber = 1;
    std::set<uint64_t> m_inSession;  // being tried without the lock
};

// "2026-01-05 14:03:07" in local time, for the log and the page.
std::string OutboxTimeText(int64_t wallClockMs);
