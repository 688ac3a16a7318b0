/*
 * Keeps alert mails that could not be delivered, in memory and in the spool, and retries them in
 * order. Keep files a first failure. RunDue takes the oldest waiting entry under the lock, sends
 * it with the lock released, then files the result through Record, while RetryNow, PullForward and
 * Discard may change the queue meanwhile. m_entries mirrors the spool in number order, oldest
 * first, because Open loads it sorted and later entries are appended with rising numbers. Store,
 * Forget, Find, Record and KeepLocked expect the caller to hold m_lock.
 */
#include "MailOutbox.h"

#include <algorithm>
#include <ctime>

#include "CLog.h"

namespace {

// Brackets the subject in log lines so that where it starts and ends stays plain, even when it is
// empty.
std::string Quoted(const std::string& subject) {
    return "[" + subject + "]";
}

}  // namespace

std::string OutboxTimeText(int64_t wallClockMs) {
    // Milliseconds are cut to whole seconds; localtime_r fills a local struct, so concurrent calls
    // share no static result.
    time_t when = static_cast<time_t>(wallClockMs / 1000);
    tm local{};
    localtime_r(&when, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

MailOutbox::MailOutbox(OutboxSchedule schedule, Logger log) : m_schedule(schedule), m_log(std::move(log)) {}

void MailOutbox::Log(int level, const std::string& line) const {
    if (m_log) {
        m_log(level, line);
    }
}

void MailOutbox::Open(const std::string& directory, size_t limit) {
    std::vector<OutboxSpool::SetAside> setAside;
    std::lock_guard<std::mutex> guard(m_lock);
    // A second Open replaces the spool and, below, the whole list of entries.
    m_spool.emplace(directory);
    m_limit = limit;
    m_entries = m_spool->ReadAll(setAside);
    // ReadAll returns the entries sorted by number, so the last one holds the highest; files
    // numbered 3 and 7 make the next number 8.
    m_nextNumber = m_entries.empty() ? 1 : m_entries.back().number + 1;
    for (const OutboxSpool::SetAside& file : setAside) {
        Log(kLogError, "Outbox: unreadable spool file [" + file.file + "] " +
                           (file.movedTo.empty() ? std::string("left in place")
                                                 : "set aside as [" + file.movedTo + "]") +
                           ": " + file.why + "\n");
    }
    size_t waiting = 0;
    for (const OutboxEntry& entry : m_entries) {
        waiting += entry.state == OutboxState::kWaiting ? 1 : 0;
    }
    if (!m_entries.empty()) {
        Log(kLogInformational, "Outbox: " + std::to_string(m_entries.size()) + " mail(s) in the spool, " +
                                   std::to_string(waiting) + " waiting for another attempt\n");
    }
}

void MailOutbox::SetLimit(size_t limit) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_limit = limit;
}

bool MailOutbox::Store(const OutboxEntry& entry) {
    std::string error = "the outbox is not open";
    // With no spool, error keeps its preset text, so the log says the outbox is not open.
    if (m_spool && m_spool->Write(entry, error)) {
        return true;
    }
    Log(kLogError,
        "Outbox: mail " + Quoted(entry.mail.subject) + " could not be written to the spool: " + error + "\n");
    return false;
}

void MailOutbox::Forget(uint64_t number) {
    std::string error;
    // A file that cannot be removed is logged, yet the entry still leaves memory; the next Open
    // finds the file and loads it again.
    if (m_spool && !m_spool->Remove(number, error)) {
        Log(kLogError, "Outbox: " + error + "\n");
    }
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [number](const OutboxEntry& entry) { return entry.number == number; }),
                    m_entries.end());
}

OutboxEntry* MailOutbox::Find(uint64_t number) {
    for (OutboxEntry& entry : m_entries) {
        if (entry.number == number) {
            return &entry;
        }
    }
    return nullptr;
}

bool MailOutbox::Keep(const MailAttempt& attempt, int64_t now, bool attempted) {
    std::lock_guard<std::mutex> guard(m_lock);
    // kSent with no deferred recipients needs nothing kept; with deferred ones, only those
    // recipients are kept, as a transient failure with the attempt's reason. kNotAttempted keeps
    // nothing.
    switch (attempt.outcome) {
        case MailOutcome::kSent: {
            if (attempt.deferred.empty()) {
                return false;
            }
            MailDraft rest = attempt.mail;
            rest.recipients = attempt.deferred;
            return KeepLocked(rest, MailOutcome::kTransient, attempt.reason, now, attempted);
        }
        case MailOutcome::kTransient:
        case MailOutcome::kPermanent:
            return KeepLocked(attempt.mail, attempt.outcome, attempt.reason, now, attempted);
        case MailOutcome::kNotAttempted:
            break;
    }
    return false;
}

