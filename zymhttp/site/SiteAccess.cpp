/*
 * Gatekeeper run before the router on every request. SiteAccess::Check either returns an
 * AccessOutcome holding a finished answer (refusal, login page, redirect or password page) or lets
 * the request through with its session, if any. Its order is fixed: first the origin check on
 * every POST, then nothing more while no password is stored. After that come the free embedded
 * files, the login post, the session cookie, the form token on posts, and last logout and the
 * password pages. Login and ChangePassword share one LoginThrottle keyed by client address.
 * SharedSiteAccess gives every request the same sessions and throttle, and DecorateSitePage later
 * writes the session's token into each form of a routed page.
 */
#include "SiteAccess.h"

#include <cstring>

#include "CLog.h"
#include "CStrUtil.h"
#include "CfgPageBuilders.h"
#include "CfgPages.h"
#include "HttpRequest.h"
#include "SameOrigin.h"
#include "SitePassword.h"
#include "Sockets.h"
#include "WebAssets.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLoginPath = "/LOGIN";
constexpr std::string_view kLogoutPath = "/LOGOUT";
constexpr std::string_view kPasswordPostPath = "/PASSWORD";
constexpr std::string_view kPasswordPagePath = "/password.htm";

// Header values and paths go into the log one line each, whatever the client sent.
std::string Printable(std::string_view text, size_t limit = 120) {
    std::string clean;
    for (char c : text.substr(0, limit)) {
        clean += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    }
    return clean;
}

std::string Address(const SiteClient& client) {
    return platform::FormatIPv4(client.address);
}

// Max-Age=0 with an empty value clears the cookie at logout. Secure is added only over TLS, so a
// plain-HTTP site keeps its cookie.
std::string CookieLine(const std::string& value, bool tls, bool expire) {
    std::string line =
        std::string("Set-Cookie: ") + kSessionCookie + "=" + value + "; Path=/; HttpOnly; SameSite=Strict";
    if (expire) {
        line += "; Max-Age=0";
    }
    if (tls) {
        line += "; Secure";
    }
    return line;
}

AccessAnswer HtmlAnswer(int status, std::string reason, std::string body) {
    AccessAnswer answer;
    answer.status = status;
    answer.reason = std::move(reason);
    answer.body = std::move(body);
    return answer;
}

AccessAnswer LoginPage(int status, const std::string& notice) {
    std::string page =
        FillTemplate(PageTemplateText("login.html"), {{"notice", CStrUtil::HtmlEscape(notice)}});
    return HtmlAnswer(status, status == 429 ? "Too Many Requests" : "Unauthorized", std::move(page));
}

AccessAnswer Refused(const std::string& why) {
    return HtmlAnswer(403, "Forbidden",
                      "<!DOCTYPE html>\r\n<html lang=\"en\"><head><title>Refused</title></head>"
                      "<body><p>Refused: " +
                          CStrUtil::HtmlEscape(why) + "</p></body></html>\r\n");
}

// Always redirects to the site root, carrying the cookie line to set or clear.
AccessAnswer SeeOther(std::string cookieLine) {
    AccessAnswer answer = HtmlAnswer(303, "See Other", "");
    answer.headerLines.push_back("Location: /");
    answer.headerLines.push_back(std::move(cookieLine));
    return answer;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "+" becomes a space and "%" with two hex digits becomes that byte. A "%" without two hex digits
// after it is kept as it is, so "a%2" stays "a%2" while "%41" gives "A".
std::string DecodeFormText(std::string_view text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            decoded += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Empty when the form carries no token field.
std::string SessionToken(const HttpRequest& request) {
    std::string token;
    FormBodyField(request, kTokenField, token);
    return token;
}

}  // namespace

// Every access answer is HTML in UTF-8; headerLines follow the fixed lines one by one.
std::string AccessAnswer::Head() const {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    head += "Content-Type: text/html; charset=utf-8\r\n";
    head += "Cache-control: no-cache\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const std::string& line : headerLines) {
        head += line + "\r\n";
    }
    return head + "\r\n";
}

