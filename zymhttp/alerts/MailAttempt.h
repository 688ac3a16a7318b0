// One alert mail as it was put together, and what became of an attempt to send it: the
// record the outbox keeps and retries.
#pragma once

#include <string>
#include <vector>

struct MailRecipient {
    int slot = 0;  // the recipient's number in the mail settings, 1 to 4
    std::string name;
    std::string address;
};

// What goes out: the subject and the body as the alert was raised (the "[RAID-SYSTEM
// ALARM]" line is put in front when it is sent), to these recipients.
struct MailDraft {
    std::string subject;
    std::string body;
    std::vector<MailRecipient> recipients;
};

enum class MailOutcome {
    kNotAttempted,  // no session was tried: the mail settings are incomplete
    kSent,          // the server took the mail
    kTransient,     // it may go through later: no connection, no TLS, a timeout, a 4xx reply
    kPermanent,     // the server refused it for good: a 5xx reply
};

struct MailAttempt {
    MailDraft mail;
    MailOutcome outcome = MailOutcome::kNotAttempted;
    std::string reason;  // "at login: 535 5.7.8 ..." when it failed
    // Recipients refused for now (4xx) while the mail went to the others: they are owed
    // the mail still.
    std::vector<MailRecipient> deferred;
};

// How a failed session counts, from the stage it failed at and the reason given (a server
// reply starts with its three-digit code): a 5xx reply is permanent, a 4xx reply, a
// timeout, a lost connection and any failure to resolve, connect or shake hands is
// transient. An empty stage means no session was tried.
MailOutcome ClassifyMailFailure(const std::string& stage, const std::string& reason);

// The reply code at the start of text ("451 4.3.0 ..." gives 451); 0 when it does not start
// with three digits followed by a blank, a hyphen or its end.
int LeadingReplyCode(const std::string& text);

// The draft of a mail to the recipients of mask (bit i-1 for recipient i) that have an
// address in the mail settings, each name and address cut to 255 characters as the mail
// session reads them.
MailDraft MailDraftFor(unsigned mask, const std::string& subject, const std::string& body);

// "Ops <ops@example.net>, info@example.net" for the page and the log.
std::string RecipientListText(const std::vector<MailRecipient>& recipients);
