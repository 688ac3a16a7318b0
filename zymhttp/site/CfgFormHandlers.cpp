#include "CfgFormHandlers.h"

#include <mutex>
#include <string>
#include <vector>

#include "CBaseHttpProxyServer.h"
#include "CConfigFile.h"
#include "HttpRequest.h"
#include "RestartRequest.h"

namespace {

// One form's keys are written together: two posts at once must not interleave.
std::mutex& FormWriteLock() {
    static std::mutex lock;
    return lock;
}

// Posted text without control characters: a CR or LF would otherwise start a new
// line, and so a new key or section, in the configuration file.
bool FormValue(const HttpRequest& request, std::string_view name, std::string& value) {
    bool present = request.GetFormValue(name, value);
    std::string clean;
    for (char c : value) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            clean += c;
        }
    }
    value = clean;
    return present;
}

std::string Stored(const SettingKey& key) {
    return CConfigFile::Instance().ValueOr(key);
}

bool Confirmed(const HttpRequest& request) {
    std::string value;
    return FormValue(request, "CFM", value);
}

// A confirmed form's keys, stored together with one save once the form has been read whole;
// one form is written at a time, so two posts at once never interleave. When the save
// fails nothing of the form is in force and the answer page says why.
class FormWrites {
public:
    explicit FormWrites(const HttpRequest& request) : m_confirmed(Confirmed(request)) {
        if (m_confirmed) {
            m_guard = std::unique_lock<std::mutex>(FormWriteLock());
        }
    }
    // An unconfirmed form changes nothing.
    bool IsConfirmed() const { return m_confirmed; }
    void Write(const SettingKey& key, const std::string& value) { m_settings.emplace_back(key, value); }
    bool Commit(FormNotes* notes) {
        std::string error;
        if (m_settings.empty() || CConfigFile::Instance().SetValues(m_settings, error)) {
            return true;
        }
        // The store has already written the failure to the error log.
        if (notes != nullptr) {
            notes->push_back(error + " None of the settings of this form were changed.");
        }
        return false;
    }

private:
    bool m_confirmed;
    std::unique_lock<std::mutex> m_guard;
    std::vector<CConfigFile::Setting> m_settings;
};

bool IsPort(const std::string& value) {
    return CStrUtil::IsNumberInRange(value, 1, 65535);
}

// "YES" when present with the decimal value 1, "NO" otherwise.
std::string SwitchValue(const HttpRequest& request, std::string_view name) {
    std::string value;
    return FormValue(request, name, value) && CStrUtil::DecimalValue(value) == 1 ? "YES" : "NO";
}

std::string PresenceValue(const HttpRequest& request, std::string_view name) {
    std::string value;
    return FormValue(request, name, value) ? "YES" : "NO";
}

std::string ValueOrEmpty(const HttpRequest& request, std::string_view name) {
    std::string value;
    FormValue(request, name, value);
    return value;
}

}  // namespace

bool IsConfirmed(const HttpRequest& request) {
    return Confirmed(request);
}

int HandleGeneralSettings(CBaseHttpProxyServer& server, const HttpRequest& request, FormNotes* notes) {
    FormWrites form(request);
    if (!form.IsConfirmed()) {
        return 0;
    }
    bool listeningChanged = false;
    std::string value;
    if (FormValue(request, "BINDINGIP", value) &&
        !CStrUtil::EqualsNoCase(value, Stored(settings::kBindingIp))) {
        form.Write(settings::kBindingIp, value);
        listeningChanged = true;
    }
    if (FormValue(request, "HTTPPORT", value) && IsPort(value) && value != Stored(settings::kHttpPort)) {
        form.Write(settings::kHttpPort, value);
        listeningChanged = true;
    }
    if (FormValue(request, "CFGPORT", value) && IsPort(value)) {
        form.Write(settings::kConfPort, value);
    }
    if (FormValue(request, "SNMPPORT", value) && IsPort(value)) {
        form.Write(settings::kSnmpPort, value);
    }
    form.Write(settings::kConnInfo, SwitchValue(request, "HTTPCONNINFO"));
    // TLS is on only for an exact "YES", as the listeners read it: a stored "yes" is off,
    // and ticking the box turns it on.
    std::string https = SwitchValue(request, "HTTPSSL");
    if ((https == "YES") != (Stored(settings::kHttps) == "YES")) {
        form.Write(settings::kHttps, https);
        listeningChanged = true;
    }
    form.Write(settings::kScanPci, SwitchValue(request, "SCANPCI"));
    form.Write(settings::kScanRs232, SwitchValue(request, "SCANRS232"));
    form.Write(settings::kScanInband, SwitchValue(request, "SCANINBAND"));
    std::string eventLogName;
    if (FormValue(request, "EVENTLOG", value) &&
        !CStrUtil::EqualsNoCase(value, Stored(settings::kEventLog))) {
        // The name is appended to the program directory: anything that could lead out of
        // it, or is no file name at all, is refused.
        if (CConfigFile::IsPlainFileName(value)) {
            form.Write(settings::kEventLog, value);
            eventLogName = value;
        } else {
            server.ErrorLog().WriteLog(
                kLogWarning, "Refused event log file name [%s]: not a plain file name.\n", value.c_str());
            if (notes != nullptr) {
                notes->push_back(
                    "The event log file name was refused: it must be a plain file name in the "
                    "program directory. The event log file stays as it was.");
            }
        }
    }
    if (!form.Commit(notes)) {
        return 1;
    }
    if (!eventLogName.empty()) {
        server.SetEventLogPath(server.GetProgramDirectory() + eventLogName);
    }
    if (listeningChanged) {
        SetRestartRequest();
    }
    return 1;
}