// Reads the raw request text after its first blank line and scans "&"-separated pairs; names and
// values are form-decoded and the first matching name wins. A pair without "=" gives an empty
// value and true; false means no body or no such name, with value left empty.
bool FormBodyField(const HttpRequest& request, std::string_view name, std::string& value) {
    value.clear();
    std::string_view text = request.GetText();
    size_t bodyStart = text.find("\r\n\r\n");
    if (bodyStart == std::string_view::npos) {
        return false;
    }
    std::string_view body = text.substr(bodyStart + 4);
    while (!body.empty()) {
        size_t end = body.find('&');
        std::string_view pair = body.substr(0, end);
        size_t equals = pair.find('=');
        if (DecodeFormText(pair.substr(0, equals)) == name) {
            value = equals == std::string_view::npos ? "" : DecodeFormText(pair.substr(equals + 1));
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        body.remove_prefix(end + 1);
    }
    return false;
}

// Pairs are split at ";" with leading spaces dropped. The name must match exactly, case included,
// and the value is taken undecoded.
bool RequestCookie(const HttpRequest& request, std::string_view name, std::string& value) {
    value.clear();
    std::string header;
    if (!request.GetHeader("Cookie", header)) {
        return false;
    }
    std::string_view rest = header;
    while (!rest.empty()) {
        size_t end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            value.assign(pair.substr(equals + 1));
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return false;
}

// 0 is the any-address binding; otherwise the first byte of the address as held in memory decides
// whether it lies in 127.
bool ListensBeyondLoopback(uint32_t bindingAddress) {
    uint8_t octets[4];
    std::memcpy(octets, &bindingAddress, sizeof(octets));
    return bindingAddress == 0 || octets[0] != 127;
}

AccessOutcome SiteAccess::Check(const HttpRequest& request, const SiteClient& client,
                                const std::string& passwordPath, CLog& log) {
    AccessOutcome outcome;
    // Read on every request, so a stored password turns login on for the very next one; an empty
    // record means login is off.
    const std::string record = ReadPasswordRecord(passwordPath);
    outcome.loginOn = !record.empty();
    const bool post = request.GetMethodKind() == HttpRequest::kPost;
    const std::string path = request.GetPath();

    // Comes before the login test, so foreign posts are refused even while the site has no
    // password.
    if (post) {
        RequestOrigin origin;
        request.GetHeader("Host", origin.host);
        request.GetHeader("Origin", origin.origin);
        request.GetHeader("Referer", origin.referer);
        if (!MayChangeState(JudgeOrigin(origin, client.tls), outcome.loginOn)) {
            log.WriteLog(
                kLogWarning,
                "CfgServer: Refused a cross-site post to [%s] from [%s] (Origin [%s], Referer [%s]).\n",
                Printable(path).c_str(), Address(client).c_str(), Printable(origin.origin).c_str(),
                Printable(origin.referer).c_str());
            outcome.answer = Refused("this request did not come from this site's own pages.");
            return outcome;
        }
    }
    if (!outcome.loginOn) {
        return outcome;
    }
    // The style sheet and the images are no secret, and the login page needs them.
    if (!post && FindWebAsset(path) != nullptr) {
        return outcome;
    }
    // The login post is the only POST accepted without a session.
    if (post && CStrUtil::EqualsNoCase(path, kLoginPath)) {
        outcome.answer = Login(request, client, record, log);
        return outcome;
    }
    std::string id;
    // Without a cookie no lookup is made; an unknown or expired id also gives no session.
    bool hadCookie = RequestCookie(request, kSessionCookie, id);
    outcome.session = hadCookie ? m_sessions.Find(id, Clock::now()) : std::nullopt;
    if (!outcome.session) {
        // The notice is shown only when a cookie was sent, which tells an ended session apart from
        // a first visit.
        outcome.answer = LoginPage(401, hadCookie ? "Your session has ended. Please log in again." : "");
        return outcome;
    }
    // Every post past this point, logout and password change included, must carry the session's
    // token.
    if (post && !SameSecret(SessionToken(request), outcome.session->token)) {
        log.WriteLog(kLogWarning,
                     "CfgServer: Refused a post to [%s] from [%s]: the form's token is missing or stale.\n",
                     Printable(path).c_str(), Address(client).c_str());
        outcome.answer = Refused("the form is out of date. Reload the page and try again.");
        return outcome;
    }
    if (post && CStrUtil::EqualsNoCase(path, kLogoutPath)) {
        m_sessions.Close(outcome.session->id);
        log.WriteLog(kLogInformational, "CfgServer: Logout from [%s].\n", Address(client).c_str());
        outcome.answer = SeeOther(CookieLine("", client.tls, true));
        return outcome;
    }
    if (!post && CStrUtil::EqualsNoCase(path, kPasswordPagePath)) {
        outcome.answer = HtmlAnswer(200, "OK", std::string(PageTemplateText("password-form.html")));
        return outcome;
    }
    if (post && CStrUtil::EqualsNoCase(path, kPasswordPostPath)) {
        outcome.answer = ChangePassword(request, client, *outcome.session, passwordPath, log);
        return outcome;
    }
    // Logged in and not one of the access paths, so there is no answer and the router handles the
    // request with outcome.session set.
    return outcome;
}

AccessAnswer SiteAccess::Login(const HttpRequest& request, const SiteClient& client,
                               const std::string& record, CLog& log) {
    // A blocked address gets 429 without its password being checked.
    long wait = m_throttle.SecondsToWait(client.address, Clock::now());
    if (wait > 0) {
        log.WriteLog(kLogWarning,
                     "CfgServer: Login from [%s] refused unchecked: %ld s left after failed logins.\n",
                     Address(client).c_str(), wait);
        return LoginPage(
            429, "Too many failed logins from your address. Try again in " + std::to_string(wait) + " s.");
    }
    std::string password;
    FormBodyField(request, "LOGINPW", password);
    // An empty password counts as a failure too, so empty posts also advance the throttle.
    if (password.empty() || !PasswordMatches(password, record)) {
        m_throttle.Failed(client.address, Clock::now());
        log.WriteLog(kLogWarning, "CfgServer: Failed login from [%s].\n", Address(client).c_str());
        // Asked after Failed to report the new wait: the fourth failure in a row reports 2 s, and
        // the first three report none.
        long next = m_throttle.SecondsToWait(client.address, Clock::now());
        return LoginPage(401, next > 0 ? "Wrong password. Try again in " + std::to_string(next) + " s."
                                       : "Wrong password.");
    }
    // Success forgets the address's failures before the session is opened.
    m_throttle.Succeeded(client.address);
    std::optional<SiteSession> session = m_sessions.Open(Clock::now());
    if (!session) {
        log.WriteLog(kLogError, "CfgServer: No session for [%s]: the random generator failed.\n",
                     Address(client).c_str());
        return LoginPage(500, "The server could not open a session.");
    }
    log.WriteLog(kLogInformational, "CfgServer: Login from [%s].\n", Address(client).c_str());
    return SeeOther(CookieLine(session->id, client.tls, false));
}

AccessAnswer SiteAccess::ChangePassword(const HttpRequest& request, const SiteClient& client,
                                        const SiteSession& session, const std::string& passwordPath,
                                        CLog& log) {
    constexpr const char* kDone = "The Password Has Been Changed";
    constexpr const char* kNotChanged = "The Password Was Not Changed";
    // Shares the login throttle, so wrong current passwords here and failed logins add to the same
    // count.
    long wait = m_throttle.SecondsToWait(client.address, Clock::now());
    if (wait > 0) {
        return HtmlAnswer(
            429, "Too Many Requests",
            FormatMessagePage(kNotChanged, {"Too many wrong passwords from your address. Try again in " +
                                            std::to_string(wait) + " s."}));
    }
    std::string current;
    std::string fresh;
    std::string again;
    FormBodyField(request, "OLDPW", current);
    FormBodyField(request, "NEWPW", fresh);
    FormBodyField(request, "NEWPWAGAIN", again);
    // The record is read again rather than reusing the one Check read. Only a wrong current
    // password counts as a failure; an empty or mismatched new password does not.
    if (!PasswordMatches(current, ReadPasswordRecord(passwordPath))) {
        m_throttle.Failed(client.address, Clock::now());
        log.WriteLog(kLogWarning, "CfgServer: Password change from [%s] refused: wrong current password.\n",
                     Address(client).c_str());
        return HtmlAnswer(200, "OK", FormatMessagePage(kNotChanged, {"The current password is wrong."}));
    }
    if (fresh.empty() || fresh != again) {
        return HtmlAnswer(200, "OK",
                          FormatMessagePage(kNotChanged, {fresh.empty() ? "The new password is empty."
                                                                        : "The two new passwords differ."}));
    }
    std::string failure;
    if (!StorePassword(passwordPath, fresh, failure)) {
        log.WriteLog(kLogError, "CfgServer: Password change from [%s] failed: %s\n", Address(client).c_str(),
                     failure.c_str());
        return HtmlAnswer(200, "OK", FormatMessagePage(kNotChanged, {failure}));
    }
    // Whoever knew the old password is logged out; the one who changed it stays.
    m_sessions.CloseAllBut(session.id);
    log.WriteLog(kLogWarning, "CfgServer: The site password was changed from [%s].\n",
                 Address(client).c_str());
    return HtmlAnswer(200, "OK", FormatMessagePage(kDone));
}

SiteAccess& SharedSiteAccess() {
    // A function-local static, built on first use and then shared by every request, so sessions
    // and throttle outlive single connections.
    static SiteAccess access;
    return access;
}

namespace {

constexpr std::string_view kTitlePath = "/title.htm";

// Inserts text before the page's closing body tag (or at its end).
void BeforeBodyEnd(std::string& page, const std::string& text) {
    // Uses the last "</body>", and appends when the page has none.
    size_t end = page.rfind("</body>");
    page.insert(end == std::string::npos ? page.size() : end, text);
}

// Inserts the hidden token field right after the first ">" that follows each "<form", then resumes
// after the inserted text so the field is not scanned again.
void AddTokenToForms(std::string& page, const std::string& token) {
    const std::string field =
        std::string("<input type=\"hidden\" name=\"") + kTokenField + "\" value=\"" + token + "\">";
    size_t at = 0;
    for (;;) {
        at = page.find("<form", at);
        if (at == std::string::npos) {
            return;
        }
        size_t close = page.find('>', at);
        if (close == std::string::npos) {
            return;
        }
        page.insert(close + 1, field);
        at = close + 1 + field.size();
    }
}

}  // namespace

std::string DecorateSitePage(std::string page, const std::string& path, const AccessOutcome& outcome) {
    const bool title = CStrUtil::EqualsNoCase(path, kTitlePath);
    // The logout and password links go only onto the title frame and only with a session, that is,
    // only while login is on.
    if (title && outcome.session) {
        BeforeBodyEnd(page,
                      "<div style=\"position: absolute; top: 6px; right: 12px; font: 12px Verdana\">"
                      "<a href=\"password.htm\" target=\"main\" style=\"color: #1A4F7A\">Change Password</a> "
                      "<form method=\"POST\" action=\"LOGOUT\" target=\"_top\" style=\"display: inline\">"
                      "<input type=\"submit\" value=\"Log Out\"></form></div>\r\n");
    }
    // Without a session the page is returned unchanged.
    if (outcome.session) {
        AddTokenToForms(page, outcome.session->token);
    }
    return page;
}
