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
bool FormValue(const HttpRequest& request, const char* name, std::string& value) {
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

std::string Stored(const char* section, const char* key) {
    std::string value;
    CConfigFile::Instance().GetValue(section, key, value);
    return value;
}

// A form's keys, stored together with one save once the form has been read whole. When the
// save fails nothing of the form is in force and the answer page says why.
class FormWrites {
public:
    void Write(const char* section, const char* key, const std::string& value) {
        m_settings.push_back({section, key, value});
    }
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
    std::vector<CConfigFile::Setting> m_settings;
};

bool IsPort(const std::string& value) {
    return CStrUtil::IsNumberInRange(value, 1, 65535);
}

// "YES" when present with the decimal value 1, "NO" otherwise.
std::string SwitchValue(const HttpRequest& request, const char* name) {
    std::string value;
    return FormValue(request, name, value) && CStrUtil::DecimalValue(value) == 1 ? "YES" : "NO";
}

std::string PresenceValue(const HttpRequest& request, const char* name) {
    std::string value;
    return FormValue(request, name, value) ? "YES" : "NO";
}

std::string ValueOrEmpty(const HttpRequest& request, const char* name) {
    std::string value;
    FormValue(request, name, value);
    return value;
}

}  // namespace

bool IsConfirmed(const HttpRequest& request) {
    std::string value;
    return FormValue(request, "CFM", value);
}

int HandleGeneralSettings(CBaseHttpProxyServer& server, const HttpRequest& request, FormNotes* notes) {
    if (!IsConfirmed(request)) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(FormWriteLock());
    FormWrites form;
    auto Write = [&form](const char* section, const char* key, const std::string& value) {
        form.Write(section, key, value);
    };
    bool listeningChanged = false;
    std::string value;
    if (FormValue(request, "BINDINGIP", value) &&
        !CStrUtil::EqualsNoCase(value, Stored("GENERAL", "BindingIp"))) {
        Write("GENERAL", "BindingIp", value);
        listeningChanged = true;
    }
    if (FormValue(request, "HTTPPORT", value) && IsPort(value) && value != Stored("GENERAL", "HTTPPort")) {
        Write("GENERAL", "HTTPPort", value);
        listeningChanged = true;
    }
    if (FormValue(request, "CFGPORT", value) && IsPort(value)) {
        Write("GENERAL", "CONFPort", value);
    }
    if (FormValue(request, "SNMPPORT", value) && IsPort(value)) {
        Write("GENERAL", "SNMPPort", value);
    }
    Write("GENERAL", "ConnInfo", SwitchValue(request, "HTTPCONNINFO"));
    // TLS is on only for an exact "YES", as the listeners read it: a stored "yes" is off,
    // and ticking the box turns it on.
    std::string https = SwitchValue(request, "HTTPSSL");
    if ((https == "YES") != (Stored("GENERAL", "HTTPS") == "YES")) {
        Write("GENERAL", "HTTPS", https);
        listeningChanged = true;
    }
    Write("GENERAL", "ScanPci", SwitchValue(request, "SCANPCI"));
    Write("GENERAL", "ScanRs232", SwitchValue(request, "SCANRS232"));
    Write("GENERAL", "ScanInband", SwitchValue(request, "SCANINBAND"));
    std::string eventLogName;
    if (FormValue(request, "EVENTLOG", value) &&
        !CStrUtil::EqualsNoCase(value, Stored("GENERAL", "EventLog"))) {
        // The name is appended to the program directory: anything that could lead out of
        // it, or is no file name at all, is refused.
        if (CConfigFile::IsPlainFileName(value)) {
            Write("GENERAL", "EventLog", value);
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
    if (!IsConfirmed(request)) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(FormWriteLock());
    FormWrites form;
    auto Write = [&form](const char* section, const char* key, const std::string& value) {
        form.Write(section, key, value);
    };
    Write("MAIL", "Server", ValueOrEmpty(request, "IP1"));
    std::string value;
    long smtpPort = 0;
    if (FormValue(request, "SMTPPORT", value) && IsPort(value)) {
        smtpPort = CStrUtil::DecimalValue(value);
        Write("GENERAL", "SMTPPort", value);
    }
    Write("GENERAL", "SMTPS", SwitchValue(request, "SMTPSSL"));

    static const char* const kFieldKeys[][2] = {
        {"SMN", "Sender"},      {"SMA", "SenderMail"},  {"SAC", "Account"},     {"SPW", "Password"},
        {"MN1", "MailToName1"}, {"MN2", "MailToName2"}, {"MN3", "MailToName3"}, {"MN4", "MailToName4"},
        {"MA1", "MailAddr1"},   {"MA2", "MailAddr2"},   {"MA3", "MailAddr3"},   {"MA4", "MailAddr4"},
        {"RL0", "EvtLevel"},
    };
    for (const auto& [field, key] : kFieldKeys) {
        Write("MAIL", key, ValueOrEmpty(request, field));
    }
    Write("MAIL", "NotifyForNoEvent", PresenceValue(request, "RL4"));
    Write("MAIL", "EvtLevel2", ValueOrEmpty(request, "RL1"));
    Write("MAIL", "NotifyForNoEvent2", PresenceValue(request, "RL5"));
    Write("MAIL", "EvtLevel3", ValueOrEmpty(request, "RL2"));
    Write("MAIL", "NotifyForNoEvent3", PresenceValue(request, "RL6"));
    Write("MAIL", "EvtLevel4", ValueOrEmpty(request, "RL3"));
    Write("MAIL", "NotifyForNoEvent4", PresenceValue(request, "RL7"));
    if (form.Commit(notes) && smtpPort != 0) {
        server.SetSmtpPort(static_cast<uint16_t>(smtpPort));
    }
    return 1;
}

int HandleSnmpTrapSettings(CBaseHttpProxyServer& /*server*/, const HttpRequest& request, FormNotes* notes) {
    if (!IsConfirmed(request)) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(FormWriteLock());
    FormWrites form;
    auto Write = [&form](const char* section, const char* key, const std::string& value) {
        form.Write(section, key, value);
    };
    for (int n = 1; n <= 5; ++n) {
        std::string address;
        for (int part = 1; part <= 4; ++part) {
            std::string field = "IP" + std::to_string(n) + std::to_string(part);
            std::string value;
            bool valid = FormValue(request, field.c_str(), value) && CStrUtil::IsNumberInRange(value, 0, 255);
            address.append(part > 1 ? "." : "").append(valid ? value : "0");
        }
        Write("SNMP", ("TrapIp" + std::to_string(n)).c_str(), address.substr(0, 63));
    }
    for (int n = 1; n <= 5; ++n) {
        std::string value;
        std::string field = "TRAPPORT" + std::to_string(n);
        if (FormValue(request, field.c_str(), value) && IsPort(value)) {
            Write("SNMP", ("TrapPort" + std::to_string(n)).c_str(), value);
        }
    }
    Write("SNMP", "Community", ValueOrEmpty(request, "SNMPCOMM"));
    Write("SNMP", "EvtLevel", ValueOrEmpty(request, "EVT"));
    form.Commit(notes);
    return 1;
}