bool MailOutbox::KeepLocked(const MailDraft& mail, MailOutcome outcome, const std::string& reason,
                            int64_t now, bool attempted) {
    const std::string who = RecipientListText(mail.recipients);
    if (!m_spool) {
        Log(kLogError,
            "Outbox: mail " + Quoted(mail.subject) + " to " + who + " not queued: the outbox is not open\n");
        return false;
    }
    // The limit counts every entry, whether waiting, failed or expired, so failed mails left in
    // place can fill the outbox; with limit 0 nothing is kept.
    if (m_entries.size() >= m_limit) {
        Log(kLogError, "Outbox: full (" + std::to_string(m_entries.size()) + " mails); mail " +
                           Quoted(mail.subject) + " to " + who + " not queued: " + reason + "\n");
        return false;
    }
    OutboxEntry entry;
    // The number is taken before the write, so a write that fails leaves that number unused.
    entry.number = m_nextNumber++;
    entry.firstFailure = now;
    entry.attempts = attempted ? 1 : 0;
    entry.lastAttempt = attempted ? now : 0;
    entry.reason = reason;
    entry.mail = mail;
    if (outcome == MailOutcome::kPermanent) {
        entry.state = OutboxState::kFailed;
    } else {
        entry.state = OutboxState::kWaiting;
        // After a real attempt, the first retry follows the schedule's pause for attempt 1 (one
        // scaled minute, capped at the lifetime's end); a mail never attempted is due now and goes
        // at the next RunDue.
        entry.nextAttempt = attempted ? m_schedule.NextAttempt(now, 1, now) : now;
    }
    if (!Store(entry)) {
        Log(kLogError, "Outbox: mail " + Quoted(mail.subject) + " to " + who + " not queued\n");
        return false;
    }
    if (entry.state == OutboxState::kFailed) {
        Log(kLogError, "Outbox: mail " + Quoted(mail.subject) + " to " + who +
                           " refused for good, kept as failed: " + reason + "\n");
    } else {
        Log(kLogWarning, "Outbox: mail " + Quoted(mail.subject) + " to " + who +
                             " kept for another attempt at " + OutboxTimeText(entry.nextAttempt) + ": " +
                             reason + "\n");
    }
    // Only an entry the spool took joins the list, so memory shows no mail that the spool lacks.
    m_entries.push_back(std::move(entry));
    return true;
}

int MailOutbox::RunDue(int64_t now, const Sender& send, const std::function<bool()>& stopping) {
    int delivered = 0;
    bool flushing = false;  // one went out: the server takes mail again
    // An empty stopping function never ends the run.
    while (!stopping || !stopping()) {
        uint64_t number = 0;
        MailDraft mail;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto head = std::find_if(m_entries.begin(), m_entries.end(), [](const OutboxEntry& entry) {
                return entry.state == OutboxState::kWaiting;
            });
            // Only the oldest waiting entry is examined. It must be due, unless a mail went out
            // earlier in this run; after that, the rest are sent straight away.
            if (head == m_entries.end() || (!flushing && head->nextAttempt > now)) {
                break;
            }
            number = head->number;
            mail = head->mail;
            m_inSession.insert(number);
        }
        // send runs without m_lock, so Discard or RetryNow may change m_entries meanwhile; that is
        // why Record looks the entry up again by number.
        MailAttempt attempt = send(mail);
        std::lock_guard<std::mutex> guard(m_lock);
        m_inSession.erase(number);
        if (Record(number, attempt, now)) {
            ++delivered;
            flushing = true;
            continue;
        }
        // An entry still waiting means a failure for now, so later mails wait behind it. A failed,
        // expired or discarded entry no longer blocks, and the loop goes on to the next waiting
        // one.
        const OutboxEntry* entry = Find(number);
        if (entry != nullptr && entry->state == OutboxState::kWaiting) {
            break;  // failed for now: the mails behind it wait for it
        }
    }
    return delivered;
}

