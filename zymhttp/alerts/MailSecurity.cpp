/*
 * Turns the three mail security settings into a connection mode and a certificate check, and
 * refuses an SMTPSecurity value it does not know. kModeNames serves both ways: reading a name in
 * DecideMailSecurity and naming a mode in MailSecurityName. ReadMailSecurity only gathers the
 * stored values and leaves every decision to DecideMailSecurity, which takes them directly.
 */
#include "MailSecurity.h"

#include "CConfigFile.h"
#include "CStrUtil.h"
#include "SettingsKeys.h"

namespace {

struct ModeName {
    const char* name;
    CSMTP::Security mode;
};
constexpr ModeName kModeNames[] = {
    {"NONE", CSMTP::Security::kNone},
    {"TLS", CSMTP::Security::kImplicitTls},
    {"STARTTLS", CSMTP::Security::kStartTls},
};

bool Given(const std::optional<std::string>& value) {
    // An empty value counts as absent, so an empty SMTPSecurity falls back to SMTPS.
    return value.has_value() && !value->empty();
}

std::optional<std::string> Stored(const SettingKey& key) {
    std::string value;
    // A key missing from the settings gives nullopt; a key present but empty gives an empty
    // string, which Given treats the same way.
    if (!CConfigFile::Instance().GetValue(key, value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<MailSecurity> DecideMailSecurity(const MailSecuritySettings& settings, std::string& problem) {
    MailSecurity decided;
    if (Given(settings.security)) {
        bool known = false;
        // The loop does not stop at a match; the names differ, so at most one entry matches, e.g.
        // "starttls" picks kStartTls.
        for (const ModeName& entry : kModeNames) {
            if (CStrUtil::EqualsNoCase(*settings.security, entry.name)) {
                decided.mode = entry.mode;
                known = true;
            }
        }
        if (!known) {
            problem = "SMTPSecurity \"" + *settings.security + "\" is none of NONE, TLS and STARTTLS";
            return std::nullopt;
        }
        decided.verifyCertificate = true;
    } else {
        decided.mode = settings.smtps ? CSMTP::Security::kImplicitTls : CSMTP::Security::kNone;
        decided.verifyCertificate = false;
    }
    if (Given(settings.verifyCert)) {
        // Only "NO", in any case, turns the check off; values such as "false" or "0" turn it on.
        decided.verifyCertificate = !CStrUtil::EqualsNoCase(*settings.verifyCert, "NO");
    }
    return decided;
}

std::optional<MailSecurity> ReadMailSecurity(std::string& problem) {
    MailSecuritySettings settings;
    settings.security = Stored(settings::kSmtpSecurity);
    settings.smtps = CConfigFile::Instance().IsYes(settings::kSmtps);
    settings.verifyCert = Stored(settings::kSmtpVerifyCert);
    return DecideMailSecurity(settings, problem);
}

const char* MailSecurityName(CSMTP::Security mode) {
    for (const ModeName& entry : kModeNames) {
        if (entry.mode == mode) {
            return entry.name;
        }
    }
    // A mode missing from the table is named NONE.
    return "NONE";
}
