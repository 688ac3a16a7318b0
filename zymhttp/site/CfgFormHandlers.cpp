#include "CfgFormHandlers.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <vector>

#include "CBaseHttpProxyServer.h"
#include "CConfigFile.h"
#include "CDebugX.h"
#include "FormValueChecks.h"
#include "HttpRequest.h"
#include "RestartRequest.h"

namespace {

// Longest value a field keeps: the settings file reads no longer value back.
constexpr size_t kValueMax = 127;
// Read past kValueMax, so a longer value is noticed instead of cut without a word.
constexpr size_t kReadCapacity = 4096;

// One form's keys are written together: two posts at once must not interleave.
std::mutex& FormWriteLock() {
    static std::mutex lock;
    return lock;
}

std::string Stored(const SettingKey& key) {
    return CConfigFile::Instance().ValueOr(key);
}

bool Confirmed(const HttpRequest& request) {
    std::string value;
    return request.GetFormValue("CFM", value);
}

// A confirmed form: reads its fields, refuses or reports what cannot be stored as posted,
// and stores the rest together with one save once the form has been read whole. One form is
// written at a time, so two posts at once never interleave. When the save fails nothing of
// the form is in force and the answer page says why; when it succeeds the changed keys go
// to the error log and the system log with the client's address (names only, no values).
class FormWrites {
public:
    FormWrites(CBaseHttpProxyServer& server, const HttpRequest& request, const char* formName,
               FormNotes* notes)
        : m_server(server),
          m_request(request),
          m_formName(formName),
          m_notes(notes),
          m_confirmed(Confirmed(request)) {
        if (m_confirmed) {
            m_guard = std::unique_lock<std::mutex>(FormWriteLock());
        }
    }
    // An unconfirmed form changes nothing.
    bool IsConfirmed() const { return m_confirmed; }

    // The posted text of field; false when it was not posted or posted empty. Control
    // characters are dropped (a CR or LF would otherwise start a new line, and so a new key or
    // section, of the settings file), which may leave the value empty, and a value is cut to
    // what the file keeps; either is reported, by label only, so a password never reaches
    // the page.
    bool Read(std::string_view field, std::string_view label, std::string& value) {
        std::string posted;
        bool present = m_request.GetFormValue(field, posted, kReadCapacity);
        value.clear();
        for (char c : posted) {
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
                value += c;
            }
        }
        if (value.size() != posted.size() && !value.empty()) {
            Note(std::string(label) + ": control characters were left out.");
        }
        if (value.size() > kValueMax) {
            value.resize(kValueMax);
            Note(std::string(label) + ": only the first " + std::to_string(kValueMax) +
                 " characters were stored.");
        }
        return present;
    }
    std::string ReadOrEmpty(std::string_view field, std::string_view label) {
        std::string value;
        Read(field, label, value);
        return value;
    }

    // True when reason is empty; otherwise the refusal goes to the answer page and the log.
    bool Accept(std::string_view label, const std::string& value, const std::string& reason) {
        if (reason.empty()) {
            return true;
        }
        Note("Not set: " + std::string(label) + " \"" + value + "\" was refused: " + reason +
             ". The stored value stays.");
        m_server.ErrorLog().WriteLog(kLogWarning, "CfgServer: %s from [%s]: refused %s: %s\n", m_formName,
                                     Client().c_str(), std::string(label).c_str(), reason.c_str());
        return false;
    }
    void Note(const std::string& text) { m_gathered.push_back(text); }

    void Write(const SettingKey& key, const std::string& value) { m_settings.emplace_back(key, value); }

    bool Commit() {
        std::vector<std::string> changed = ChangedKeys();
        std::string error;
        bool saved = m_settings.empty() || CConfigFile::Instance().SetValues(m_settings, error);
        if (!saved) {
            // The store has already written the failure to the error log.
            m_gathered.push_back(error + " None of the settings of this form were changed.");
        } else if (!changed.empty()) {
            LogChange(changed);
        }
        if (m_notes != nullptr) {
            m_notes->insert(m_notes->end(), m_gathered.begin(), m_gathered.end());
        }
        return saved;
    }

private:
    std::string Client() const {
        return m_request.ClientAddress().empty() ? std::string("unknown") : m_request.ClientAddress();
    }

