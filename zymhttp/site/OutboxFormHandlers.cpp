/*
 * Form handlers for the outbox page. One retries or discards a single outbox mail named by number.
 * The other stores the grouping window for repeated events in the configuration file. Both check
 * the raw form text before any conversion, report each outcome through notes and log each change
 * with the client's address. The outbox handler always returns 1, so its page always shows its
 * notes; the grouping handler returns 0 only when the form was not confirmed.
 */
#include "OutboxFormHandlers.h"

#include "AlertMailRunner.h"
#include "CBaseHttpProxyServer.h"
#include "CConfigFile.h"
#include "HttpRequest.h"
#include "OutboxPageSection.h"

namespace {

constexpr long kLongestWindowMinutes = 24 * 60;

void Note(FormNotes* notes, const std::string& text) {
    if (notes != nullptr) {
        notes->push_back(text);
    }
}

std::string Client(const HttpRequest& request) {
    // A request without a client address is logged as "unknown".
    return request.ClientAddress().empty() ? std::string("unknown") : request.ClientAddress();
}

// True only for 1 to most ASCII digits; signs, spaces and empty text fail, which keeps the later
// stoull and stol calls from throwing or overflowing.
bool AllDigits(const std::string& text, size_t most) {
    if (text.empty() || text.size() > most) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace

int HandleOutboxAction(CBaseHttpProxyServer& server, const HttpRequest& request, FormNotes* notes) {
    std::string numberText;
    std::string action;
    request.GetFormValue(kOutboxMailField, numberText);
    request.GetFormValue(kOutboxActionField, action);
    // At most 18 digits, so stoull always fits in 64 bits; any action but the two button values is
    // refused before the outbox is touched.
    if (!AllDigits(numberText, 18) || (action != "RETRY" && action != "DISCARD")) {
        Note(notes, "The request named no mail of the outbox, or no action: nothing was changed.");
        return 1;
    }
    const uint64_t number = std::stoull(numberText);
    const std::string gone =
        "There is no mail " + numberText + " in the outbox any more: it was delivered or discarded already.";
    // RetryNow and Discard both return false when the number is no longer in the outbox, and both
    // cases give the same note.
    if (action == "RETRY") {
        if (!server.AlertMail().RetryNow(number)) {
            Note(notes, gone);
            return 1;
        }
        server.ErrorLog().WriteLog(kLogInformational,
                                   "CfgServer: outbox mail %s to be retried now, asked by [%s]\n",
                                   numberText.c_str(), Client(request).c_str());
        Note(notes,
             "Mail " + numberText +
                 " is being tried again now, after any mail waiting before it. The mail page shows the "
                 "outcome.");
        return 1;
    }
    std::string subject;
    // Discard hands back the mail's subject for the log line and the note.
    if (!server.AlertMail().Discard(number, subject)) {
        Note(notes, gone);
        return 1;
    }
    server.ErrorLog().WriteLog(kLogWarning, "Outbox: mail %s [%s] discarded by [%s]\n", numberText.c_str(),
                               subject.c_str(), Client(request).c_str());
    Note(notes, "Mail " + numberText + " (" + subject + ") was discarded; it will not be sent.");
    return 1;
}

int HandleGroupingSetting(CBaseHttpProxyServer& server, const HttpRequest& request, FormNotes* notes) {
    if (!IsConfirmed(request)) {
        return 0;
    }
    std::string minutes;
    request.GetFormValue(kGroupMinutesField, minutes);
    if (minutes.empty()) {
        minutes.assign(1, '0');  // not = "0": GCC 12 at -O3 warns of an overlap there (-Wrestrict)
    }
    // Four digits at most, so stol cannot overflow before the 1440-minute bound is checked; 1441
    // or 9999 is refused.
    if (!AllDigits(minutes, 4) || std::stol(minutes) > kLongestWindowMinutes) {
        Note(notes, "Not set: the grouping window must be a whole number of minutes from 0 to " +
                        std::to_string(kLongestWindowMinutes) + ". The stored value stays.");
        return 1;
    }
    // Drops leading zeros, so "0030" is stored and reported as "30", and "0000" as "0".
    minutes = std::to_string(std::stol(minutes));
    std::string error;
    // Read first: the store saves what it holds, and the file may have changed since.
    (void)CConfigFile::Instance().ValueOr(settings::kGroupRepeatsMinutes);
    if (!CConfigFile::Instance().SetValues({{settings::kGroupRepeatsMinutes, minutes}}, error)) {
        Note(notes, error + " The grouping window was not changed.");
        return 1;
    }
    server.ErrorLog().WriteLog(kLogInformational,
                               "CfgServer: Mail grouping window set to %s minutes by [%s]\n", minutes.c_str(),
                               Client(request).c_str());
    Note(notes, minutes == "0" ? std::string("Every event has a mail of its own.")
                               : "Repeats of an event within " + minutes + " minutes go out as one mail.");
    return 1;
}
