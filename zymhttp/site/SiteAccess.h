// Who may use the configuration site. Off (no password stored) the site is open as it always
// was, and only requests that change state from another site's pages are refused. On, every
// page and post needs a logged-in session; the login, the logout and the password change are
// answered here, and every form of a session's pages carries the session's token, which its
// posts must bring back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LoginThrottle.h"
#include "SiteSessions.h"

class CLog;
class HttpRequest;

// Names the site's session cookie and the forms' token field.
inline constexpr const char* kSessionCookie = "ZymSession";
inline constexpr const char* kTokenField = "CSRFTOKEN";

struct SiteClient {
    uint32_t address = 0;  // network byte order
    bool tls = false;      // the site is served over TLS
};

// An answer made here instead of the page asked for.
struct AccessAnswer {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::string> headerLines;  // without line ends
    std::string body;
    // The complete head, with an HTML body's type and length.
    std::string Head() const;
};

struct AccessOutcome {
    bool loginOn = false;
    std::optional<AccessAnswer> answer;  // when set, sent instead of the page
    std::optional<SiteSession> session;  // the request's session, while login is on
};

class SiteAccess {
public:
    // Decides on one request. passwordPath names the stored password (none: login off).
    AccessOutcome Check(const HttpRequest& request, const SiteClient& client, const std::string& passwordPath,
                        CLog& log);

    SiteSessions& Sessions() { return m_sessions; }

private:
    AccessAnswer Login(const HttpRequest& request, const SiteClient& client, const std::string& record,
                       CLog& log);
    AccessAnswer ChangePassword(const HttpRequest& request, const SiteClient& client,
                                const SiteSession& session, const std::string& passwordPath, CLog& log);

    SiteSessions m_sessions;
    LoginThrottle m_throttle;
};

// The site's one access keeper (sessions outlive a restart of the site).
SiteAccess& SharedSiteAccess();

// A page as the outcome wants it: the title page names the logout and password links (login
// on; the warnings of a site open to other hosts are the server's ExposureWarnings); every
// form gets the session's token as a hidden field.
std::string DecorateSitePage(std::string page, const std::string& path, const AccessOutcome& outcome);

// A field of a form body, fully decoded ('+' and every %XX escape); false when absent.
bool FormBodyField(const HttpRequest& request, std::string_view name, std::string& value);
// A cookie of the request's Cookie header; false when absent.
bool RequestCookie(const HttpRequest& request, std::string_view name, std::string& value);
// True for an address (network byte order) that other hosts can reach: any, or not 127.x.
bool ListensBeyondLoopback(uint32_t bindingAddress);
