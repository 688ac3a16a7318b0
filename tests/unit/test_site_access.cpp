// The configuration site's login: the password record, sessions and their idle end, the
// same-origin decision, the slow-down of password guessing, and the access keeper that
// puts them together in front of the pages.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CLog.h"
#include "CStrUtil.h"
#include "CryptoPrimitives.h"
#include "HttpRequest.h"
#include "LoginThrottle.h"
#include "SameOrigin.h"
#include "SiteAccess.h"
#include "SitePassword.h"
#include "SiteSessions.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Makes a fresh directory under /tmp and keeps its path with a trailing slash, so callers can
// append a file name directly. The path stays empty if mkdtemp fails. The destructor removes the
// whole tree, so each test starts with no password file.
class TempDirectory {
public:
    TempDirectory() {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/zymsiteauth.XXXXXX";
        path = mkdtemp(pattern) ? std::string(pattern) + "/" : "";
    }
    ~TempDirectory() { std::filesystem::remove_all(path); }
    std::string path;
};

// ---- The slow hash and the stored record. ----

TEST(SitePassword, Pbkdf2MatchesThePublishedVector) {
    // The PBKDF2-HMAC-SHA256 vector published with scrypt (P "passwd", S "salt", c 1, 64 bytes).
    const std::string expected =
        "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
        "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783";
    // 64 bytes is the length of the published vector, which the 128 hex digits of the expected
    // text spell out at two digits per byte.
    std::vector<uint8_t> out(64);
    ASSERT_TRUE(platform::crypto::Pbkdf2HmacSha256(reinterpret_cast<const uint8_t*>("passwd"), 6,
                                                   reinterpret_cast<const uint8_t*>("salt"), 4, 1, out.data(),
                                                   out.size()));
    // The comparison holds only if HexText writes two lowercase digits per byte, as the expected
    // text does.
    EXPECT_EQ(CStrUtil::HexText(out.data(), out.size()), expected);
}

TEST(SitePassword, RecordVerifiesOnlyItsOwnPassword) {
    // kPasswordMinIterations is the smallest count a record may carry, as the "too few iterations"
    // case below shows, so the test hashes no more than it has to.
    std::string record = MakePasswordRecord("correct horse", kPasswordMinIterations);
    ASSERT_FALSE(record.empty());
    // Only the scheme and iteration prefix is checked here. The parts after it are judged only
    // through PasswordMatches.
    EXPECT_TRUE(record.starts_with("pbkdf2-sha256$" + std::to_string(kPasswordMinIterations) + "$"))
        << record;
    EXPECT_TRUE(PasswordMatches("correct horse", record));
    // Each wrong password is the smallest change from the right one: empty, one character short,
    // one trailing space, or a different letter case.
    for (const char* wrong : {"", "correct hors", "correct horse ", "Correct horse"}) {
        EXPECT_FALSE(PasswordMatches(wrong, record)) << "'" << wrong << "' passed";
    }
    // A fresh salt each time: the same password never gives the same record.
    std::string second = MakePasswordRecord("correct horse", kPasswordMinIterations);
    // Two records of one password must differ, yet both must verify. This only holds if the salt
    // is stored inside the record.
    EXPECT_NE(record, second);
    EXPECT_TRUE(PasswordMatches("correct horse", second));
}

// Each case below starts from a good record and spoils exactly one part, so any single bad part is
// enough to refuse.
TEST(SitePassword, DamagedRecordsMatchNothing) {
    std::string good = MakePasswordRecord("pw", kPasswordMinIterations);
    ASSERT_FALSE(good.empty());
    // The last '$' starts the key field, so the cases can cut, replace or drop just the key.
    size_t lastDollar = good.rfind('$');
    // "pbkdf2-sha256" is 13 characters, which puts its '$' at index 13. find('$', 14) then lands
    // on the '$' after the count, so "too few iterations" swaps the count for 1000 and keeps the
    // salt and key as they were.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"other scheme", "pbkdf2-sha1" + good.substr(good.find('$'))},
        {"too few iterations", "pbkdf2-sha256$1000" + good.substr(good.find('$', 14))},
        {"key cut short", good.substr(0, good.size() - 2)},
        {"key not hex", good.substr(0, lastDollar + 1) + std::string(64, 'g')},
        {"no key", good.substr(0, lastDollar)},
        {"extra part", good + "$00"},
    };
    for (const auto& [name, record] : cases) {
        EXPECT_FALSE(PasswordMatches("pw", record)) << name << ": " << record;
    }
}

