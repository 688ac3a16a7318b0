// The alert mail outbox: its retry schedule, its spool files (and what it does with a file it
// cannot read), the order it tries mails in, and the grouping of repeated events.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CLog.h"
#include "CfgPageBuilders.h"
#include "MailGrouping.h"
#include "MailOutbox.h"
#include "OutboxPageSection.h"
#include "SettingsFixture.h"

namespace {

// One minute in milliseconds, the unit every time in these tests is counted in; a scaled schedule
// divides it, so 60'000 / 60 gives the 1000 seen below.
constexpr int64_t kMinute = 60'000;
// Every expected time below is this start plus whole minutes or milliseconds, so results can be
// compared exactly.
constexpr int64_t kStart = 1'767'225'600'000;  // 2026-01-01 00:00 UTC

MailDraft Draft(const std::string& subject, const std::string& body = "2026-1-1  0:0:0 Controller#1(A) x") {
    return {subject, body, {{1, "Ops", "ops@example.net"}, {3, "", "night@example.net"}}};
}

// An attempt as a sender would report it, always carrying the default body and both recipients
// from Draft.
MailAttempt Failed(const std::string& subject, MailOutcome outcome, const std::string& reason) {
    MailAttempt attempt;
    attempt.mail = Draft(subject);
    attempt.outcome = outcome;
    attempt.reason = reason;
    return attempt;
}

// Same as Failed but keeps the given mail, so the scripted sender can hand back exactly the mail
// it was asked to send.
MailAttempt Outcome(const MailDraft& mail, MailOutcome outcome, const std::string& reason = "") {
    MailAttempt attempt;
    attempt.mail = mail;
    attempt.outcome = outcome;
    attempt.reason = reason;
    return attempt;
}

// "t7": an event's time text. Appended, as "t" + ... makes GCC 12 at -O3 warn of an overlap.
std::string Stamp(int n) {
    std::string text(1, 't');
    text.append(std::to_string(n));
    return text;
}

// Read in binary mode so the spool file's bytes come back unchanged before the test cuts the file
// short.
std::string ReadWhole(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Pauses run 1, 5, 15 and 60 minutes and then stay at 60; a count of 0 is answered like a count of
// 1.
TEST(OutboxScheduleTest, PausesGrowThenStayHourlyUntilADayHasPassed) {
    OutboxSchedule schedule;
    const struct {
        int attempts;
        int64_t pause;
    } cases[] = {{1, 1 * kMinute},  {2, 5 * kMinute},   {3, 15 * kMinute}, {4, 60 * kMinute},
                 {5, 60 * kMinute}, {30, 60 * kMinute}, {0, 1 * kMinute}};
    for (const auto& c : cases) {
        // Streaming the attempt count names the failing row when a case does not match.
        EXPECT_EQ(schedule.PauseAfter(c.attempts), c.pause) << c.attempts;
    }
    EXPECT_EQ(schedule.Lifetime(), 24 * 60 * kMinute);
    // The last try comes at the end of the day, then the mail expires.
    EXPECT_EQ(schedule.NextAttempt(kStart, 1, kStart), kStart + kMinute);
    // Ninth attempt at 23 h 30: an hourly pause would reach 24 h 30, past the one-day lifetime, so
    // the next try is set to exactly the end of the day.
    EXPECT_EQ(schedule.NextAttempt(kStart, 9, kStart + 23 * 60 * kMinute + 30 * kMinute),
              kStart + 24 * 60 * kMinute);
    // Once the day has passed, 0 means no further attempt: the mail expires.
    EXPECT_EQ(schedule.NextAttempt(kStart, 10, kStart + 24 * 60 * kMinute), 0);

    // Walking the whole schedule: the attempts a day allows, and no pause beyond an hour.
    int attempts = 1;
    int64_t now = kStart;
    // NextAttempt takes the first failure, the attempts so far and the present time. Trace: tries
    // at 0, 1, 6, 21 and 81 minutes, then hourly at 141 through 1401, and a last one at 1440, 28
    // in all.
    for (int64_t next; (next = schedule.NextAttempt(kStart, attempts, now)) != 0; now = next) {
        // Holds for the clamped last step too, which is shorter than an hour (1401 to 1440 is 39
        // minutes).
        EXPECT_LE(next - now, 60 * kMinute);
        ++attempts;
    }
    EXPECT_EQ(attempts, 1 + 4 + 23);  // the first, 1+5+15+60 minutes, then every hour to 24 h
}

TEST(OutboxScheduleTest, ScaleShortensEverySpan) {
    OutboxSchedule fast(60);
    // One minute divided by 60 is 1000 ms.
    EXPECT_EQ(fast.PauseAfter(1), 1000);
    // The fourth pause, one hour, divided by 60 is 60'000 ms.
    EXPECT_EQ(fast.PauseAfter(4), 60'000);
    EXPECT_EQ(fast.Lifetime(), 24 * 60'000);
    EXPECT_EQ(OutboxSchedule(0.5).PauseAfter(1), kMinute);  // below 1 is real time
}

// A reply code's first digit decides: 4 is transient, 5 is permanent. Text with no reply code,
// such as connection, name resolution, TLS or time-limit trouble, is transient whatever the stage,
// and an empty stage means nothing was sent.
TEST(MailFailureTest, ReplyClassDecidesAndConnectionTroubleIsTransient) {
    const struct {
        const char* stage;
        const char* reason;
        MailOutcome outcome;
    } cases[] = {
        {"connect", "127.0.0.1:25: Connection refused", MailOutcome::kTransient},
        {"resolve", "mail.example: Name or service not known", MailOutcome::kTransient},
        {"TLS handshake", "127.0.0.1:465: unexpected record", MailOutcome::kTransient},
        {"greeting", "421 4.3.2 Service shutting down", MailOutcome::kTransient},
        {"greeting", "554 5.7.1 No SMTP service here", MailOutcome::kPermanent},
        {"login", "535 5.7.8 Error: authentication failed", MailOutcome::kPermanent},
        {"login", "454 4.7.0 Temporary authentication failure", MailOutcome::kTransient},
        {"login", "no reply within the time limit", MailOutcome::kTransient},
        {"data", "the server closed the connection", MailOutcome::kTransient},
        {"data", "554 5.5.1 Error: no valid recipients", MailOutcome::kPermanent},
        {"sender", "451 4.3.0 Try again later", MailOutcome::kTransient},
        {"recipient", "ops@example.net: the connection failed while sending", MailOutcome::kTransient},
        {"", "No sender mail!!", MailOutcome::kNotAttempted},
        {"data", "5xx", MailOutcome::kTransient},  // no reply code at all
    };
    for (const auto& c : cases) {
        // Stage and reason are printed so a failing row can be found.
        EXPECT_EQ(ClassifyMailFailure(c.stage, c.reason), c.outcome) << c.stage << ": " << c.reason;
    }
    // The code before the hyphen of a continuation line is read; text starting with an address or
    // with only two digits gives 0, meaning no code.
    EXPECT_EQ(LeadingReplyCode("250-PIPELINING"), 250);
    EXPECT_EQ(LeadingReplyCode("127.0.0.1:25"), 0);
    EXPECT_EQ(LeadingReplyCode("42"), 0);
}

TEST(SpoolFileTest, RoundTripKeepsEveryFieldAndTheBodyByteForByte) {
    OutboxEntry entry;
    entry.number = 42;
    entry.state = OutboxState::kExpired;
    entry.firstFailure = kStart;
    entry.attempts = 28;
    entry.nextAttempt = 0;
    entry.lastAttempt = kStart + 1234;
    // The reason holds CR and LF; the file stores it on one line, each of the two becoming a
    // space, as the check below shows.
    entry.reason = "at data: 451 4.3.0\r\nsecond line";
    // A body with the file's own separators in it, and a line that is only a dot.
    entry.mail = {"RaidAlert-URGENT(10.0.0.5) state=waiting", "line one\r\n\r\nbody-length=3\n.\nlast", {}};
    // A tab in the name is read back as a space, since the tab separates the fields of a recipient
    // line.
    entry.mail.recipients = {{1, "Ops\tteam", "ops@example.net"}, {4, "", "x@y"}};
    std::string text = FormatSpoolFile(entry);
    std::string error;
    // On failure the parser returns no entry and puts its reason into error.
    std::optional<OutboxEntry> back = ParseSpoolFile(text, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->state, OutboxState::kExpired);
    EXPECT_EQ(back->firstFailure, kStart);
    EXPECT_EQ(back->attempts, 28);
    EXPECT_EQ(back->lastAttempt, kStart + 1234);
    EXPECT_EQ(back->reason, "at data: 451 4.3.0  second line");  // one line in the file
    EXPECT_EQ(back->mail.subject, entry.mail.subject);
    // The body is compared whole, so the parser must not stop at the blank line, the
    // "body-length=" text or the lone dot inside it.
    EXPECT_EQ(back->mail.body, entry.mail.body);
    ASSERT_EQ(back->mail.recipients.size(), 2u);
    EXPECT_EQ(back->mail.recipients[0].slot, 1);
    EXPECT_EQ(back->mail.recipients[0].name, "Ops team");
    EXPECT_EQ(back->mail.recipients[0].address, "ops@example.net");
    EXPECT_EQ(back->mail.recipients[1].slot, 4);
    EXPECT_EQ(back->mail.recipients[1].name, "");
    // The layout, written down once.
    EXPECT_EQ(text.substr(0, text.find("reason=")),
              "zym-outbox 1\nstate=expired\nfirst-failure=1767225600000\nattempts=28\nnext-attempt=0\n"
              "last-attempt=1767225601234\n");
}

// Each case spoils one thing in an otherwise good file; parsing must fail, and the error must
// contain the given phrase.
TEST(SpoolFileTest, DamagedFilesAreRefusedWithTheReason) {
    OutboxEntry entry;
    // With no state set the entry is written as "state=waiting", which the unknown-state case
    // replaces.
    entry.mail = Draft("RaidAlert-SERIOUS(1.2.3.4)", "2026-1-1  0:0:0 body");
    entry.attempts = 1;
    const std::string whole = FormatSpoolFile(entry);
    // Works on a fresh copy of the good file and replaces only the first occurrence of from.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = whole;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const struct {
        std::string what;
        std::string text;
        std::string why;
    } cases[] = {
        {"cut in the body", whole.substr(0, whole.size() - 3), "the body holds"},
        {"cut in the header", whole.substr(0, whole.find("subject=")), "the header has no end"},
        {"empty", "", "not an outbox file"},
        {"longer body", whole + "x", "the body holds"},
        {"other format", replaced("zym-outbox 1", "zym-outbox 2"), "not an outbox file"},
        {"unknown state", replaced("state=waiting", "state=sent"), "an unknown state"},
        {"no number", replaced("attempts=1", "attempts=one"), "the attempts line holds no number"},
        {"missing line", replaced("reason=\n", ""), "no reason line"},
        {"bad recipient", replaced("recipient=1\t", "recipient=9\t"), "a malformed recipient line"},
        {"line twice", replaced("attempts=1\n", "attempts=1\nattempts=2\n"), "the line attempts twice"},
    };
    for (const auto& c : cases) {
        std::string error;
        // The optional converts to false when the file is refused.
        EXPECT_FALSE(ParseSpoolFile(c.text, error)) << c.what;
        // Only a phrase is checked, so the message may carry more detail around it.
        EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
    }
}

// Spool files go into an "outbox" folder under the fixture's settings folder.
class OutboxTest : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        m_spool = m_dir + "/outbox";
    }
    // Each call builds a new outbox over the same spool folder, which is how the tests act out a
    // restart. The previous outbox is destroyed, so a reference from an earlier call must not be
    // used afterwards. Log lines are stored as "level text".
    MailOutbox& Open(size_t limit = 1000) {
        m_outbox = std::make_unique<MailOutbox>(OutboxSchedule(), [this](int level, const std::string& line) {
            m_log.push_back(std::to_string(level) + " " + line);
        });
        m_outbox->Open(m_spool, limit);
        return *m_outbox;
    }
    // Counts the log lines that contain the text, not the number of times it occurs.
    size_t LogCount(const std::string& text) const {
        size_t count = 0;
        for (const std::string& line : m_log) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    // A sender that answers from a script and notes the subjects it was asked to send.
    MailOutbox::Sender Script(std::vector<MailOutcome> outcomes) {
        // The mutable lambda keeps its own position in the script; once the script is used up
        // every mail counts as sent, and any failure reports "at connect: refused".
        return [this, outcomes = std::move(outcomes), next = size_t(0)](const MailDraft& mail) mutable {
            m_sent.push_back(mail.subject);
            MailOutcome outcome = next < outcomes.size() ? outcomes[next++] : MailOutcome::kSent;
            return Outcome(mail, outcome, outcome == MailOutcome::kSent ? "" : "at connect: refused");
        };
    }
    std::string m_spool;
    std::unique_ptr<MailOutbox> m_outbox;
    std::vector<std::string> m_log;
    std::vector<std::string> m_sent;
};

// Only transient and permanent failures are stored; a mail that was not attempted or that was sent
// is refused and leaves no file.
TEST_F(OutboxTest, KeptMailIsOneOwnerOnlyFileAndReadBackAfterARestart) {
    MailOutbox& outbox = Open();
    EXPECT_TRUE(outbox.Keep(Failed("A", MailOutcome::kTransient, "at connect: refused"), kStart));
    EXPECT_TRUE(outbox.Keep(Failed("B", MailOutcome::kPermanent, "at login: 535 no"), kStart + 1));
    EXPECT_FALSE(outbox.Keep(Failed("C", MailOutcome::kNotAttempted, "No sender mail!!"), kStart + 2));
    MailAttempt sent = Failed("D", MailOutcome::kSent, "");
    EXPECT_FALSE(outbox.Keep(sent, kStart + 3));

    std::vector<std::string> files;
    for (const auto& file : std::filesystem::directory_iterator(m_spool)) {
        files.push_back(file.path().filename().string());
        struct stat status {};
        ASSERT_EQ(stat(file.path().c_str(), &status), 0);
        // Only the owner may read or write a spool file, since it holds recipient addresses and
        // alert text.
        EXPECT_EQ(status.st_mode & 0777, 0600u) << file.path();
    }
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(files.begin(), files.end());
    // Names are the mail number zero-padded to 16 digits; the refused mails took no number.
    EXPECT_EQ(files, (std::vector<std::string>{"0000000000000001.mail", "0000000000000002.mail"}));
    EXPECT_EQ(LogCount("refused for good, kept as failed: at login: 535 no"), 1u);

    // The new outbox reads both files back, in number order, with their state and recipients.
    std::vector<OutboxEntry> entries = Open().Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].mail.subject, "A");
    EXPECT_EQ(entries[0].state, OutboxState::kWaiting);
    // The first pause of one minute after the failure at kStart.
    EXPECT_EQ(entries[0].nextAttempt, kStart + kMinute);
    EXPECT_EQ(entries[1].state, OutboxState::kFailed);
    EXPECT_EQ(entries[1].mail.recipients.size(), 2u);
    // Numbers go on after the highest one read.
    EXPECT_TRUE(m_outbox->Keep(Failed("E", MailOutcome::kTransient, "x"), kStart));
    // The outbox read 1 and 2, so the next mail is numbered 3. The earlier reference belongs to a
    // destroyed outbox, hence m_outbox.
    EXPECT_EQ(m_outbox->Entries().back().number, 3u);
}

