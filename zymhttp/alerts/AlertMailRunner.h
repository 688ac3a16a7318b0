// The thread behind the alert mails that do not go out on their event's own session: it
// tries the outbox's waiting mails when their time comes and sends the summary of grouped
// repeats when a window closes. It sleeps on a condition variable until the earlier of the
// two, or until woken (a mail kept, a "retry now", a stop).
//
// A stop is seen at once while it sleeps; a session in progress finishes first (bounded by
// the mail client's reply timeout per step) and no further mail is tried. Repeats still held
// at a stop are written to the spool, to go out after the next start.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "MailGrouping.h"
#include "MailOutbox.h"

class AlertMailRunner {
public:
    // A first attempt: the mail for the recipients of mask, sent as an event's is.
    using FirstAttempt =
        std::function<MailAttempt(unsigned mask, const std::string& subject, const std::string& body)>;

    AlertMailRunner(OutboxSchedule schedule, MailOutbox::Logger log);
    ~AlertMailRunner();
    AlertMailRunner(const AlertMailRunner&) = delete;
    AlertMailRunner& operator=(const AlertMailRunner&) = delete;

    // Opens the spool folder (reading what it holds) and starts the thread. send tries a
    // spooled mail once; first sends a summary. Both are called on the thread only.
    void Start(const std::string& spoolDirectory, MailOutbox::Sender send, FirstAttempt first);
    // Ends the thread (see above). Safe to repeat; the destructor stops too.
    void Stop();

    // An event's mail, before it is sent: true when it is to go now, false when it is held
    // as a repeat (the grouping window is read from the settings at each call).
    bool OfferEventMail(const RepeatKind& kind, const EventMail& mail);
    // After a mail's first attempt: keeps it in the outbox when it failed; when it went
    // out, mails waiting for the server are tried now.
    void AfterFirstAttempt(const MailAttempt& attempt);

    // For the mail page: what the outbox holds, and the actions on one mail.
    std::vector<OutboxEntry> Entries() const { return m_outbox.Entries(); }
    bool RetryNow(uint64_t number);
    bool Discard(uint64_t number, std::string& subject);

    const OutboxSchedule& Schedule() const { return m_schedule; }

private:
    void Run();
    void Wake();
    // The settings in force: the outbox bound and the grouping window.
    size_t Limit() const;
    int64_t GroupWindowMs() const;

    const OutboxSchedule m_schedule;
    MailOutbox::Logger m_log;
    MailOutbox m_outbox;
    MailGrouping m_grouping;
    MailOutbox::Sender m_send;
    FirstAttempt m_first;

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_woken = false;
    std::thread m_thread;
};