// An empty password is refused with a failure message and writes no file. Reading a missing file
// gives an empty record, which the access tests treat as login off.
TEST(SitePassword, StoredOwnerOnlyAndEmptyRefused) {
    TempDirectory directory;
    std::string path = SitePasswordPath(directory.path);
    std::string failure;
    EXPECT_FALSE(StorePassword(path, "", failure));
    EXPECT_FALSE(failure.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(ReadPasswordRecord(path), "");

    ASSERT_TRUE(StorePassword(path, "s3cret", failure)) << failure;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Masking with 0777 drops the file type bits, so only the permission bits are compared; 0600
    // means only the owner can read or write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string record = ReadPasswordRecord(path);
    EXPECT_TRUE(PasswordMatches("s3cret", record));
    // The whole raw file is read back to show that the plain password never reaches disk, only the
    // derived record.
    std::ifstream raw(path);
    std::string content((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.find("s3cret"), std::string::npos);
}

// A password file the service cannot read (written by root for a service running as its
// own user, say) keeps the login on with no password matching, never turns it off.
TEST(SitePassword, UnreadableFileKeepsTheLoginOnAndMatchesNothing) {
    TempDirectory directory;
    std::string path = SitePasswordPath(directory.path);
    // A directory at the password path exists but cannot be read as a file. ReadPasswordRecord
    // must then give a non-empty record that no password matches.
    std::filesystem::create_directory(path);  // unreadable as a file even for root
    std::string record = ReadPasswordRecord(path);
    EXPECT_FALSE(record.empty());
    for (const char* password : {"", "unreadable", "s3cret"}) {
        EXPECT_FALSE(PasswordMatches(password, record)) << password;
    }
    std::filesystem::remove(path);
    // Replacing the directory with an empty file turns the record back to empty, which means no
    // password is set.
    std::ofstream(path).close();
    EXPECT_EQ(ReadPasswordRecord(path), "") << "an empty file is no password, as before";
}

// ---- Sessions. ----

TEST(SiteSessions, IdleSessionsEndAndUseKeepsThemAlive) {
    SiteSessions sessions;
    // A default time_point is the clock's epoch. Every call takes the time as an argument, so no
    // real clock is read and the idle limit can be stepped through exactly.
    Clock::time_point start{};
    auto session = sessions.Open(start);
    ASSERT_TRUE(session);
    // The id travels in the cookie and the token goes into forms. They are separate 32-character
    // values, so knowing one does not give the other.
    EXPECT_EQ(session->id.size(), 32u);
    EXPECT_EQ(session->token.size(), 32u);
    EXPECT_NE(session->id, session->token);

    // Each use starts the idle time again, so a session in use lasts longer than the limit.
    auto almost = kSessionIdleLimit - 1s;
    EXPECT_TRUE(sessions.Find(session->id, start + almost));
    EXPECT_TRUE(sessions.Find(session->id, start + 2 * almost));
    auto found = sessions.Find(session->id, start + 3 * almost);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->token, session->token);
    // Unused for longer than the limit: gone, and gone for good.
    EXPECT_FALSE(sessions.Find(session->id, start + 3 * almost + kSessionIdleLimit + 1s));
    EXPECT_FALSE(sessions.Find(session->id, start + 3 * almost));
    EXPECT_EQ(sessions.Count(), 0u);
    // An empty id never matches a session.
    EXPECT_FALSE(sessions.Find("", start));
}

// Close ends the one named session. CloseAllBut ends every session except the named one.
TEST(SiteSessions, CloseAndCloseAllBut) {
    SiteSessions sessions;
    Clock::time_point now{};
    auto a = sessions.Open(now);
    auto b = sessions.Open(now);
    auto c = sessions.Open(now);
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a->id, b->id);
    sessions.Close(a->id);
    EXPECT_FALSE(sessions.Find(a->id, now));
    EXPECT_TRUE(sessions.Find(b->id, now));
    sessions.CloseAllBut(c->id);
    EXPECT_FALSE(sessions.Find(b->id, now));
    EXPECT_TRUE(sessions.Find(c->id, now));
}