TEST_F(OutboxTest, UnreadableSpoolFileIsSetAsideAndReported) {
    // Opening again between the two mails shows the second outbox numbering after the file it
    // read: A is 1, B is 2.
    Open().Keep(Failed("A", MailOutcome::kTransient, "at connect: refused"), kStart);
    Open().Keep(Failed("B", MailOutcome::kTransient, "at connect: refused"), kStart);
    // A file cut short, as by a disk that filled up in another program's hands.
    const std::string damaged = m_spool + "/0000000000000001.mail";
    std::string text = ReadWhole(damaged);
    // Keeps only the first half of the bytes, which cuts the file inside its header.
    std::ofstream(damaged, std::ios::trunc) << text.substr(0, text.size() / 2);
    // A file that is not a spool file must be left where it is.
    std::ofstream(m_spool + "/notes.txt") << "not ours";

    std::vector<OutboxEntry> entries = Open().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].mail.subject, "B");
    // The damaged file is renamed with ".bad" rather than deleted, so it can be looked at later.
    EXPECT_TRUE(std::filesystem::exists(damaged + ".bad"));
    EXPECT_FALSE(std::filesystem::exists(damaged));
    EXPECT_TRUE(std::filesystem::exists(m_spool + "/notes.txt"));
    // The level comes first, as the fixture's logger writes it, followed by both paths and the
    // parser's reason.
    const std::string report = std::to_string(kLogError) + " Outbox: unreadable spool file [" + damaged +
                               "] set aside as [" + damaged + ".bad]: the header has no end";
    EXPECT_EQ(LogCount(report), 1u) << testing::PrintToString(m_log);
}

