/*
 * Answers the site's test-alert posts. AnswerTestAlertPost picks mail or trap by path, lets one
 * test run at a time through a process-wide mutex and fills a TestAlertOutcome. BuildTestAlertPage
 * then turns that outcome into the result page from its template.
 */
#include "TestAlertPage.h"

#include <mutex>

#include "CBaseHttpProxyServer.h"
#include "CStrUtil.h"
#include "CfgPageBuilders.h"
#include "TestAlert.h"
#include "WebAssets.h"

namespace {

std::mutex& TestInProgress() {
    static std::mutex running;
    return running;
}

}  // namespace

bool AnswerTestAlertPost(CBaseHttpProxyServer& server, std::string_view path, std::string& page) {
    const bool mail = CStrUtil::EqualsNoCase(path, "/TESTMAIL");
    if (!mail && !CStrUtil::EqualsNoCase(path, "/TESTTRAP")) {
        return false;
    }
    TestAlertOutcome outcome;
    outcome.isMail = mail;
    // try_to_lock returns at once instead of waiting; the lock is held until the function returns,
    // through the whole send and the page build.
    std::unique_lock<std::mutex> running(TestInProgress(), std::try_to_lock);
    if (!running.owns_lock()) {
        outcome.busy = true;
    } else {
        server.ErrorLog().WriteLog(kLogInformational, "CfgServer: test %s requested\n",
                                   mail ? "mail" : "trap");
        outcome.sent = mail ? SendTestMail(server, outcome.lines) : SendTestTrap(server, outcome.lines);
    }
    page = BuildTestAlertPage(outcome);
    return true;
}

std::string BuildTestAlertPage(const TestAlertOutcome& outcome) {
    std::string verdict;
    // A busy outcome keeps sent false, so it is shown in the failure colour.
    if (outcome.busy) {
        verdict = "Another test alert is being sent; try again once it is done.";
    } else if (outcome.isMail) {
        verdict = outcome.sent
                      ? "Sent: the mail server took the test mail."
                      : "Not sent: the test mail did not go out. The replies below say where and why.";
    } else {
        verdict = outcome.sent ? "Sent: the test trap went out to the addresses below."
                               : "Not sent: no test trap went out.";
    }
    std::string details;
    // Each line is escaped for HTML before it joins the block, and the verdict is escaped too,
    // while the other template values are fixed texts.
    for (const std::string& line : outcome.lines) {
        details.append(CStrUtil::HtmlEscape(line)).append("\n");
    }
    // With no lines the block still says something: whether this request sent nothing because
    // another test was running, or there was simply nothing recorded.
    if (details.empty()) {
        details = outcome.busy ? "Nothing was sent by this request." : "Nothing to show.";
    }
    return FillTemplate(
        PageTemplateText("test-alert-result.html"),
        {
            {"title", outcome.isMail ? "Test Alert Mail" : "Test SNMP Trap"},
            {"outcome", CStrUtil::HtmlEscape(verdict)},
            {"outcome_colour", outcome.sent ? "#1A5E1A" : "#B00000"},
            {"details_heading", outcome.isMail ? "Mail session (credentials hidden)" : "Where the trap went"},
            {"details", details},
            {"back_page", outcome.isMail ? "MailCfg.htm" : "SnmpCfg.htm"},
            {"back_name", outcome.isMail ? "Mail Configuration" : "SNMP Trap Configuration"},
        });
}