// The loop opens sessions for i from 2 up to kMaxSessions, so kMaxSessions+1 are opened in all and
// one must go. The first session was last used at 2s and the second at 1s, so the second is the
// one evicted.
TEST(SiteSessions, ManyLoginsEndTheLeastRecentlyUsed) {
    SiteSessions sessions;
    Clock::time_point now{};
    auto first = sessions.Open(now);
    auto second = sessions.Open(now + 1s);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(sessions.Find(first->id, now + 2s));  // first is now the more recent
    for (size_t i = 2; i < kMaxSessions + 1; ++i) {
        ASSERT_TRUE(sessions.Open(now + 3s));
    }
    EXPECT_EQ(sessions.Count(), kMaxSessions);
    EXPECT_TRUE(sessions.Find(first->id, now + 4s));
    EXPECT_FALSE(sessions.Find(second->id, now + 4s));
}

// ---- Same origin. ----

TEST(SameOrigin, DecisionTable) {
    // The three strings of a request are the Host header, the Origin header and the Referer
    // header, in that order. tls says whether the site itself is served over TLS.
    struct Case {
        const char* name;
        RequestOrigin request;
        bool tls;
        OriginVerdict verdict;
    };
    // From the cases: an absent port is taken as 80 for http or 443 for https, the host matches
    // regardless of case, and the scheme must match the site's. The host and port must match
    // whole, not as a prefix. An Origin header decides over any Referer, and a request with
    // neither is kUnnamed.
    const Case cases[] = {
        {"same origin", {"127.0.0.1:8081", "http://127.0.0.1:8081", ""}, false, OriginVerdict::kSameOrigin},
        {"host case and default port",
         {"Example.NET", "http://example.net:80", ""},
         false,
         OriginVerdict::kSameOrigin},
        {"tls default port",
         {"example.net:443", "https://example.net", ""},
         true,
         OriginVerdict::kSameOrigin},
        {"other port", {"127.0.0.1:8081", "http://127.0.0.1:9000", ""}, false, OriginVerdict::kForeign},
        {"other host", {"127.0.0.1:8081", "http://evil.example:8081", ""}, false, OriginVerdict::kForeign},
        {"plain origin on a tls site", {"h:8081", "http://h:8081", ""}, true, OriginVerdict::kForeign},
        {"tls origin on a plain site", {"h:8081", "https://h:8081", ""}, false, OriginVerdict::kForeign},
        {"opaque origin", {"h:8081", "null", ""}, false, OriginVerdict::kForeign},
        {"no host to compare", {"", "http://h:8081", ""}, false, OriginVerdict::kForeign},
        {"host as a prefix", {"h:8081", "http://h:80810", ""}, false, OriginVerdict::kForeign},
        {"referer alone, same",
         {"h:8081", "", "http://h:8081/GenCfg.htm?x=1"},
         false,
         OriginVerdict::kSameOrigin},
        {"referer alone, foreign",
         {"h:8081", "", "http://h:9000/attack.html"},
         false,
         OriginVerdict::kForeign},
        {"referer with credentials",
         {"h:8081", "", "http://user@h:8081/"},
         false,
         OriginVerdict::kSameOrigin},
        {"referer not a url", {"h:8081", "", "/GenCfg.htm"}, false, OriginVerdict::kForeign},
        {"origin wins over referer",
         {"h:8081", "http://evil:1", "http://h:8081/"},
         false,
         OriginVerdict::kForeign},
        {"origin wins, same",
         {"h:8081", "http://h:8081", "http://evil:1/"},
         false,
         OriginVerdict::kSameOrigin},
        {"neither", {"h:8081", "", ""}, false, OriginVerdict::kUnnamed},
        {"neither, no host", {"", "", ""}, false, OriginVerdict::kUnnamed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgeOrigin(c.request, c.tls), c.verdict) << c.name;
    }
}