    // Keys whose value the save changes, "SECTION.Key", each once.
    std::vector<std::string> ChangedKeys() const {
        std::vector<std::string> names;
        for (const CConfigFile::Setting& setting : m_settings) {
            std::string stored;
            // A missing key reads as empty, so writing it empty changes nothing.
            CConfigFile::Instance().GetValue(setting.section, setting.key, stored);
            std::string name = setting.section + "." + setting.key;
            if (stored != setting.value && std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
            }
        }
        return names;
    }

    void LogChange(const std::vector<std::string>& keys) {
        std::string list;
        for (const std::string& key : keys) {
            list += (list.empty() ? "" : ", ") + key;
        }
        m_server.ErrorLog().WriteLog(kLogInformational, "CfgServer: %s changed by [%s]: %s\n", m_formName,
                                     Client().c_str(), list.c_str());
        CDebugX::Instance().Trace(kTraceToEventLog | kTraceInfo, "%s changed by [%s]: %s\n", m_formName,
                                  Client().c_str(), list.c_str());
    }

    CBaseHttpProxyServer& m_server;
    const HttpRequest& m_request;
    const char* m_formName;
    FormNotes* m_notes;
    bool m_confirmed;
    std::unique_lock<std::mutex> m_guard;
    std::vector<CConfigFile::Setting> m_settings;
    FormNotes m_gathered;
};

// "YES" when present with the decimal value 1, "NO" otherwise.
std::string SwitchValue(FormWrites& form, std::string_view name) {
    std::string value;
    return form.Read(name, name, value) && CStrUtil::DecimalValue(value) == 1 ? "YES" : "NO";
}

std::string PresenceValue(FormWrites& form, std::string_view name) {
    std::string value;
    return form.Read(name, name, value) ? "YES" : "NO";
}

// A port field: stored when posted and valid; an absent or empty one keeps the stored port.
bool ReadPort(FormWrites& form, std::string_view field, std::string_view label, std::string& value) {
    return form.Read(field, label, value) && form.Accept(label, value, formcheck::Port(value));
}

// A level radio group: none ticked stores an empty level (read as 0), as the page shows it.
void WriteLevel(FormWrites& form, const SettingKey& key, std::string_view field, std::string_view label) {
    std::string value;
    if (!form.Read(field, label, value)) {
        form.Write(key, "");
    } else if (form.Accept(label, value, formcheck::Level(value))) {
        form.Write(key, value);
    }
}

// A field that may be left empty; anything else must pass check.
void WriteOptional(FormWrites& form, const SettingKey& key, std::string_view field, std::string_view label,
                   std::string (*check)(std::string_view)) {
    std::string value = form.ReadOrEmpty(field, label);
    if (value.empty() || form.Accept(label, value, check(value))) {
        form.Write(key, value);
    }
}

// The security select and the certificate box, written only by a form that has them, so a
// post made for the page as it was before leaves both keys as they are. The choice SSLBOX
// stores an empty mode, which leaves it to the SSL box.
void WriteMailSecurity(FormWrites& form, bool sslBoxTicked) {
    std::string mode;
    if (!form.Read("SMTPSEC", "Connection Security", mode)) {
        return;
    }
    if (CStrUtil::EqualsNoCase(mode, "SSLBOX")) {
        mode.clear();
    } else {
        if (!form.Accept("Connection Security", mode, formcheck::MailSecurityMode(mode))) {
            return;
        }
        std::transform(mode.begin(), mode.end(), mode.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (sslBoxTicked != (mode == "TLS")) {
            form.Note("Connection Security " + mode + " is what the mail uses; Secure Connection (SSL) " +
                      (sslBoxTicked ? "is ticked" : "is not ticked") + " but counts only without it.");
        }
    }
    form.Write(settings::kSmtpSecurity, mode);
    form.Write(settings::kSmtpVerifyCert, SwitchValue(form, "SMTPVERIFY"));
}

}  // namespace

