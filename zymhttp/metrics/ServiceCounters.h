// What the service as a whole has done since it started: alert mail, traps, support
// reports. Controllers come and go with rescans; these stay for the life of the process.
#pragma once

#include "Instruments.h"

namespace metrics {

// How an alert mail ended. The failures follow the stage the session stopped at.
enum class MailResult { kSent, kConnectFailed, kLoginFailed, kSendFailed, kSettingsMissing, kCount };

// The "result" label of a mail outcome: "sent", "connect_failed", "login_failed",
// "send_failed", "settings_missing".
const char* MailResultName(MailResult result);
// The outcome a failed session's stage stands for: resolving, connecting, the TLS
// handshake (implicit or after STARTTLS) and the greeting are the connection; the login;
// everything after is the sending. An empty stage means the session never started (a
// setting missing or refused).
MailResult MailFailureResult(const std::string& stage);

struct ServiceCounters {
    CCounter mail[static_cast<int>(MailResult::kCount)];
    CCounter trapsSent;       // trap datagrams handed to the network, one per receiver
    CCounter trapsFailed;     // receivers a trap could not be sent to
    CCounter reportsWritten;  // support reports written
    CCounter reportsFailed;   // support reports that could not be created
    CCounter scrapes;         // metric pages served

    void MailEnded(MailResult result) { mail[static_cast<int>(result)].Add(); }
};

// The process's one set.
ServiceCounters& SharedServiceCounters();

}  // namespace metrics