// The second argument says whether login is on. An unnamed request may change state only while
// login is off, and a foreign one never may.
TEST(SameOrigin, UnnamedPassesOnlyWithoutLogin) {
    EXPECT_TRUE(MayChangeState(OriginVerdict::kSameOrigin, false));
    EXPECT_TRUE(MayChangeState(OriginVerdict::kSameOrigin, true));
    EXPECT_TRUE(MayChangeState(OriginVerdict::kUnnamed, false));
    EXPECT_FALSE(MayChangeState(OriginVerdict::kUnnamed, true));
    EXPECT_FALSE(MayChangeState(OriginVerdict::kForeign, false));
    EXPECT_FALSE(MayChangeState(OriginVerdict::kForeign, true));
}

// ---- Slowing down guesses. ----

TEST(LoginThrottle, WaitsGrowAfterTheFreeFailuresAndAreCapped) {
    LoginThrottle throttle;
    Clock::time_point now{};
    const uint32_t client = 0x0100000A;
    // Each of the first kFreeFailures failures leaves no wait before the next attempt.
    for (int i = 0; i < kFreeFailures; ++i) {
        EXPECT_EQ(throttle.SecondsToWait(client, now), 0) << "after " << i << " failures";
        throttle.Failed(client, now);
    }
    // The next failures wait 2, 4, 8 ... seconds, never more than the cap.
    long expected = kFirstLoginWait.count();
    for (int extra = 1; extra <= 12; ++extra) {
        long wait = throttle.SecondsToWait(client, now);
        EXPECT_EQ(wait, extra == 1 ? 0 : std::min(expected / 2, static_cast<long>(kMaxLoginWait.count())))
            << "before failure " << kFreeFailures + extra;
        // Moving time forward by exactly the wait lets it run out, so each failure is recorded
        // while no wait is pending.
        now += std::chrono::seconds(wait);
        EXPECT_EQ(throttle.SecondsToWait(client, now), 0);
        throttle.Failed(client, now);
        EXPECT_EQ(throttle.SecondsToWait(client, now),
                  std::min(expected, static_cast<long>(kMaxLoginWait.count())));
        // Half a second later the answer is rounded up to whole seconds.
        EXPECT_EQ(throttle.SecondsToWait(client, now + 500ms),
                  std::min(expected, static_cast<long>(kMaxLoginWait.count())));
        expected *= 2;
    }
    // Another client is not slowed by this one's guesses.
    EXPECT_EQ(throttle.SecondsToWait(client + 1, now), 0);
}

TEST(LoginThrottle, SuccessAndTimeForgetFailures) {
    LoginThrottle throttle;
    Clock::time_point now{};
    const uint32_t client = 0x0200000A;
    // kFreeFailures+1 failures is one more than the free count, which is enough for a wait.
    for (int i = 0; i <= kFreeFailures; ++i) {
        throttle.Failed(client, now);
    }
    EXPECT_GT(throttle.SecondsToWait(client, now), 0);
    throttle.Succeeded(client);
    EXPECT_EQ(throttle.SecondsToWait(client, now), 0);

    for (int i = 0; i < kFreeFailures; ++i) {
        throttle.Failed(client, now);
    }
    // Long after the last failure the count starts afresh: this one is free again.
    now += kFailureMemory + 1s;
    throttle.Failed(client, now);
    EXPECT_EQ(throttle.SecondsToWait(client, now), 0);
}