bool IsConfirmed(const HttpRequest& request) {
    return Confirmed(request);
}

int HandleGeneralSettings(CBaseHttpProxyServer& server, const HttpRequest& request, FormNotes* notes) {
    FormWrites form(server, request, "General Configuration", notes);
    if (!form.IsConfirmed()) {
        return 0;
    }
    bool listeningChanged = false;
    std::string value;
    if (form.Read("BINDINGIP", "Binding IP Address", value) &&
        !CStrUtil::EqualsNoCase(value, Stored(settings::kBindingIp)) &&
        form.Accept("Binding IP Address", value, formcheck::Ipv4Address(value))) {
        form.Write(settings::kBindingIp, value);
        listeningChanged = true;
    }
    if (ReadPort(form, "HTTPPORT", "HTTP Port", value) && value != Stored(settings::kHttpPort)) {
        form.Write(settings::kHttpPort, value);
        listeningChanged = true;
    }
    if (ReadPort(form, "CFGPORT", "Configuration Port", value)) {
        form.Write(settings::kConfPort, value);
    }
    if (ReadPort(form, "SNMPPORT", "SNMP Proxy Port", value)) {
        form.Write(settings::kSnmpPort, value);
    }
    form.Write(settings::kConnInfo, SwitchValue(form, "HTTPCONNINFO"));
    // TLS is on only for an exact "YES", as the listeners read it: a stored "yes" is off,
    // and ticking the box turns it on.
    std::string https = SwitchValue(form, "HTTPSSL");
    if ((https == "YES") != (Stored(settings::kHttps) == "YES")) {
        form.Write(settings::kHttps, https);
        listeningChanged = true;
    }
    form.Write(settings::kScanPci, SwitchValue(form, "SCANPCI"));
    form.Write(settings::kScanRs232, SwitchValue(form, "SCANRS232"));
    form.Write(settings::kScanInband, SwitchValue(form, "SCANINBAND"));
    std::string eventLogName;
    if (form.Read("EVENTLOG", "Event Log File Name", value) &&
        !CStrUtil::EqualsNoCase(value, Stored(settings::kEventLog))) {
        // The name is appended to the program directory: anything that could lead out of
        // it, or is no file name at all, is refused.
        if (CConfigFile::IsPlainFileName(value)) {
            form.Write(settings::kEventLog, value);
            eventLogName = value;
        } else {
            server.ErrorLog().WriteLog(
                kLogWarning, "Refused event log file name [%s]: not a plain file name.\n", value.c_str());
            form.Note(
                "The event log file name was refused: it must be a plain file name in the "
                "program directory. The event log file stays as it was.");
        }
    }
    if (!form.Commit()) {
        return 1;
    }
    if (!eventLogName.empty()) {
        server.SetEventLogPath(server.GetLogDirectory() + eventLogName);
    }
    if (listeningChanged) {
        SetRestartRequest();
    }
    return 1;
}

