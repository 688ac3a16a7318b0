// Test alerts: a mail and a trap sent the way an event's go, marked as a test, so an
// administrator sees whether alerts get out before an array needs them to.
#pragma once

#include <string>
#include <vector>

class CBaseHttpProxyServer;

// The test mail to every recipient with an address; transcript gets the SMTP dialogue
// (credentials hidden) and, on failure, where and why it failed. True when the server
// took the mail.
bool SendTestMail(CBaseHttpProxyServer& server, std::vector<std::string>& transcript);

// The test trap to every configured receiver; report gets where each datagram went and its
// bytes. True when at least one went out.
bool SendTestTrap(CBaseHttpProxyServer& server, std::vector<std::string>& report);

// The command line's --test-alert KIND ("mail" or "trap"), with the settings of the
// program directory as the service reads them: prints the transcript or the report on
// standard output and returns the exit status (0 sent, 1 not, 2 an unknown kind).
int RunTestAlertCommand(CBaseHttpProxyServer& server, const std::string& kind);