// ---- The access keeper in front of the pages. ----

HttpRequest Request(const std::string& head, const std::string& body = "") {
    // Builds raw request text. Content-Length is added only for POST, and the blank line ends the
    // head before the body. head must already end each header line with CRLF.
    std::string text = head;
    if (head.starts_with("POST")) {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n" + body;
    return HttpRequest(text.data(), text.size());
}

// Each test gets its own directory, so no password exists until SetPassword is called. m_access
// keeps its sessions and failure counts across all the Checks within one test.
class SiteAccessTest : public testing::Test {
protected:
    std::string PasswordPath() const { return SitePasswordPath(m_directory.path); }
    void SetPassword(const std::string& password) {
        std::string failure;
        ASSERT_TRUE(StorePassword(PasswordPath(), password, failure)) << failure;
    }
    AccessOutcome Check(const HttpRequest& request) {
        // Every check comes from the same loopback client over plain http, so throttling in one
        // test builds up for that client.
        return m_access.Check(request, SiteClient{0x0100007F, false}, PasswordPath(), m_log);
    }
    // Logs in and returns the session cookie's value.
    std::string LogIn(const std::string& password) {
        // The post names the site's own origin, so only the password decides the outcome.
        AccessOutcome outcome = Check(
            Request("POST /LOGIN HTTP/1.1\r\nHost: h:81\r\nOrigin: http://h:81\r\n", "LOGINPW=" + password));
        EXPECT_TRUE(outcome.answer);
        // Anything but a 303 redirect means the login failed, and an empty cookie value is
        // returned.
        if (!outcome.answer || outcome.answer->status != 303) {
            return "";
        }
        std::string head = outcome.answer->Head();
        size_t at = head.find("Set-Cookie: ZymSession=");
        EXPECT_NE(at, std::string::npos) << head;
        // 23 is the length of "Set-Cookie: ZymSession=", and the 32 characters after it are the
        // session id.
        return head.substr(at + 23, 32);
    }

    TempDirectory m_directory;
    SiteAccess m_access;
    CLog m_log;  // no file: writes nothing
};

TEST_F(SiteAccessTest, WithoutPasswordOnlyForeignPostsAreRefused) {
    // An empty answer means the request passes on to the pages unchanged.
    EXPECT_FALSE(Check(Request("GET / HTTP/1.1\r\nHost: localhost\r\n")).answer);
    // What scripts and the existing clients send keeps working.
    EXPECT_FALSE(Check(Request("POST /GENCFG HTTP/1.1\r\nHost: localhost\r\n", "CFM=1")).answer);
    EXPECT_FALSE(
        Check(Request("POST /GENCFG HTTP/1.1\r\nHost: h:81\r\nOrigin: http://h:81\r\n", "CFM=1")).answer);
    AccessOutcome foreign =
        Check(Request("POST /GENCFG HTTP/1.1\r\nHost: h:81\r\nOrigin: http://evil:81\r\n", "CFM=1"));
    ASSERT_TRUE(foreign.answer);
    EXPECT_EQ(foreign.answer->status, 403);
    // An "Origin" in the body is no header.
    AccessOutcome bodyOnly = Check(Request("POST /GENCFG HTTP/1.1\r\nHost: h:81\r\nReferer: http://evil/\r\n",
                                           "Origin: http://h:81&CFM=1"));
    // With no Origin header, the foreign Referer decides, and the "Origin:" text in the body is
    // ignored.
    ASSERT_TRUE(bodyOnly.answer);
    EXPECT_EQ(bodyOnly.answer->status, 403);
}

TEST_F(SiteAccessTest, LoginSessionTokenAndLogout) {
    // The password holds a space, '&' and '%'. Its form-encoded spelling below, with '+' and %26
    // and %25, must decode back to it before checking.
    SetPassword("pa ss&word%");
    AccessOutcome anonymous = Check(Request("GET /GenCfg.htm HTTP/1.1\r\nHost: h:81\r\n"));
    ASSERT_TRUE(anonymous.answer);
    EXPECT_EQ(anonymous.answer->status, 401);
    EXPECT_NE(anonymous.answer->body.find("name=\"LOGINPW\""), std::string::npos);
    // Files the login page itself shows need no session.
    EXPECT_FALSE(Check(Request("GET /dtree.css HTTP/1.1\r\nHost: h:81\r\n")).answer);
    // A post without Origin or Referer is refused outright while login is on.
    AccessOutcome unnamed =
        Check(Request("POST /LOGIN HTTP/1.1\r\nHost: h:81\r\n", "LOGINPW=pa+ss%26word%25"));
    ASSERT_TRUE(unnamed.answer);
    EXPECT_EQ(unnamed.answer->status, 403);

    // A wrong password gives no 303, so LogIn returns an empty cookie.
    EXPECT_EQ(LogIn("wrong"), "");
    std::string cookie = LogIn("pa+ss%26word%25");
    ASSERT_EQ(cookie.size(), 32u);

    // Another cookie comes first in the header, so the session cookie must be found after "; ".
    const std::string withCookie = "Host: h:81\r\nCookie: dtree=1; ZymSession=" + cookie + "\r\n";
    AccessOutcome page = Check(Request("GET /GenCfg.htm HTTP/1.1\r\n" + withCookie));
    EXPECT_FALSE(page.answer);
    ASSERT_TRUE(page.session);
    // Decorating inserts a hidden CSRFTOKEN input right after the opening tag of the POST form,
    // carrying this session's token.
    std::string decorated =
        DecorateSitePage("<html><body><form method=\"POST\" action=\"GENCFG\"><input></form></body></html>",
                         "/GenCfg.htm", page);
    EXPECT_NE(
        decorated.find(
            "<form method=\"POST\" action=\"GENCFG\"><input type=\"hidden\" name=\"CSRFTOKEN\" value=\"" +
            page.session->token + "\">"),
        std::string::npos)
        << decorated;

    const std::string post = "POST /GENCFG HTTP/1.1\r\n" + withCookie + "Origin: http://h:81\r\n";
    // With a session, a same-origin post still needs the session's own token. A missing token or a
    // wrong one of the right length is answered with 403.
    AccessOutcome noToken = Check(Request(post, "CFM=1"));
    ASSERT_TRUE(noToken.answer);
    EXPECT_EQ(noToken.answer->status, 403);
    AccessOutcome wrongToken = Check(Request(post, "CSRFTOKEN=" + std::string(32, '0') + "&CFM=1"));
    ASSERT_TRUE(wrongToken.answer);
    EXPECT_EQ(wrongToken.answer->status, 403);
    EXPECT_FALSE(Check(Request(post, "CSRFTOKEN=" + page.session->token + "&CFM=1")).answer);

    // Logout also needs the token. It redirects and sends a cookie with Max-Age=0, and after that
    // the old cookie no longer finds a session.
    AccessOutcome logout = Check(Request("POST /LOGOUT HTTP/1.1\r\n" + withCookie + "Origin: http://h:81\r\n",
                                         "CSRFTOKEN=" + page.session->token));
    ASSERT_TRUE(logout.answer);
    EXPECT_EQ(logout.answer->status, 303);
    EXPECT_NE(logout.answer->Head().find("Max-Age=0"), std::string::npos);
    AccessOutcome after = Check(Request("GET /GenCfg.htm HTTP/1.1\r\n" + withCookie));
    ASSERT_TRUE(after.answer);
    EXPECT_EQ(after.answer->status, 401);
}

TEST_F(SiteAccessTest, CookieFlagsFollowTheScheme) {
    SetPassword("pw");
    for (bool tls : {false, true}) {
        std::string scheme = tls ? "https" : "http";
        AccessOutcome outcome = m_access.Check(
            Request("POST /LOGIN HTTP/1.1\r\nHost: h:81\r\nOrigin: " + scheme + "://h:81\r\n", "LOGINPW=pw"),
            SiteClient{0x0100007F, tls}, PasswordPath(), m_log);
        ASSERT_TRUE(outcome.answer);
        std::string head = outcome.answer->Head();
        EXPECT_NE(head.find("; Path=/; HttpOnly; SameSite=Strict"), std::string::npos) << head;
        // The HttpOnly, SameSite=Strict and Path flags are always set, and Secure appears only
        // when the client connection is TLS.
        EXPECT_EQ(head.find("; Secure") != std::string::npos, tls) << head;
    }
}

TEST_F(SiteAccessTest, RepeatedFailuresAreAnsweredWithAWait) {
    SetPassword("pw");
    int waited = 0;
    // Two attempts past the free count are enough for at least one to be answered 429, with a body
    // telling how long to wait.
    for (int attempt = 0; attempt < kFreeFailures + 2; ++attempt) {
        AccessOutcome outcome =
            Check(Request("POST /LOGIN HTTP/1.1\r\nHost: h:81\r\nOrigin: http://h:81\r\n", "LOGINPW=guess"));
        ASSERT_TRUE(outcome.answer);
        if (outcome.answer->status == 429) {
            ++waited;
            EXPECT_NE(outcome.answer->body.find("Try again in"), std::string::npos);
        }
    }
    EXPECT_GT(waited, 0);
    // While the wait lasts even the right password is not checked.
    AccessOutcome right =
        Check(Request("POST /LOGIN HTTP/1.1\r\nHost: h:81\r\nOrigin: http://h:81\r\n", "LOGINPW=pw"));
    ASSERT_TRUE(right.answer);
    // While a wait is pending, the password is not checked at all, so even the right one gets 429.
    EXPECT_EQ(right.answer->status, 429);
}

TEST_F(SiteAccessTest, PasswordChangeNeedsTheCurrentOneAndEndsOtherSessions) {
    SetPassword("old");
    std::string mine = LogIn("old");
    std::string other = LogIn("old");
    ASSERT_EQ(mine.size(), 32u);
    ASSERT_EQ(other.size(), 32u);
    const std::string session = "Host: h:81\r\nCookie: ZymSession=" + mine + "\r\n";
    // The access keeper answers the password form itself with 200, and the answer still carries
    // the session whose token the change must send.
    AccessOutcome form = Check(Request("GET /password.htm HTTP/1.1\r\n" + session));
    ASSERT_TRUE(form.answer && form.session);
    EXPECT_EQ(form.answer->status, 200);
    EXPECT_NE(form.answer->body.find("name=\"NEWPWAGAIN\""), std::string::npos);
    const std::string token = "CSRFTOKEN=" + form.session->token;
    const std::string post = "POST /PASSWORD HTTP/1.1\r\n" + session + "Origin: http://h:81\r\n";

    struct Case {
        const char* name;
        std::string fields;
        bool changed;
    };
    // The cases run in order against one file. The first three must leave "old" in place, and only
    // the last replaces it, with percent-encoded bytes and '+' for a space.
    const Case cases[] = {
        {"wrong current password", "&OLDPW=wrong&NEWPW=new&NEWPWAGAIN=new", false},
        {"new ones differ", "&OLDPW=old&NEWPW=new&NEWPWAGAIN=neu", false},
        {"new one empty", "&OLDPW=old&NEWPW=&NEWPWAGAIN=", false},
        {"right", "&OLDPW=old&NEWPW=n%C3%A9w+pw&NEWPWAGAIN=n%C3%A9w+pw", true},
    };
    for (const Case& c : cases) {
        AccessOutcome outcome = Check(Request(post, token + c.fields));
        ASSERT_TRUE(outcome.answer) << c.name;
        // "Has Been Changed" in the answer marks success. The record is reread after every case to
        // confirm the file matches what the answer says.
        EXPECT_EQ(outcome.answer->body.find("Has Been Changed") != std::string::npos, c.changed) << c.name;
        std::string record = ReadPasswordRecord(PasswordPath());
        EXPECT_EQ(PasswordMatches("old", record), !c.changed) << c.name;
        EXPECT_EQ(PasswordMatches("n\xC3\xA9w pw", record), c.changed) << c.name;
    }
    // The session that made the change stays valid, while the other login's session is ended and
    // gets 401.
    EXPECT_TRUE(Check(Request("GET /MailCfg.htm HTTP/1.1\r\n" + session)).session);
    AccessOutcome ended =
        Check(Request("GET /MailCfg.htm HTTP/1.1\r\nHost: h:81\r\nCookie: ZymSession=" + other + "\r\n"));
    ASSERT_TRUE(ended.answer);
    EXPECT_EQ(ended.answer->status, 401);
}

// Without a session (login off) pages go out as they are: no links, no tokens; the warnings
// of a site open to other hosts come from the server (its exposure warnings).
TEST_F(SiteAccessTest, PagesWithoutASessionAreNotDecorated) {
    const std::string title = "<html><body>T<form action=\"GENCFG\"></form></body></html>";
    // A default AccessOutcome carries no session, so decorating returns the page byte for byte.
    AccessOutcome open;
    EXPECT_EQ(DecorateSitePage(title, "/title.htm", open), title);
    EXPECT_EQ(DecorateSitePage(title, "/GenCfg.htm", open), title);
    // Address 0 listens on every interface, so it counts as beyond loopback.
    EXPECT_TRUE(ListensBeyondLoopback(0));
    EXPECT_TRUE(ListensBeyondLoopback(0x0A01A8C0));   // 192.168.1.10
    EXPECT_FALSE(ListensBeyondLoopback(0x0100007F));  // 127.0.0.1
    EXPECT_FALSE(ListensBeyondLoopback(0x0500007F));  // 127.0.0.5
}

TEST(SiteRequestParts, HeadersFormFieldsAndCookies) {
    HttpRequest request = Request(
        "POST /X?Origin:http://q HTTP/1.1\r\nhost:  h:81 \r\nX-Origin: http://a\r\nCookie: a=1; "
        "ZymSession=abc;b=2\r\n",
        "Origin%3A=1&NAME=a%2fb+c%zz&EMPTY=&LAST=%41");
    // Header names match whole and regardless of case, and values lose surrounding spaces.
    // "Origin:" inside the path, as part of X-Origin or in the body is not an Origin header.
    std::string value;
    EXPECT_TRUE(request.GetHeader("Host", value));
    EXPECT_EQ(value, "h:81");
    EXPECT_FALSE(request.GetHeader("Origin", value));  // not in the path, another header or the body
    EXPECT_TRUE(request.GetHeader("x-origin", value));
    EXPECT_EQ(value, "http://a");
    EXPECT_TRUE(FormBodyField(request, "NAME", value));
    // %2f decodes to '/' and '+' to a space, while the malformed %zz is kept as it is.
    EXPECT_EQ(value, "a/b c%zz");
    EXPECT_TRUE(FormBodyField(request, "EMPTY", value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(FormBodyField(request, "LAST", value));
    EXPECT_EQ(value, "A");
    // Field names match whole, so "AME" does not find NAME.
    EXPECT_FALSE(FormBodyField(request, "AME", value));
    EXPECT_TRUE(RequestCookie(request, "ZymSession", value));
    EXPECT_EQ(value, "abc");
    // Cookies split on ';' with or without a following space. A name must match whole, so
    // "Session" does not find ZymSession.
    EXPECT_TRUE(RequestCookie(request, "b", value));
    EXPECT_EQ(value, "2");
    EXPECT_FALSE(RequestCookie(request, "Session", value));
}

}  // namespace
