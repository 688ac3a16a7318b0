// Alert mail: one SMTP session per alert, every outcome in the error log and the trace.
#include <optional>
#include <string>

#include "CBaseHttpProxyServer.h"
#include "CConfigFile.h"
#include "CDebugX.h"
#include "CNTService.h"
#include "CSMTP.h"
#include "MailAttempt.h"
#include "MailDelivery.h"
#include "MailSecurity.h"
#include "PlatformPaths.h"
#include "TlsServer.h"

namespace {
// Every mail setting read through MailKey is cut to this many characters, so a longer value
// reaches the SMTP client shortened rather than refused.
constexpr size_t kMailTextLimit = 255;
// Bounds the whole message text, alarm line included, so the tail of a long body is dropped.
constexpr size_t kBodyLimit = 1023;
// Record id handed to the service event log when an alert mail has been delivered.
constexpr unsigned kMailSentRecordId = 109;

// Reads the setting through ValueOr and keeps at most its first kMailTextLimit characters; a
// shorter value comes back whole.
std::string MailKey(const SettingKey& key) {
    return CConfigFile::Instance().ValueOr(key).substr(0, kMailTextLimit);
}

// A recipient the server refused for now ("address: 4xx ...") while it took the mail for
// the others is owed the mail still.
void NoteDeferredRecipient(MailAttempt& attempt, const std::string& refused) {
    // The refused text has the form "address: reply"; without the separator the address cannot be
    // taken back, and nothing is deferred.
    size_t colon = refused.find(": ");
    if (colon == std::string::npos) {
        return;
    }
    // Example: "x: 450 busy" gives code 450, so recipient x is deferred; "x: 550 unknown" gives
    // 550 and is dropped. A reply with no readable code (0) is treated like a temporary one.
    int code = LeadingReplyCode(refused.substr(colon + 2));
    if (code != 0 && code / 100 != 4) {
        return;  // refused for good
    }
    const std::string address = refused.substr(0, colon);
    // Only an address that is one of this attempt's recipients is deferred, with its whole record.
    // Each deferral overwrites reason, so it ends with the last one.
    for (const MailRecipient& recipient : attempt.mail.recipients) {
        if (recipient.address == address) {
            attempt.deferred.push_back(recipient);
            attempt.reason = "recipient " + refused;
            return;
        }
    }
}
}  // namespace

bool CBaseHttpProxyServer::SendAlertMail(unsigned mask, const std::string& subject, const std::string& body,
                                         std::vector<std::string>* transcript, MailAttempt* attempt) {
    // With no attempt from the caller, a local one collects the outcome and is thrown away. Either
    // way it is reset first, so no earlier deferred list or reason carries over.
    MailAttempt own;
    MailAttempt& outcome = attempt != nullptr ? *attempt : own;
    outcome = MailAttempt{};
    // MailDraftFor picks the recipients from mask; DeliverAlertMail reads them back from
    // attempt.mail.
    outcome.mail = MailDraftFor(mask, subject, body);
    return DeliverAlertMail(outcome, transcript);
}

