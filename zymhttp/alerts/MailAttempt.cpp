/*
 * Builds an alert mail's draft from the configured recipient slots, reads the reply code at the
 * start of a failure reason, sorts a failed session into permanent or transient, and renders a
 * recipient list as text. ClassifyMailFailure leans on LeadingReplyCode, first on the whole reason
 * and then on what follows the first ": ".
 */
#include "MailAttempt.h"

#include <cctype>

#include "CConfigFile.h"

namespace {
constexpr size_t kMailTextLimit = 255;
}  // namespace

MailDraft MailDraftFor(unsigned mask, const std::string& subject, const std::string& body) {
    MailDraft draft{subject, body, {}};
    for (int slot = 1; slot <= settings::kMailRecipients; ++slot) {
        // Slot i maps to bit i-1: mask 5 (binary 101) picks slots 1 and 3; a slot without an
        // address is left out.
        if (!(mask & (1u << (slot - 1)))) {
            continue;
        }
        std::string address =
            CConfigFile::Instance().ValueOr(settings::MailRecipientAddress(slot)).substr(0, kMailTextLimit);
        if (!address.empty()) {
            draft.recipients.push_back(
                {slot,
                 CConfigFile::Instance().ValueOr(settings::MailRecipientName(slot)).substr(0, kMailTextLimit),
                 address});
        }
    }
    return draft;
}

int LeadingReplyCode(const std::string& text) {
    if (text.size() < 3) {
        return 0;
    }
    for (size_t i = 0; i < 3; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return 0;
        }
    }
    if (text.size() > 3 && text[3] != ' ' && text[3] != '-') {
        return 0;  // "127.0.0.1:25: ..." is an address, not a reply
    }
    return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

MailOutcome ClassifyMailFailure(const std::string& stage, const std::string& reason) {
    if (stage.empty()) {
        return MailOutcome::kNotAttempted;
    }
    // A refused recipient's reason is "address: reply".
    size_t colon = reason.find(": ");
    int code = LeadingReplyCode(reason);
    if (code == 0 && colon != std::string::npos) {
        code = LeadingReplyCode(reason.substr(colon + 2));
    }
    // A code of 0, meaning no reply could be read, falls through to transient.
    if (code >= 500 && code < 600) {
        return MailOutcome::kPermanent;
    }
    // 4xx, no reply in time, a connection lost or never made: worth another try.
    return MailOutcome::kTransient;
}

std::string RecipientListText(const std::vector<MailRecipient>& recipients) {
    std::string text;
    for (const MailRecipient& recipient : recipients) {
        if (!text.empty()) {
            text.append(", ");
        }
        if (recipient.name.empty()) {
            text.append(recipient.address);
        } else {
            text.append(recipient.name).append(" <").append(recipient.address).append(">");
        }
    }
    return text;
}
