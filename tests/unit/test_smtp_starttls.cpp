// STARTTLS in the mail client and the choice of connection security from the settings.
#include "CSMTP.h"
#include "MailSecurity.h"
#include "MemoryStream.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A server on the far end of a memory stream: sends the greeting, then answers each line the
// client sends with the next reply of its list, and records the lines. It stops when its
// replies run out or the client goes.
class ScriptedPeer {
public:
    explicit ScriptedPeer(std::vector<std::string> replies) : m_replies(std::move(replies)) {
        auto [clientEnd, serverEnd] = platform::MakeMemoryStreamPair();
        m_clientEnd = std::move(clientEnd);
        m_serverEnd = std::move(serverEnd);
        (void)m_serverEnd->SetIoTimeouts(5000);
        m_thread = std::thread([this] { Play(); });
    }
    ~ScriptedPeer() {
        m_clientEnd.reset();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::unique_ptr<platform::ByteStream> ClientEnd() { return std::move(m_clientEnd); }
    // The lines the client sent; waits for the session to end first.
    const std::vector<std::string>& Received() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_received;
    }

private:
    void Play() {
        std::string pending;
        if (!Write("220 peer.test ESMTP\r\n")) {
            return;
        }
        for (const std::string& reply : m_replies) {
            size_t end;
            while ((end = pending.find("\r\n")) == std::string::npos) {
                char buffer[512];
                long n = m_serverEnd->Read(buffer, sizeof buffer);
                if (n <= 0) {
                    return;
                }
                pending.append(buffer, size_t(n));
            }
            m_received.push_back(pending.substr(0, end));
            pending.erase(0, end + 2);
            if (!Write(reply)) {
                return;
            }
        }
        m_serverEnd->Close();
    }
    bool Write(const std::string& text) {
        return m_serverEnd->WriteAll(text.data(), text.size()) == long(text.size());
    }

    std::vector<std::string> m_replies;
    std::vector<std::string> m_received;
    std::unique_ptr<platform::ByteStream> m_clientEnd;
    std::unique_ptr<platform::ByteStream> m_serverEnd;
    std::thread m_thread;
};

const char* const kEhloWithStartTls = "250-peer.test\r\n250-STARTTLS\r\n250 AUTH LOGIN PLAIN\r\n";
const char* const kEhloWithout = "250-peer.test\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n";

// RFC 3207 on a connection that cannot carry TLS (memory): what the client says before the
// handshake, and where it stops. In no case does it log in or send anything but EHLO,
// STARTTLS and QUIT in plain text.
TEST(SmtpStartTls, PlainTextPartOfTheDialogue) {
    const struct {
        const char* what;
        std::vector<std::string> replies;
        std::vector<std::string> sent;
        const char* stage;
        const char* reasonStart;
    } cases[] = {
        {"not offered: QUIT at once",
         {kEhloWithout, "221 bye\r\n"},
         {"ehlo mail.test", "QUIT"},
         "STARTTLS",
         "the server does not offer it"},
        {"named inside another word only",
         {"250-peer.test\r\n250-X-STARTTLS\r\n250 STARTTLSX\r\n", "221 bye\r\n"},
         {"ehlo mail.test", "QUIT"},
         "STARTTLS",
         "the server does not offer it"},
        {"refused by the server",
         {kEhloWithStartTls, "454 4.7.0 TLS not available due to local problem\r\n"},
         {"ehlo mail.test", "STARTTLS"},
         "STARTTLS",
         "454 4.7.0 TLS not available due to local problem"},
        // Offered in lower case as the last line; the handshake is tried right after the 220
        // and fails on memory, which has no socket for TLS.
        {"accepted: the handshake follows",
         {"250-peer.test\r\n250 starttls\r\n", "220 2.0.0 Ready to start TLS\r\n"},
         {"ehlo mail.test", "STARTTLS"},
         "TLS handshake",
         "mail.test: TLS protocol failure: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(c.replies);
        CSMTP client;
        client.SetReplyTimeoutMs(5000);
        std::vector<std::string> transcript;
        client.SetTranscript(&transcript);
        EXPECT_FALSE(client.ConnectOver(peer.ClientEnd(), "mail.test", CSMTP::Security::kStartTls));
        EXPECT_FALSE(client.IsConnected());
        EXPECT_EQ(client.LastFailure().stage, c.stage);
        EXPECT_EQ(client.LastFailure().reason.rfind(c.reasonStart, 0), 0u) << client.LastFailure().reason;
        EXPECT_EQ(peer.Received(), c.sent);
        for (const std::string& line : transcript) {
            EXPECT_EQ(line.find("C: AUTH"), std::string::npos) << line;
        }
    }
}

// Without STARTTLS asked for, its offer changes nothing: no STARTTLS is said.
TEST(SmtpStartTls, NotSaidUnlessAskedFor) {
    ScriptedPeer peer({kEhloWithStartTls, "221 bye\r\n"});
    CSMTP client;
    client.SetReplyTimeoutMs(5000);
    ASSERT_TRUE(client.ConnectOver(peer.ClientEnd(), "mail.test"));
    EXPECT_EQ(client.AnnouncedMethods(), unsigned(CSMTP::kAuthLogin | CSMTP::kAuthPlain));
    EXPECT_TRUE(client.DisconnectRemoteServer());
    EXPECT_EQ(peer.Received(), (std::vector<std::string>{"ehlo mail.test", "QUIT"}));
}

std::optional<std::string> Absent() {
    return std::nullopt;
}

TEST(MailSecuritySettings, ModeAndCertificateCheckFromTheKeys) {
    using S = CSMTP::Security;
    const struct {
        const char* what;
        std::optional<std::string> security;
        bool smtps;
        std::optional<std::string> verify;
        S mode;
        bool check;
    } cases[] = {
        {"nothing set", Absent(), false, Absent(), S::kNone, false},
        {"old SMTPS: TLS, any certificate", Absent(), true, Absent(), S::kImplicitTls, false},
        {"old SMTPS with the check asked for", Absent(), true, std::string("YES"), S::kImplicitTls, true},
        {"empty mode: SMTPS decides", std::string(""), true, Absent(), S::kImplicitTls, false},
        {"STARTTLS checks by default", std::string("STARTTLS"), false, Absent(), S::kStartTls, true},
        {"any case", std::string("starttls"), false, std::string(""), S::kStartTls, true},
        {"mode wins over SMTPS", std::string("NONE"), true, Absent(), S::kNone, true},
        {"TLS with the check off", std::string("TLS"), false, std::string("no"), S::kImplicitTls, false},
        // Only NO turns the check off: a mistyped value keeps it.
        {"unknown check value keeps it", std::string("TLS"), false, std::string("NOPE"), S::kImplicitTls,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string problem;
        std::optional<MailSecurity> decided = DecideMailSecurity({c.security, c.smtps, c.verify}, problem);
        ASSERT_TRUE(decided.has_value()) << problem;
        EXPECT_EQ(decided->mode, c.mode);
        EXPECT_EQ(decided->verifyCertificate, c.check);
    }
}

TEST(MailSecuritySettings, UnknownModeSendsNothing) {
    for (const char* mode : {"STARTLS", "SSL", "YES", " TLS"}) {
        SCOPED_TRACE(mode);
        std::string problem;
        EXPECT_FALSE(DecideMailSecurity({std::string(mode), true, Absent()}, problem).has_value());
        EXPECT_EQ(problem, std::string("SMTPSecurity \"") + mode + "\" is none of NONE, TLS and STARTTLS");
    }
}

}  // namespace
