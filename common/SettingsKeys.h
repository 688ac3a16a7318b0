// Every section and key of the settings file, and the defaults the programs fall back to when
// one is missing. The names are the file's own (found without regard to case) and never
// change: administrators' files and the tray manager rely on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct SettingKey {
    std::string_view section;
    std::string name;
};

namespace settings {

inline constexpr std::string_view kGeneral = "GENERAL";
inline constexpr std::string_view kMail = "MAIL";
inline constexpr std::string_view kSnmp = "SNMP";
inline constexpr std::string_view kDebug = "DEBUG";
inline constexpr std::string_view kCertificate = "CERTIFICATE";
// Extra header lines of the site's answers: each key and value is one header.
inline constexpr std::string_view kHttpHeaders = "HTTPHEADERS";

// [GENERAL]: listening, scanning and logging.
inline const SettingKey kBindingIp{kGeneral, "BindingIp"};
inline const SettingKey kHttpPort{kGeneral, "HTTPPort"};
inline const SettingKey kHttps{kGeneral, "HTTPS"};  // exactly "YES" turns TLS on
inline const SettingKey kConfPort{kGeneral, "CONFPort"};
inline const SettingKey kSnmpPort{kGeneral, "SNMPPort"};
inline const SettingKey kSmtpPort{kGeneral, "SMTPPort"};
inline const SettingKey kSmtps{kGeneral, "SMTPS"};
// NONE, TLS (from the first byte, as SMTPS=YES) or STARTTLS; when absent or empty, SMTPS decides.
inline const SettingKey kSmtpSecurity{kMail, "SMTPSecurity"};
// YES or NO: check the mail server's certificate. When absent: YES where SMTPSecurity is set,
// NO where SMTPS decides (installations from before the check keep working).
inline const SettingKey kSmtpVerifyCert{kMail, "SMTPVerifyCert"};
inline const SettingKey kConnInfo{kGeneral, "ConnInfo"};
inline const SettingKey kScanPci{kGeneral, "ScanPci"};
inline const SettingKey kScanRs232{kGeneral, "ScanRs232"};
inline const SettingKey kScanInband{kGeneral, "ScanInband"};
inline const SettingKey kWaitingForCard{kGeneral, "WaitingForCard"};
inline const SettingKey kEventLog{kGeneral, "EventLog"};
inline const SettingKey kEventPollingInterval{kGeneral, "EventPollingInterval"};
inline const SettingKey kLogLevel{kGeneral, "LogLevel"};
inline const SettingKey kShowCtrlsOnTreeView{kGeneral, "ShowCtrlsOnTreeView"};
inline const SettingKey kAutoTray{kGeneral, "AutoTray"};  // the tray manager's own file
// Addresses and networks that may use the listening ports (ClientAllowlist.h); empty: anyone.
inline const SettingKey kAllowedClients{kGeneral, "AllowedClients"};
// Support reports kept per controller (the newest); empty or 0: every report is kept.
inline const SettingKey kSupportReportsKept{kGeneral, "SupportReportsKept"};

// [MAIL]: the mail server, the sender and four recipients (1 to 4).
inline constexpr int kMailRecipients = 4;
inline const SettingKey kMailServer{kMail, "Server"};
inline const SettingKey kMailSender{kMail, "Sender"};
inline const SettingKey kMailSenderAddress{kMail, "SenderMail"};
inline const SettingKey kMailAccount{kMail, "Account"};
inline const SettingKey kMailPassword{kMail, "Password"};
inline SettingKey MailRecipientName(int recipient) {
    return {kMail, "MailToName" + std::to_string(recipient)};
}
inline SettingKey MailRecipientAddress(int recipient) {
    return {kMail, "MailAddr" + std::to_string(recipient)};
}
// The first recipient's level and no-event keys carry no number.
inline SettingKey MailRecipientLevel(int recipient) {
    return {kMail, recipient == 1 ? "EvtLevel" : "EvtLevel" + std::to_string(recipient)};
}
inline SettingKey MailRecipientNoEventNotice(int recipient) {
    return {kMail, recipient == 1 ? "NotifyForNoEvent" : "NotifyForNoEvent" + std::to_string(recipient)};
}

// [SNMP]: five trap destinations (1 to 5), the community and the trap level.
inline constexpr int kTrapDestinations = 5;
inline const SettingKey kTrapLevel{kSnmp, "EvtLevel"};
inline const SettingKey kCommunity{kSnmp, "Community"};
inline const SettingKey kEnableV3Trap{kSnmp, "EnableV3Trap"};
inline SettingKey TrapAddress(int destination) {
    return {kSnmp, "TrapIp" + std::to_string(destination)};
}
inline SettingKey TrapPort(int destination) {
    return {kSnmp, "TrapPort" + std::to_string(destination)};
}

// [MAIL]: the outbox's bound (mails kept, whatever their state) and the grouping window for
// repeated events in minutes (0 or absent: every event has its own mail).
inline const SettingKey kOutboxLimit{kMail, "OutboxLimit"};
inline const SettingKey kGroupRepeatsMinutes{kMail, "GroupRepeatsMinutes"};

// [DEBUG] and [CERTIFICATE].
inline const SettingKey kDebugMode{kDebug, "Debugmode"};
inline const SettingKey kCertificateFile{kCertificate, "file"};
inline const SettingKey kCertificateKey{kCertificate, "Key"};

// Defaults.
inline constexpr uint16_t kDefaultHttpPort = 81;
inline constexpr uint16_t kDefaultSmtpPort = 25;
inline constexpr uint16_t kDefaultSnmpBasePort = 170;
inline constexpr uint16_t kDefaultTrapPort = 162;
inline constexpr std::string_view kDefaultCommunity = "public";
inline constexpr long kDefaultEventPollSeconds = 10;

}  // namespace settings
