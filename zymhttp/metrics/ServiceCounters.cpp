/*
 * Names mail outcomes, sorts a failed mail session by the stage it stopped at, and holds the one
 * counter set the whole process shares.
 */
#include "ServiceCounters.h"

#include <string>

namespace metrics {

// kSettingsMissing and the kCount bound both fall through to "settings_missing".
const char* MailResultName(MailResult result) {
    switch (result) {
        case MailResult::kSent:
            return "sent";
        case MailResult::kConnectFailed:
            return "connect_failed";
        case MailResult::kLoginFailed:
            return "login_failed";
        case MailResult::kSendFailed:
            return "send_failed";
        case MailResult::kSettingsMissing:
        case MailResult::kCount:
            break;
    }
    return "settings_missing";
}

MailResult MailFailureResult(const std::string& stage) {
    if (stage.empty()) {
        return MailResult::kSettingsMissing;
    }
    // Stage names must match exactly. Any stage outside this list, other than "login", counts as a
    // sending failure.
    for (const char* connecting : {"resolve", "connect", "TLS handshake", "greeting", "STARTTLS"}) {
        if (stage == connecting) {
            return MailResult::kConnectFailed;
        }
    }
    return stage == "login" ? MailResult::kLoginFailed : MailResult::kSendFailed;
}

ServiceCounters& SharedServiceCounters() {
    // A function-local static: built on the first call, and the same object for every caller until
    // the process exits.
    static ServiceCounters counters;
    return counters;
}

}  // namespace metrics