int HandleMailSettings(CBaseHttpProxyServer& server, const HttpRequest& request, FormNotes* notes) {
    FormWrites form(server, request, "Mail Configuration", notes);
    if (!form.IsConfirmed()) {
        return 0;
    }
    WriteOptional(form, settings::kMailServer, "IP1", "SMTP Server IP Address", formcheck::HostOrAddress);
    std::string value;
    long smtpPort = 0;
    if (ReadPort(form, "SMTPPORT", "SMTP Port#", value)) {
        smtpPort = CStrUtil::DecimalValue(value);
        form.Write(settings::kSmtpPort, value);
    }
    const std::string implicitTls = SwitchValue(form, "SMTPSSL");
    form.Write(settings::kSmtps, implicitTls);
    WriteMailSecurity(form, implicitTls == "YES");

    form.Write(settings::kMailSender, form.ReadOrEmpty("SMN", "Sender Name"));
    WriteOptional(form, settings::kMailSenderAddress, "SMA", "Sender Mail Address", formcheck::MailAddress);
    form.Write(settings::kMailAccount, form.ReadOrEmpty("SAC", "Account"));
    // The page never shows the stored password, so an empty field keeps it.
    if (form.Read("SPW", "Password", value) && !value.empty()) {
        form.Write(settings::kMailPassword, value);
    }
    // Keys are written in this order, so a new settings file lists them the same way.
    for (int recipient = 1; recipient <= settings::kMailRecipients; ++recipient) {
        std::string number = std::to_string(recipient);
        form.Write(settings::MailRecipientName(recipient),
                   form.ReadOrEmpty("MN" + number, "MailTo Name" + number));
    }
    for (int recipient = 1; recipient <= settings::kMailRecipients; ++recipient) {
        std::string number = std::to_string(recipient);
        WriteOptional(form, settings::MailRecipientAddress(recipient), "MA" + number,
                      "Mail Address of MailTo Name" + number, formcheck::MailAddress);
    }
    // Recipient n's level comes from radio group RL(n-1), its no-event box from RL(n+3).
    for (int recipient = 1; recipient <= settings::kMailRecipients; ++recipient) {
        std::string number = std::to_string(recipient);
        WriteLevel(form, settings::MailRecipientLevel(recipient), "RL" + std::to_string(recipient - 1),
                   "Notification level of MailTo Name" + number);
        form.Write(settings::MailRecipientNoEventNotice(recipient),
                   PresenceValue(form, "RL" + std::to_string(recipient + 3)));
    }
    if (form.Commit() && smtpPort != 0) {
        server.SetSmtpPort(static_cast<uint16_t>(smtpPort));
    }
    return 1;
}

namespace {

// Destination n's address from fields IPn1 to IPn4. An empty part is 0, as the page shows a
// missing one; a part with leading zeros is stored without them, and the page says so. One
// part that is no number from 0 to 255 refuses the whole address.
void WriteTrapAddress(FormWrites& form, int n) {
    const std::string label = "SNMP Trap IP Address #" + std::to_string(n);
    std::string address;
    std::string rewritten;
    for (int part = 1; part <= 4; ++part) {
        std::string field = "IP" + std::to_string(n) + std::to_string(part);
        std::string partLabel = label + " part " + std::to_string(part);
        std::string value;
        if (!form.Read(field, partLabel, value) || value.empty()) {
            value.assign(1, '0');  // not = "0": GCC 12 at -O3 warns of an overlap there (-Wrestrict)
        } else if (!form.Accept(partLabel, value, formcheck::AddressPart(value))) {
            return;
        }
        std::string number = std::to_string(CStrUtil::DecimalValue(value));
        if (number != value) {
            rewritten += " \"" + value + "\" as " + number + ";";
        }
        address.append(part > 1 ? "." : "").append(number);
    }
    if (!rewritten.empty()) {
        rewritten.pop_back();
        form.Note(label + ": stored" + rewritten + ".");
    }
    form.Write(settings::TrapAddress(n), address);
}

}  // namespace

int HandleSnmpTrapSettings(CBaseHttpProxyServer& server, const HttpRequest& request, FormNotes* notes) {
    FormWrites form(server, request, "SNMP Configuration", notes);
    if (!form.IsConfirmed()) {
        return 0;
    }
    for (int n = 1; n <= settings::kTrapDestinations; ++n) {
        WriteTrapAddress(form, n);
    }
    for (int n = 1; n <= settings::kTrapDestinations; ++n) {
        std::string value;
        if (ReadPort(form, "TRAPPORT" + std::to_string(n),
                     "Port# of SNMP Trap IP Address #" + std::to_string(n), value)) {
            form.Write(settings::TrapPort(n), value);
        }
    }
    form.Write(settings::kCommunity, form.ReadOrEmpty("SNMPCOMM", "Community"));
    WriteLevel(form, settings::kTrapLevel, "EVT", "Notification level");
    form.Commit();
    return 1;
}
