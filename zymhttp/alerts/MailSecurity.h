// How the alert mail's connection is protected, from the settings: the security mode and
// whether the server's certificate is checked.
#pragma once

#include <optional>
#include <string>

#include "CSMTP.h"

struct MailSecurity {
    CSMTP::Security mode = CSMTP::Security::kNone;
    bool verifyCertificate = false;
};

// The settings as read: each value absent (nullopt) or as stored.
struct MailSecuritySettings {
    std::optional<std::string> security;    // SMTPSecurity
    bool smtps = false;                     // SMTPS is YES (any case)
    std::optional<std::string> verifyCert;  // SMTPVerifyCert
};

// SMTPSecurity NONE, TLS or STARTTLS (any case) sets the mode; absent or empty, SMTPS does
// (YES: TLS, otherwise NONE). SMTPVerifyCert NO (any case) turns the check off, any other
// value turns it on; absent or empty, it is on where SMTPSecurity set the mode and off where
// SMTPS did. An SMTPSecurity value that is none of the three gives nullopt and, in problem,
// what is wrong: no mail is sent on a guess, since a mistyped STARTTLS must not lead to a
// password sent in plain text.
std::optional<MailSecurity> DecideMailSecurity(const MailSecuritySettings& settings, std::string& problem);

// The same from the settings file.
std::optional<MailSecurity> ReadMailSecurity(std::string& problem);

// The names of the modes as the settings file spells them.
const char* MailSecurityName(CSMTP::Security mode);
