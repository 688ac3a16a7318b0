// The mail page's outbox section: every mail the outbox holds, with a "Retry Now" and a
// "Discard" button each, and the form of the grouping window for repeated events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OutboxSpool.h"

// Fields of the outbox forms.
inline constexpr const char* kOutboxMailField = "MAIL";
inline constexpr const char* kOutboxActionField = "ACTION";
inline constexpr const char* kGroupMinutesField = "GROUPMINUTES";

// At most this many mails are listed, oldest first, so the page stays within the site's
// answer size however full the outbox is; a line says how many more there are.
inline constexpr size_t kListedOutboxMails = 15;

// HTML for the section; every text from a mail is escaped. now is wall-clock ms.
std::string BuildOutboxSection(const std::vector<OutboxEntry>& entries, const std::string& groupMinutes,
                               int64_t now);
