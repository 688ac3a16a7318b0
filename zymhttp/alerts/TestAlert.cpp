/*
 * Runs one requested test alert, by mail or SNMP trap, with no controller event behind it, and
 * prints what happened. RunTestAlertCommand points the error log at the service's file, picks the
 * sender by kind, prints each collected line to stdout and maps the result to an exit code. The
 * mail path applies the configured SMTP port first; the trap path judges success from the report
 * lines alone.
 */
#include "TestAlert.h"

#include <array>
#include <cstdio>

#include "AlertDispatch.h"
#include "CBaseHttpProxyServer.h"
#include "CConfigFile.h"
#include "CStrUtil.h"
#include "CommandLine.h"
#include "SettingsKeys.h"

namespace {

// Four low bits set, passed as the recipient mask of the test mail.
constexpr unsigned kEveryRecipient = 0xF;
constexpr const char* kTestText =
    "This is a test alert from ZymHttpSrv, sent on request; no controller event caused it.";

}  // namespace

bool SendTestMail(CBaseHttpProxyServer& server, std::vector<std::string>& transcript) {
    // The port the service would use: the settings' own, as the server reads it at start.
    std::string port = CConfigFile::Instance().ValueOr(settings::kSmtpPort);
    long number = CStrUtil::DecimalValue(port);
    // Out-of-range values such as 70000 or 0 leave the server's current port in place.
    if (number > 0 && number <= 65535) {
        server.SetSmtpPort(static_cast<uint16_t>(number));
    }
    std::string subject = "RaidAlert-TEST(" + HostAddressText(server) + ")";
    bool sent = server.SendAlertMail(kEveryRecipient, subject, std::string("TEST: ") + kTestText + "\r\n",
                                     &transcript);
    transcript.push_back(sent ? "The mail server took the test mail." : "The test mail was not sent.");
    return sent;
}

bool SendTestTrap(CBaseHttpProxyServer& server, std::vector<std::string>& report) {
    // No controller stands behind a test: its system texts are empty.
    std::array<uint8_t, kSnmpConfigSize> noController{};
    SendEventTrap(server, 0, 0, std::string("TEST: ") + kTestText, noController.data(), &report);
    // Delivery is known only from the report text: any line containing " bytes sent: " counts as
    // success.
    bool any = false;
    for (const std::string& line : report) {
        any = any || line.find(" bytes sent: ") != std::string::npos;
    }
    // The fallback line is added after the scan, so it can never turn the result into success.
    if (report.empty()) {
        report.push_back("No trap receiver is configured.");
    }
    return any;
}

int RunTestAlertCommand(CBaseHttpProxyServer& server, const std::string& kind) {
    // What the alert path logs goes where the service's would.
    server.ErrorLog().SetFileName(server.GetLogDirectory() + "errorlog");
    std::vector<std::string> lines;
    bool sent;
    if (kind == "mail") {
        sent = SendTestMail(server, lines);
    } else if (kind == "trap") {
        sent = SendTestTrap(server, lines);
    } else {
        fprintf(stderr, "--test-alert: '%s' is neither mail nor trap\n", kind.c_str());
        // An unknown kind prints only the usage error, no transcript.
        return kExitUsage;
    }
    for (const std::string& line : lines) {
        printf("%s\n", line.c_str());
    }
    return sent ? kExitSuccess : kExitFailure;
}
