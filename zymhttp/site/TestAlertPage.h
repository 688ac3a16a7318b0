// The site's "Send Test Mail" and "Send Test Trap": the real dispatch of a test alert, and
// a page with its outcome and what went over the wire.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CBaseHttpProxyServer;

// The answer to a post to /TESTMAIL or /TESTTRAP; false (page untouched) for any other path.
// One test runs at a time: a post while another is being sent is answered at once with a
// page that says so, so a slow mail server ties up one connection at most, and that one no
// longer than the mail client's time limits allow.
bool AnswerTestAlertPost(CBaseHttpProxyServer& server, std::string_view path, std::string& page);

// The outcome page of a test: sent or not, and its lines (escaped here) in a block that wraps.
struct TestAlertOutcome {
    bool isMail = true;
    bool sent = false;
    bool busy = false;  // another test was being sent; nothing was done
    std::vector<std::string> lines;
};
std::string BuildTestAlertPage(const TestAlertOutcome& outcome);