TEST_F(OutboxTest, OldestGoesFirstAndAFailureHoldsBackTheMailsBehindIt) {
    MailOutbox& outbox = Open();
    outbox.Keep(Failed("A", MailOutcome::kTransient, "x"), kStart);
    outbox.Keep(Failed("B", MailOutcome::kTransient, "x"), kStart + 10 * kMinute);
    outbox.Keep(Failed("C", MailOutcome::kTransient, "x"), kStart + 10 * kMinute);

    // Nothing is due yet.
    EXPECT_EQ(outbox.RunDue(kStart + 30'000, Script({})), 0);
    EXPECT_TRUE(m_sent.empty());
    // NextDue gives the earliest time any mail is due, here A's.
    ASSERT_EQ(outbox.NextDue(), kStart + kMinute);

    // A is due and fails again: B and C, though behind it, are not tried (they would
    // overtake it at the same server).
    EXPECT_EQ(outbox.RunDue(kStart + kMinute, Script({MailOutcome::kTransient})), 0);
    // Only A was tried; mails behind a failing one are not tried in the same run.
    EXPECT_EQ(m_sent, (std::vector<std::string>{"A"}));
    // A's second pause of five minutes counts from the attempt at one minute: 1 + 5 = 6 minutes.
    EXPECT_EQ(outbox.NextDue(), kStart + kMinute + 5 * kMinute);
    // The failure recorded by Keep counts as the first attempt, so one retry makes 2.
    EXPECT_EQ(outbox.Entries()[0].attempts, 2);

    // B's and C's own time has come, but A fails again and still holds the line.
    m_sent.clear();
    // At eleven minutes B and C are due (10 + 1), and A, due since six, is tried first and fails
    // its third attempt.
    EXPECT_EQ(outbox.RunDue(kStart + 11 * kMinute, Script({MailOutcome::kTransient})), 0);
    EXPECT_EQ(m_sent, (std::vector<std::string>{"A"}));
    // A's third pause of fifteen minutes from eleven gives 26.
    EXPECT_EQ(outbox.NextDue(), kStart + 11 * kMinute + 15 * kMinute);

    m_sent.clear();
    // RunDue returns how many mails were delivered.
    EXPECT_EQ(outbox.RunDue(kStart + 26 * kMinute, Script({MailOutcome::kSent})), 3);
    // A's retry went out, so the server takes mail again: B and C followed at once, in order.
    EXPECT_EQ(m_sent, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(outbox.Entries().empty());
    EXPECT_FALSE(std::filesystem::exists(m_spool + "/0000000000000001.mail"));
    // A named recipient is logged as name and address, one without a name as the address alone.
    EXPECT_EQ(LogCount("[A] to Ops <ops@example.net>, night@example.net delivered on attempt 4"), 1u);
    // B and C each went out on their second attempt, so the line appears twice.
    EXPECT_EQ(LogCount("night@example.net delivered on attempt 2"), 2u);
    // A's third try was logged with its reason.
    EXPECT_EQ(LogCount("[A] not delivered on attempt 3: "), 1u);
}

TEST_F(OutboxTest, PermanentRefusalIsKeptAsFailedAndNoLongerHoldsTheLine) {
    MailOutbox& outbox = Open();
    outbox.Keep(Failed("A", MailOutcome::kTransient, "x"), kStart);
    outbox.Keep(Failed("B", MailOutcome::kTransient, "x"), kStart);
    // A is refused for good and becomes failed; B behind it is then still tried, and fails for
    // now.
    outbox.RunDue(kStart + kMinute, Script({MailOutcome::kPermanent, MailOutcome::kTransient}));
    EXPECT_EQ(m_sent, (std::vector<std::string>{"A", "B"}));
    std::vector<OutboxEntry> entries = outbox.Entries();
    EXPECT_EQ(entries[0].state, OutboxState::kFailed);
    EXPECT_EQ(entries[1].state, OutboxState::kWaiting);
    // A failed mail is never tried again on its own, nor logged again.
    m_sent.clear();
    // A hundred minutes on, well past any pause, only B is tried.
    outbox.RunDue(kStart + 100 * kMinute, Script({MailOutcome::kTransient}));
    EXPECT_EQ(m_sent, (std::vector<std::string>{"B"}));
    // The refusal was logged once, when it happened, not again on later runs.
    EXPECT_EQ(LogCount("refused for good"), 1u);
}

TEST_F(OutboxTest, AfterADayOfFailuresTheMailExpiresAndStays) {
    MailOutbox& outbox = Open();
    outbox.Keep(Failed("A", MailOutcome::kTransient, "x"), kStart);
    int rounds = 0;
    // Drives the outbox at each due time until none is left; the cap of 100 rounds ends the loop
    // if it never would.
    for (std::optional<int64_t> due; (due = outbox.NextDue()) && rounds < 100; ++rounds) {
        outbox.RunDue(*due, Script({MailOutcome::kTransient}));
    }
    // 27 retries plus the failure kept at the start make 28 attempts, the same count the schedule
    // walk found.
    EXPECT_EQ(rounds, 27);
    ASSERT_EQ(outbox.Entries().size(), 1u);
    EXPECT_EQ(outbox.Entries()[0].state, OutboxState::kExpired);
    EXPECT_EQ(outbox.Entries()[0].attempts, 28);
    // The last try fell at exactly the end of the day.
    EXPECT_EQ(outbox.Entries()[0].lastAttempt, kStart + 24 * 60 * kMinute);
    EXPECT_EQ(LogCount("expired after 28 attempts, kept as failed"), 1u);
    // Retry Now gives it one more try.
    EXPECT_TRUE(outbox.RetryNow(1, kStart + 25 * 60 * kMinute));
    EXPECT_EQ(outbox.RunDue(kStart + 25 * 60 * kMinute, Script({MailOutcome::kSent})), 1);
    EXPECT_TRUE(outbox.Entries().empty());
}

TEST_F(OutboxTest, FullOutboxRefusesTheNewMailAndSaysWhich) {
    // The limit counts every kept mail, failed ones included.
    MailOutbox& outbox = Open(2);
    EXPECT_TRUE(outbox.Keep(Failed("A", MailOutcome::kTransient, "x"), kStart));
    EXPECT_TRUE(outbox.Keep(Failed("B", MailOutcome::kPermanent, "y"), kStart));
    EXPECT_FALSE(outbox.Keep(Failed("C", MailOutcome::kTransient, "at connect: refused"), kStart));
    EXPECT_EQ(
        LogCount("Outbox: full (2 mails); mail [C] to Ops <ops@example.net>, night@example.net not queued: "
                 "at connect: refused"),
        1u);
    EXPECT_EQ(outbox.Entries().size(), 2u);
}

TEST_F(OutboxTest, RetryNowBringsTheMailsBeforeItAlongAndDiscardRemovesTheFile) {
    MailOutbox& outbox = Open();
    outbox.Keep(Failed("A", MailOutcome::kTransient, "x"), kStart);
    outbox.Keep(Failed("B", MailOutcome::kPermanent, "y"), kStart);
    outbox.Keep(Failed("C", MailOutcome::kTransient, "x"), kStart);
    // No mail has number 99.
    EXPECT_FALSE(outbox.RetryNow(99, kStart));
    // B is failed; retrying it also makes A, which lies before it, due now. Once they go out, C
    // behind them follows at once, as in the ordering test.
    EXPECT_TRUE(outbox.RetryNow(2, kStart + 1000));
    EXPECT_EQ(outbox.RunDue(kStart + 1000, Script({})), 3);
    EXPECT_EQ(m_sent, (std::vector<std::string>{"A", "B", "C"}));

    // Numbers are never reused, so D gets 4 although the outbox was empty.
    outbox.Keep(Failed("D", MailOutcome::kTransient, "x"), kStart);
    std::string subject;
    // Discard returns the removed mail's subject through its second argument.
    EXPECT_TRUE(outbox.Discard(4, subject));
    EXPECT_EQ(subject, "D");
    // The mail is gone, so a second Discard finds nothing.
    EXPECT_FALSE(outbox.Discard(4, subject));
    EXPECT_TRUE(std::filesystem::is_empty(m_spool));
}

// A sent attempt with deferred recipients is kept, unlike a plain sent one, but only for the
// recipients that are still owed it.
TEST_F(OutboxTest, RecipientsRefusedForNowAreOwedTheMail) {
    MailOutbox& outbox = Open();
    MailAttempt partly = Failed("A", MailOutcome::kSent, "recipient night@example.net: 450 4.2.0 busy");
    partly.deferred = {partly.mail.recipients[1]};
    EXPECT_TRUE(outbox.Keep(partly, kStart));
    ASSERT_EQ(outbox.Entries().size(), 1u);
    ASSERT_EQ(outbox.Entries()[0].mail.recipients.size(), 1u);
    EXPECT_EQ(outbox.Entries()[0].mail.recipients[0].address, "night@example.net");
}

TEST(MailGroupingTest, FirstGoesAtOnceRepeatsInTheWindowBecomeOneSummary) {
    MailGrouping grouping;
    // The first and last fields are varied below and each change gives a kind of its own.
    const RepeatKind disk{0, 3, 8};
    auto event = [](int n) {
        // The fields are the mask, the subject, the time text and the line listed in a summary.
        return EventMail{0b11, "RaidAlert-SERIOUS(h)", Stamp(n), "line " + std::to_string(n)};
    };
    // Offer returns true when the mail should go now; the last argument is the window length, and
    // a window opens at the first event.
    EXPECT_TRUE(grouping.Offer(disk, event(0), kStart, kMinute));
    // Repeats inside the window are held for the summary.
    EXPECT_FALSE(grouping.Offer(disk, event(1), kStart + 1000, kMinute));
    EXPECT_FALSE(grouping.Offer(disk, event(2), kStart + 2000, kMinute));
    // Another code, another controller: kinds of their own.
    EXPECT_TRUE(grouping.Offer({0, 3, 9}, event(9), kStart + 2000, kMinute));
    EXPECT_TRUE(grouping.Offer({1, 3, 8}, event(9), kStart + 2000, kMinute));
    // The window closes one window length after its first event.
    EXPECT_EQ(grouping.NextClose(), kStart + kMinute);
    // One millisecond early, nothing closes.
    EXPECT_TRUE(grouping.TakeClosed(kStart + kMinute - 1).empty());

    // Closed windows leave the grouping; those without repeats yield no summary.
    std::vector<RepeatSummary> closed = grouping.TakeClosed(kStart + kMinute);
    ASSERT_EQ(closed.size(), 1u);  // the windows without repeats closed without a mail
    EXPECT_EQ(closed[0].mask, 0b11u);
    EXPECT_EQ(closed[0].subject, "RaidAlert-SERIOUS(h) (2 repeats)");
    // Lines end in CRLF and each held repeat is listed with its time text.
    EXPECT_EQ(closed[0].body,
              "The event mailed at t0 came 2 more times, from t1 to t2:\r\nt1 line 1\r\nt2 line 2\r\n");
    // After the window the next one is the first of a new window.
    EXPECT_TRUE(grouping.Offer(disk, event(3), kStart + kMinute + 1, kMinute));
    EXPECT_TRUE(grouping.Offer(disk, event(4), kStart, 0));  // off: every event goes
}

// 500 repeats with 40-byte lines would come to about 22 KB if all were listed.
TEST(MailGroupingTest, ManyRepeatsAreCountedInFullAndListedAsFarAsTheyFit) {
    MailGrouping grouping;
    const RepeatKind kind{0, 1, 4};
    grouping.Offer(kind, {1, "S", "t0", "first"}, kStart, kMinute);
    for (int n = 1; n <= 500; ++n) {
        grouping.Offer(kind, {1, "S", Stamp(n), std::string(40, 'x')}, kStart + n, kMinute);
    }
    // A stop takes the open window.
    std::vector<RepeatSummary> held = grouping.TakeAll();
    // TakeAll returns the open window even though it has not reached its close time.
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].subject, "S (500 repeats)");
    EXPECT_NE(held[0].body.find("came 500 more times, from t1 to t500:"), std::string::npos) << held[0].body;
    EXPECT_NE(held[0].body.find("t500 xxxx"), std::string::npos);  // the latest is always listed
    EXPECT_NE(held[0].body.find(" more not listed)"), std::string::npos);
    // The summary is capped well below the full listing while the count stays exact.
    EXPECT_LT(held[0].body.size(), 1000u);
    // TakeAll leaves no open window, so there is no next close.
    EXPECT_FALSE(grouping.NextClose());
}

TEST_F(OutboxTest, MailPageListsTheOldestEscapedAndStaysWithinTheAnswerSize) {
    std::vector<OutboxEntry> entries;
    for (uint64_t n = 1; n <= 1000; ++n) {
        OutboxEntry entry;
        entry.number = n;
        entry.state = n == 2 ? OutboxState::kFailed : OutboxState::kWaiting;
        entry.attempts = 3;
        entry.nextAttempt = kStart + static_cast<int64_t>(n) * kMinute;
        entry.reason = "at login: 535 <b>no</b> & \"more\"";
        // A subject with markup and 900 extra characters tests both escaping and the size limit.
        entry.mail = Draft("RaidAlert-URGENT(<script>alert(1)</script>) " + std::string(900, 'x'));
        entries.push_back(entry);
    }
    const std::string page = BuildMailForm(entries);
    // Leaves 8192 bytes of room under the site's limit for the rest of the answer.
    EXPECT_LT(page.size(), 51199u - 8192u) << "the site cuts its answers at 51199 bytes";
    // 1000 mails less the 15 listed gives 985.
    EXPECT_NE(page.find("985 more mails are in the outbox"), std::string::npos);
    // The lowest numbers, the oldest mails, are listed: 15 appears, 16 does not.
    EXPECT_NE(page.find("id=\"OUTBOX-MAIL-15\""), std::string::npos);
    EXPECT_EQ(page.find("id=\"OUTBOX-MAIL-16\""), std::string::npos);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_NE(page.find("RaidAlert-URGENT(&lt;script&gt;alert(1)&lt;/script&gt;)"), std::string::npos);
    EXPECT_NE(page.find("at login: 535 &lt;b&gt;no&lt;/b&gt; &amp; &quot;more&quot;"), std::string::npos);
    // Mail 2 is failed and gets the failed-state wording.
    EXPECT_NE(page.find("Failed: refused by the mail server"), std::string::npos);
    // Each listed mail has its two buttons, named for a screen reader.
    EXPECT_NE(page.find("aria-label=\"Discard mail 7: RaidAlert-URGENT(&lt;script&gt;"), std::string::npos);
    EXPECT_NE(page.find("name=\"ACTION\" value=\"RETRY\""), std::string::npos);
    size_t forms = 0;
    // Each listed mail has one discard form and one retry form, so the forms number twice the
    // listed mails.
    for (size_t at = page.find("action=\"MAILOUTBOX\""); at != std::string::npos;
         at = page.find("action=\"MAILOUTBOX\"", at + 1)) {
        ++forms;
    }
    EXPECT_EQ(forms, 2 * kListedOutboxMails);
    // An empty outbox yields the notice and no list.
    EXPECT_NE(BuildMailForm({}).find("No alert mail is waiting."), std::string::npos);
}

}  // namespace