bool MailOutbox::Record(uint64_t number, const MailAttempt& attempt, int64_t now) {
    OutboxEntry* entry = Find(number);
    if (entry == nullptr) {
        // Discarded while it was being tried.
        if (attempt.outcome == MailOutcome::kSent) {
            Log(kLogInformational, "Outbox: mail " + Quoted(attempt.mail.subject) +
                                       " was delivered while it was being discarded\n");
        }
        // A discarded mail that still went out counts as delivered, so the run keeps flushing.
        return attempt.outcome == MailOutcome::kSent;
    }
    ++entry->attempts;
    entry->lastAttempt = now;
    const std::string subject = Quoted(entry->mail.subject);
    const std::string attemptText = "attempt " + std::to_string(entry->attempts);
    MailOutcome outcome = attempt.outcome;
    // Full delivery removes the entry from both memory and the spool.
    if (outcome == MailOutcome::kSent && attempt.deferred.empty()) {
        Log(kLogInformational, "Outbox: mail " + subject + " to " +
                                   RecipientListText(entry->mail.recipients) + " delivered on " +
                                   attemptText + "\n");
        Forget(number);
        return true;
    }
    if (outcome == MailOutcome::kSent) {
        // Some took it; the rest are owed it still.
        Log(kLogInformational, "Outbox: mail " + subject + " delivered on " + attemptText + " to all but " +
                                   RecipientListText(attempt.deferred) + "\n");
        // Only the deferred recipients remain, so the next attempt skips those who already took
        // the mail. From here it is handled as transient: Record returns false and RunDue stops
        // behind it.
        entry->mail.recipients = attempt.deferred;
        outcome = MailOutcome::kTransient;
    }
    entry->reason = attempt.reason;
    if (outcome == MailOutcome::kPermanent) {
        entry->state = OutboxState::kFailed;
        entry->nextAttempt = 0;
        Log(kLogError, "Outbox: mail " + subject + " refused for good on " + attemptText +
                           ", kept as failed: " + attempt.reason + "\n");
    } else {
        // Transient, or the settings are incomplete now: both may change.
        entry->nextAttempt = m_schedule.NextAttempt(entry->firstFailure, entry->attempts, now);
        if (entry->nextAttempt == 0) {
            entry->state = OutboxState::kExpired;
            Log(kLogError, "Outbox: mail " + subject + " expired after " + std::to_string(entry->attempts) +
                               " attempts, kept as failed: " + attempt.reason + "\n");
        } else {
            entry->state = OutboxState::kWaiting;
            Log(kLogWarning, "Outbox: mail " + subject + " not delivered on " + attemptText + ": " +
                                 attempt.reason + "; next attempt at " + OutboxTimeText(entry->nextAttempt) +
                                 "\n");
        }
    }
    // A failed write is only logged by Store; the entry in memory keeps its new state either way.
    Store(*entry);
    return outcome == MailOutcome::kSent;
}

// The first waiting entry decides, not the earliest time among all of them, because RunDue never
// passes over it.
std::optional<int64_t> MailOutbox::NextDue() const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const OutboxEntry& entry : m_entries) {
        if (entry.state == OutboxState::kWaiting) {
            return entry.nextAttempt;
        }
    }
    return std::nullopt;
}

bool MailOutbox::PullForward(int64_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the oldest waiting entry moves, since the others wait behind it in RunDue anyway. The
    // result is true also when it was already due, and then nothing is written.
    for (OutboxEntry& entry : m_entries) {
        if (entry.state == OutboxState::kWaiting) {
            if (entry.nextAttempt > now) {
                entry.nextAttempt = now;
                Store(entry);
            }
            return true;
        }
    }
    return false;
}

bool MailOutbox::RetryNow(uint64_t number, int64_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    OutboxEntry* target = Find(number);
    if (target == nullptr) {
        return false;
    }
    // Earlier waiting entries are made due along with the target, because RunDue would otherwise
    // stop at them before reaching it; failed and expired entries before it stay as they are. The
    // target keeps its attempts and first failure, so one whose lifetime has passed expires again
    // on its next failure for now.
    for (OutboxEntry& entry : m_entries) {
        const bool earlierWaiting = entry.number < number && entry.state == OutboxState::kWaiting;
        // The nextAttempt check skips the write for entries already due at exactly now.
        if ((earlierWaiting || entry.number == number) && entry.nextAttempt != now) {
            entry.state = OutboxState::kWaiting;
            entry.nextAttempt = now;
            Store(entry);
        }
    }
    return true;
}

bool MailOutbox::Discard(uint64_t number, std::string& subject) {
    std::lock_guard<std::mutex> guard(m_lock);
    OutboxEntry* entry = Find(number);
    if (entry == nullptr) {
        return false;
    }
    // The subject is copied before Forget removes the entry that holds it.
    subject = entry->mail.subject;
    Forget(number);
    return true;
}

std::vector<OutboxEntry> MailOutbox::Entries() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // A copy, so the caller reads it without the lock.
    return m_entries;
}