int HandleMailSettings(CBaseHttpProxyServer& server, const HttpRequest& request, FormNotes* notes) {
    FormWrites form(request);
    if (!form.IsConfirmed()) {
        return 0;
    }
    form.Write(settings::kMailServer, ValueOrEmpty(request, "IP1"));
    std::string value;
    long smtpPort = 0;
    if (FormValue(request, "SMTPPORT", value) && IsPort(value)) {
        smtpPort = CStrUtil::DecimalValue(value);
        form.Write(settings::kSmtpPort, value);
    }
    form.Write(settings::kSmtps, SwitchValue(request, "SMTPSSL"));

    form.Write(settings::kMailSender, ValueOrEmpty(request, "SMN"));
    form.Write(settings::kMailSenderAddress, ValueOrEmpty(request, "SMA"));
    form.Write(settings::kMailAccount, ValueOrEmpty(request, "SAC"));
    form.Write(settings::kMailPassword, ValueOrEmpty(request, "SPW"));
    // Keys are written in this order, so a new settings file lists them the same way.
    for (int recipient = 1; recipient <= settings::kMailRecipients; ++recipient) {
        form.Write(settings::MailRecipientName(recipient),
                   ValueOrEmpty(request, "MN" + std::to_string(recipient)));
    }
    for (int recipient = 1; recipient <= settings::kMailRecipients; ++recipient) {
        form.Write(settings::MailRecipientAddress(recipient),
                   ValueOrEmpty(request, "MA" + std::to_string(recipient)));
    }
    // Recipient n's level comes from radio group RL(n-1), its no-event box from RL(n+3).
    for (int recipient = 1; recipient <= settings::kMailRecipients; ++recipient) {
        form.Write(settings::MailRecipientLevel(recipient),
                   ValueOrEmpty(request, "RL" + std::to_string(recipient - 1)));
        form.Write(settings::MailRecipientNoEventNotice(recipient),
                   PresenceValue(request, "RL" + std::to_string(recipient + 3)));
    }
    if (form.Commit(notes) && smtpPort != 0) {
        server.SetSmtpPort(static_cast<uint16_t>(smtpPort));
    }
    return 1;
}

int HandleSnmpTrapSettings(CBaseHttpProxyServer& /*server*/, const HttpRequest& request, FormNotes* notes) {
    FormWrites form(request);
    if (!form.IsConfirmed()) {
        return 0;
    }
    for (int n = 1; n <= settings::kTrapDestinations; ++n) {
        std::string address;
        for (int part = 1; part <= 4; ++part) {
            std::string field = "IP" + std::to_string(n) + std::to_string(part);
            std::string value;
            bool valid = FormValue(request, field, value) && CStrUtil::IsNumberInRange(value, 0, 255);
            address.append(part > 1 ? "." : "").append(valid ? value : "0");
        }
        form.Write(settings::TrapAddress(n), address.substr(0, 63));
    }
    for (int n = 1; n <= settings::kTrapDestinations; ++n) {
        std::string value;
        std::string field = "TRAPPORT" + std::to_string(n);
        if (FormValue(request, field, value) && IsPort(value)) {
            form.Write(settings::TrapPort(n), value);
        }
    }
    form.Write(settings::kCommunity, ValueOrEmpty(request, "SNMPCOMM"));
    form.Write(settings::kTrapLevel, ValueOrEmpty(request, "EVT"));
    form.Commit(notes);
    return 1;
}
