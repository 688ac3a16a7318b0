/*
 * Drives the alert-mail thread. Start opens the outbox spool, moves waiting mails forward and
 * starts Run. Run sleeps until the earlier of the outbox's next due time and the grouping's next
 * window close, then sends closed groups as first attempts and lets the outbox try what is due.
 * OfferEventMail, AfterFirstAttempt and RetryNow feed it from other threads and call Wake, so an
 * earlier due time is noticed at once. m_lock guards the m_stopping and m_woken flags the wait
 * depends on. Stop joins the thread before held repeats are written to the spool.
 */
#include "AlertMailRunner.h"

#include <algorithm>
#include <chrono>

#include "CConfigFile.h"
#include "CLog.h"
#include "CStrUtil.h"

namespace {
// The longest sleep: a wall clock set back is noticed within it.
constexpr std::chrono::milliseconds kLongestSleep{60'000};
// The outbox limit setting is capped here, so a value of 250000 gives 100000.
constexpr long kLargestLimit = 100'000;
// Longest grouping window: one day, in minutes.
constexpr long kLongestWindowMinutes = 24 * 60;
}  // namespace

AlertMailRunner::AlertMailRunner(OutboxSchedule schedule, MailOutbox::Logger log)
    : m_schedule(schedule), m_log(log), m_outbox(schedule, std::move(log)) {}

AlertMailRunner::~AlertMailRunner() {
    Stop();
}

size_t AlertMailRunner::Limit() const {
    std::string value;
    // A missing or empty setting gives the default, and so does any value below 1, such as "0" or
    // "-5".
    if (!CConfigFile::Instance().GetValue(settings::kOutboxLimit, value) || value.empty()) {
        return MailOutbox::kDefaultLimit;
    }
    long limit = CStrUtil::DecimalValue(value);
    return limit < 1 ? MailOutbox::kDefaultLimit : static_cast<size_t>(std::min(limit, kLargestLimit));
}

int64_t AlertMailRunner::GroupWindowMs() const {
    std::string value;
    // No setting, or a value of 0 or less, turns grouping off (window 0). Otherwise the schedule
    // converts the minutes, capped at 1440.
    if (!CConfigFile::Instance().GetValue(settings::kGroupRepeatsMinutes, value)) {
        return 0;
    }
    long minutes = CStrUtil::DecimalValue(value);
    if (minutes <= 0) {
        return 0;
    }
    return m_schedule.Minutes(std::min(minutes, kLongestWindowMinutes));
}

void AlertMailRunner::Start(const std::string& spoolDirectory, MailOutbox::Sender send, FirstAttempt first) {
    // Stopping first means a second Start never assigns over a joinable std::thread, which would
    // call std::terminate.
    Stop();
    m_outbox.Open(spoolDirectory, Limit());
    // What waited through the stop is tried at once: the stop may have been the mending.
    (void)m_outbox.PullForward(WallClockMs());
    m_send = std::move(send);
    m_first = std::move(first);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = false;
        // A set m_woken makes the first wait return at once, so the first pass runs without
        // sleeping.
        m_woken = true;
    }
    m_thread = std::thread([this] { Run(); });
}

void AlertMailRunner::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    // The flag is set under the lock before notifying, so the thread's predicate sees it whether
    // it is waiting or about to wait.
    m_wake.notify_all();
    m_thread.join();
    // Held repeats are kept for the next start instead of a session now, which could hold
    // the stop up for minutes.
    const int64_t now = WallClockMs();
    for (const RepeatSummary& summary : m_grouping.TakeAll()) {
        MailAttempt held;
        held.mail = MailDraftFor(summary.mask, summary.subject, summary.body);
        held.outcome = MailOutcome::kTransient;
        held.reason = "held as grouped repeats when the service stopped";
        m_outbox.Keep(held, now, /*attempted=*/false);
    }
}

void AlertMailRunner::Wake() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_woken = true;
    }
    m_wake.notify_all();
}

bool AlertMailRunner::OfferEventMail(const RepeatKind& kind, const EventMail& mail) {
    // Offer says whether the mail goes now; a window of 0 is passed when grouping is off.
    const bool now = m_grouping.Offer(kind, mail, WallClockMs(), GroupWindowMs());
    if (!now) {
        Wake();  // the window's end may be earlier than the thread's next wake
    }
    return now;
}

void AlertMailRunner::AfterFirstAttempt(const MailAttempt& attempt) {
    const int64_t now = WallClockMs();
    m_outbox.SetLimit(Limit());
    // Keep reports whether the thread should be woken, and PullForward does the same after a
    // success; either one leads to a single Wake.
    bool woken = m_outbox.Keep(attempt, now);
    if (attempt.outcome == MailOutcome::kSent && m_outbox.PullForward(now)) {
        woken = true;  // the server takes mail again: what waits for it can go
    }
    if (woken) {
        Wake();
    }
}

bool AlertMailRunner::RetryNow(uint64_t number) {
    if (!m_outbox.RetryNow(number, WallClockMs())) {
        return false;
    }
    Wake();
    return true;
}

bool AlertMailRunner::Discard(uint64_t number, std::string& subject) {
    return m_outbox.Discard(number, subject);
}

void AlertMailRunner::Run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // The next wake is the earlier of the outbox's due time and the grouping's window
            // close. With neither, the longest sleep is used.
            std::optional<int64_t> due = m_outbox.NextDue();
            std::optional<int64_t> close = m_grouping.NextClose();
            if (close && (!due || *close < *due)) {
                due = close;
            }
            std::chrono::milliseconds sleep = kLongestSleep;
            if (due) {
                // A due time already past gives 0, so there is no sleep; one 90000 ms ahead gives
                // a 60000 ms sleep.
                sleep = std::clamp(std::chrono::milliseconds(*due - WallClockMs()),
                                   std::chrono::milliseconds(0), kLongestSleep);
            }
            // The predicate skips the wait when a Wake came before it began, and it rules out
            // spurious wakeups.
            m_wake.wait_for(lock, sleep, [this] { return m_stopping || m_woken; });
            if (m_stopping) {
                return;
            }
            // Cleared before the work below, so a Wake during that work brings one more pass.
            m_woken = false;
        }
        // Closed summaries are sent outside the lock as first attempts, and their results go
        // through AfterFirstAttempt like any event's mail.
        for (const RepeatSummary& summary : m_grouping.TakeClosed(WallClockMs())) {
            AfterFirstAttempt(m_first(summary.mask, summary.subject, summary.body));
        }
        // Reread on each pass, so a changed limit setting applies without a restart.
        m_outbox.SetLimit(Limit());
        // The stop check lets RunDue end between mails when Stop is called during a pass.
        m_outbox.RunDue(WallClockMs(), m_send, [this] {
            std::lock_guard<std::mutex> guard(m_lock);
            return m_stopping;
        });
    }
}