bool CBaseHttpProxyServer::DeliverAlertMail(MailAttempt& attempt, std::vector<std::string>* transcript) {
    CDebugX& trace = CDebugX::Instance();
    // Changed only by a failure that has a session stage or by a successful send, so a missing
    // setting leaves kNotAttempted for the caller.
    attempt.outcome = MailOutcome::kNotAttempted;
    attempt.deferred.clear();
    CSMTP mail;
    mail.SetTranscript(transcript);
    // The long-standing line first, then where the session failed and why, in the server's
    // or the system's words.
    auto explain = [&](std::string message) {
        const CSMTP::Failure& failure = mail.LastFailure();
        if (failure.stage.empty()) {
            // A setting missing, say: the long-standing line is the reason.
            while (!message.empty() && message.back() == '\n') {
                message.pop_back();
            }
            SharedMailDelivery().Failed(time(nullptr), message);
            attempt.reason = message;
            if (transcript) {
                transcript->push_back(message);
            }
            return;
        }
        // With a stage, "Mail failed at <stage>: <reason>" goes to the transcript and logs. The
        // delivery record and attempt keep it without that prefix, and ClassifyMailFailure turns
        // stage and reason into the outcome.
        if (transcript) {
            transcript->push_back("Mail failed at " + failure.stage + ": " + failure.reason);
        }
        std::string why = "Mail failed at " + failure.stage + ": " + failure.reason + "\n";
        m_errorLog.WriteLog(kLogError, "%s", why.c_str());
        trace.Trace(kTraceToEventLog | kTraceError, "%s", why.c_str());
        SharedMailDelivery().Failed(time(nullptr), "at " + failure.stage + ": " + failure.reason);
        attempt.outcome = ClassifyMailFailure(failure.stage, failure.reason);
        attempt.reason = "at " + failure.stage + ": " + failure.reason;
    };
    // Logs the fixed message, then lets explain add the session's own stage and reason if the
    // client recorded one. It returns false so each check can return it directly.
    auto fail = [&](const char* message) {
        m_errorLog.WriteLog(kLogError, "%s", message);
        trace.Trace(kTraceToEventLog | kTraceError, "%s", message);
        explain(message);
        return false;
    };
    // All settings are read before any check, so the failure reported is the first missing one in
    // the order server, sender address, recipients, security.
    const std::string server = MailKey(settings::kMailServer);
    const std::string senderName = MailKey(settings::kMailSender);
    const std::string senderMail = MailKey(settings::kMailSenderAddress);
    const std::string account = MailKey(settings::kMailAccount);
    const std::string password = MailKey(settings::kMailPassword);
    // Any recipient's address counts here, whether or not the mail is for that recipient.
    bool anyAddress = false;
    // Recipient slots are numbered 1 to 4 in the settings.
    for (int i = 0; i < 4; ++i) {
        anyAddress = anyAddress || !MailKey(settings::MailRecipientAddress(i + 1)).empty();
    }
    std::string securityProblem;
    // When no security setting comes back, securityProblem is what the "Mail not sent" line
    // reports.
    const std::optional<MailSecurity> security = ReadMailSecurity(securityProblem);

    if (server.empty()) {
        return fail("Failed to read SMTP server IP\n");
    }
    if (server == "0.0.0.0") {
        return fail("SMTP server IP can not be [0.0.0.0]\n");
    }
    m_errorLog.WriteLog(kLogInformational, "SMTP server: %s\n", server.c_str());
    if (senderMail.empty()) {
        return fail("No sender mail!!\n");
    }
    m_errorLog.WriteLog(kLogInformational, "Sender: %s\n", senderMail.c_str());
    if (!anyAddress) {
        return fail("No email recipient(s)!!\n");
    }

    if (!security) {
        std::string line = "Mail not sent: " + securityProblem + "\n";
        return fail(line.c_str());
    }
    if (security->mode != CSMTP::Security::kNone) {
        // The installation's own certificate, never a key built into the program.
        std::string certificate, key, error;
        // If the credentials cannot be made ready, the session goes on without a client
        // certificate, and error is not reported.
        if (EnsureInstallationCredentials(m_stateDirectory, certificate, key, error)) {
            mail.SetClientCredentials(certificate, key);
        }
        // ZYM_CA_FILE names the authorities to trust instead of the system's store.
        mail.SetCertificateCheck(security->verifyCertificate, platform::GetEnvironment("ZYM_CA_FILE"));
    }
    // On failure the client's own stage (resolve, connect, TLS handshake, greeting or STARTTLS)
    // and reason reach explain through fail.
    if (!mail.ConnectRemoteServer(server.c_str(), GetSmtpPort(), security->mode)) {
        return fail("Failed to connect to SMTP server!!\n");
    }

    // AnnouncedMethods is the bit set of AUTH methods found in the EHLO reply; 0 means none were
    // found, and the mail goes on without a login.
    if (mail.AnnouncedMethods() == 0) {
        trace.Trace(kTraceWarning, "Do not need authentication\n");
    } else {
        trace.Trace(kTraceWarning, "Need authentication\n");
        // A method is offered but no account or password is set: no login is tried, and the
        // session goes straight on to the sender.
        if (account.empty() || password.empty()) {
            trace.Trace(kTraceWarning, "Need authentication and assume authentication OK\n");
        } else {
            trace.Trace(kTraceWarning, "Account & Password detected\n");
            struct Method {
                int bit;
                const char* name;
            };
            // Tried in this order, each only if announced. After the first success the rest are
            // skipped, and a failed method leaves the next announced one to try.
            static const Method kMethods[] = {{CSMTP::kAuthLogin, "AUTH_LOGIN"},
                                              {CSMTP::kAuthPlain, "AUTH_PLAIN"},
                                              {CSMTP::kAuthNtlm, "AUTH_NTLM"},
                                              {CSMTP::kAuthCramMd5, "AUTH_CRAM_MD5"}};
            bool loggedIn = false;
            for (const Method& method : kMethods) {
                if (loggedIn || !(mail.AnnouncedMethods() & static_cast<unsigned>(method.bit))) {
                    continue;
                }
                loggedIn = mail.Authenticate(method.bit, account.c_str(), password.c_str()) == 1;
                trace.Trace(kTraceWarning, "Using %s: %s\n", method.name, loggedIn ? "OK" : "Failed");
            }
            // Reached only when every announced method failed; the client has recorded stage
            // "login" with the server's last reply.
            if (!loggedIn) {
                // The client says QUIT when it goes.
                return fail("Failed to login to SMTP server, check account and password!!\n");
            }
        }
    }

    mail.SetSenderName(senderName.c_str());
    mail.SetSenderEmail(senderMail.c_str());
    m_errorLog.WriteLog(kLogInformational, "Recipient(s):\n");
    // The slot logged is the settings slot the draft took the recipient from.
    for (const MailRecipient& recipient : attempt.mail.recipients) {
        m_errorLog.WriteLog(kLogInformational, "Mail%d:%s<%s>\n", recipient.slot, recipient.name.c_str(),
                            recipient.address.c_str());
        trace.Trace(kTraceInfo, "Mail%d:%s<%s>\n", recipient.slot, recipient.name.c_str(),
                    recipient.address.c_str());
        mail.AddRecipient(recipient.address.c_str(), recipient.name.c_str());
    }
    mail.SetSubject(attempt.mail.subject.c_str());
    // The alarm line (21 characters with its CRLF) is prepended before the cut, so at most 1002
    // characters of the body go out.
    std::string text = ("[RAID-SYSTEM ALARM]\r\n" + attempt.mail.body).substr(0, kBodyLimit);
    mail.SetMessageBody(text.c_str());

    // Unlike the checks above, this return neither logs to the error log nor calls explain.
    if (!mail.IsConnected()) {
        trace.Trace(kTraceToEventLog | kTraceError, "SMTP connectionless.\n");
        return false;
    }
    // Send can succeed with some recipients refused; those are listed next.
    bool sent = mail.Send();
    for (const std::string& refused : mail.RefusedRecipients()) {
        m_errorLog.WriteLog(kLogWarning, "Mail recipient refused: %s\n", refused.c_str());
        trace.Trace(kTraceToEventLog | kTraceWarning, "Mail recipient refused: %s\n", refused.c_str());
        // Refusals become deferred recipients only after a successful send; on failure the whole
        // attempt carries the failure instead.
        if (sent) {
            NoteDeferredRecipient(attempt, refused);
        }
    }
    if (sent) {
        attempt.outcome = MailOutcome::kSent;
        SharedMailDelivery().Succeeded(time(nullptr));
        m_errorLog.WriteLog(kLogInformational, "Send mail ok.\n");
        trace.Trace(kTraceToEventLog | kTraceWarning, "Send mail ok.\n");
        // The event log entry is written only when running as a service, with the sent text as its
        // message.
        if (CNTService* service = CNTService::Current()) {
            service->LogEvent(platform::EventType::kInformation, kMailSentRecordId, text.c_str());
        }
    } else {
        // The server's own words say why it refused the mail.
        std::string reply = mail.LastReply().substr(0, mail.LastReply().find_first_of("\r\n"));
        m_errorLog.WriteLog(kLogError, "Send mail failed: %s\n", reply.c_str());
        trace.Trace(kTraceError, "Send mail failed: %s\n", reply.c_str());
        explain("Send mail failed: " + reply);
    }
    // The early returns above skip this; CSMTP's destructor then says QUIT if the client is still
    // connected.
    mail.DisconnectRemoteServer();
    return sent;
}
