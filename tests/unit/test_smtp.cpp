/*
 * Unit tests for an SMTP client, its Base64 codec, its NTLM and HMAC-MD5 helpers and a mail
 * delivery record. A scripted peer, ScriptPlayer, plays a list of steps against one client over a
 * ByteStream and records what the client sends. FakeSmtpServer runs the peer on a thread behind a
 * loopback socket, optionally with a TLS context. MemorySmtpServer runs it on the far end of an
 * in-memory stream pair. Each test connects a client, drives a login or a mail, and then compares
 * the peer's recorded lines. Reading those lines joins the peer's thread, so it must come after
 * the client has disconnected or has been destroyed.
 */
#include "CBase64.h"
#include "CSMTP.h"
#include "CStrUtil.h"
#include "MailCrypto.h"
#include "MailDelivery.h"
#include "MemoryStream.h"
#include "TlsNative.h"
#include "TlsServer.h"
#include "TlsStream.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Copies each char of the string as one byte. Embedded NUL bytes are kept when the string was
// built with an explicit length.
std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Reads two hex digits per byte, so "0123" gives {0x01, 0x23}. The loop needs both digits of a
// pair, so an odd trailing digit is dropped: "0a1" gives {0x0a}.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(uint8_t(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

// Turns fixed-size arrays such as Digest16 or DesBlock into a vector, so that EXPECT_EQ can
// compare them with the output of FromHex.
template <size_t N>
std::vector<uint8_t> Vec(const std::array<uint8_t, N>& a) {
    return std::vector<uint8_t>(a.begin(), a.end());
}

// ---------------------------------------------------------------------------------------------------
// A scripted SMTP peer: plays its steps against one client, recording every line (or DATA block) the
// client sends. After the script it keeps recording lines, answers QUIT with 221 and ends when the
// client goes away. It plays over loopback (FakeSmtpServer) or over memory (MemorySmtpServer).

struct Step {
    // kReply writes its text and kLine reads up to CRLF. kData reads up to CRLF "." CRLF, kPause
    // sleeps for ms, and kClose ends the script and also skips the recording loop that follows it.
    enum Kind { kReply, kLine, kData, kPause, kClose };
    Kind kind;
    std::string text;
    // Read only for kPause; the other factories leave it at 0 through aggregate initialisation.
    int ms = 0;
};

// A reply's text must carry its own CRLF line ends; the peer writes it exactly as given.
Step Reply(std::string text) {
    return {Step::kReply, std::move(text)};
}
Step Line() {
    return {Step::kLine, {}};
}
Step Data() {
    return {Step::kData, {}};
}
Step Pause(int ms) {
    return {Step::kPause, {}, ms};
}
Step Close() {
    return {Step::kClose, {}};
}

class ScriptPlayer {
public:
    // The script is fixed at construction, and Play runs it once against a single stream.
    explicit ScriptPlayer(std::vector<Step> script) : m_script(std::move(script)) {}

    // open turns false on a short write, on a read that hits end of stream or a timeout, or on a
    // kClose step. Any of these stops the script and also skips the tail loop. After a complete
    // script, the tail loop records every further client line until the client closes or the
    // receive timeout ends a read.
    void Play(platform::ByteStream& stream) {
        bool open = true;
        for (const Step& step : m_script) {
            // Declared fresh for each step, so each recorded entry holds only that step's bytes,
            // terminator included.
            std::string text;
            if (step.kind == Step::kReply) {
                open = Write(stream, step.text);
            } else if (step.kind == Step::kLine || step.kind == Step::kData) {
                // A DATA block is recorded with its terminating dot line, which is why the tests'
                // expected mail texts end in "\r\n.\r\n".
                open = ReadUntil(stream, step.kind == Step::kLine ? "\r\n" : "\r\n.\r\n", text);
                if (open) {
                    // A read that fails records nothing, so Received counts only complete lines.
                    m_received.push_back(text);
                }
            } else if (step.kind == Step::kPause) {
                // A silence on the wire is what some cases test (a reply that pauses
                // half-way); no step waits on the client with it.
                std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
            } else {
                // kClose: open is false from here, so the tail loop is skipped, and the caller
                // closes the stream.
                open = false;
            }
            if (!open) {
                break;
            }
        }
        std::string line;
        while (open && ReadUntil(stream, "\r\n", line)) {
            m_received.push_back(line);
            // rfind at position 0 is a prefix test, so "QUIT\r\n" matches. The write result is not
            // checked, because the next read ends the loop anyway.
            if (line.rfind("QUIT", 0) == 0) {
                Write(stream, "221 bye\r\n");
            }
        }
    }

    const std::vector<std::string>& Received() const { return m_received; }

private:
    // True only when WriteAll reports that every byte went out.
    static bool Write(platform::ByteStream& stream, const std::string& text) {
        return stream.WriteAll(text.data(), text.size()) == long(text.size());
    }

    // m_pending keeps the bytes that arrived past a terminator, so one Read carrying several
    // client lines serves several calls. For example, with pending "MAIL x\r\nRCPT y\r\n" and
    // terminator CRLF, out gets "MAIL x\r\n" and pending keeps the RCPT line. On end of stream or
    // timeout it returns false and leaves any partial line unrecorded.
    bool ReadUntil(platform::ByteStream& stream, const std::string& terminator, std::string& out) {
        for (;;) {
            size_t at = m_pending.find(terminator);
            if (at != std::string::npos) {
                out = m_pending.substr(0, at + terminator.size());
                m_pending.erase(0, at + terminator.size());
                return true;
            }
            char buffer[4096];
            long n = stream.Read(buffer, sizeof buffer);
            if (n <= 0) {
                return false;
            }
            m_pending.append(buffer, size_t(n));
        }
    }

    std::vector<Step> m_script;
    // Shared by every step and by the tail loop; bytes read ahead during one step belong to the
    // next.
    std::string m_pending;
    std::vector<std::string> m_received;
};

// A stuck client must not hang the test.
constexpr int kPeerReadLimitMs = 5000;

// The script on loopback, optionally behind TLS.
class FakeSmtpServer {
public:
    // Binding port 0 lets the system pick a free loopback port, and getsockname reads that port
    // back. The thread starts only after listen succeeds, so a client that connects at once is
    // already queued. On failure the test is marked failed, no thread runs and Port stays 0.
    explicit FakeSmtpServer(std::vector<Step> script, std::shared_ptr<CTlsContext> tls = nullptr)
        : m_player(std::move(script)), m_tls(std::move(tls)) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 4) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
            return;
        }
        m_port = ntohs(address.sin_port);
        // Run accepts exactly one connection, so each server object serves one client.
        m_thread = std::thread([this] { Run(); });
    }

    // Shutting down the listener wakes an accept that no client reached. Shutting down the live
    // connection wakes a Read blocked in Play. Both must happen before join, or join could wait
    // for the peer's receive timeout. The listener is closed only after the thread that uses it
    // has ended.
    ~FakeSmtpServer() {
        shutdown(m_listener, SHUT_RDWR);
        int conn = m_conn.load();
        if (conn >= 0) {
            shutdown(conn, SHUT_RDWR);
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        close(m_listener);
    }

    uint16_t Port() const { return m_port; }

    // What the client sent; waits for the session to end first.
    const std::vector<std::string>& Received() {
        // Blocks until the session ends: the client has sent QUIT and closed, or the peer's
        // receive timeout has ended a read. After the join, only this thread touches the recorded
        // lines.
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_player.Received();
    }

private:
    // The receive timeout bounds each Read in Play to kPeerReadLimitMs, so a client that stops
    // talking ends the session instead of hanging the join.
    void Run() {
        int conn = accept(m_listener, nullptr, nullptr);
        if (conn < 0) {
            return;
        }
        (void)platform::SetReceiveTimeout(conn, kPeerReadLimitMs);
        // Published before Play so that the destructor, on the test's thread, can shut the socket
        // down. It is reset to -1 before the stream is closed, so the destructor does not shut
        // down a descriptor that has already been closed.
        m_conn = conn;
        std::unique_ptr<platform::ByteStream> stream = platform::AcceptedStream(conn, m_tls);
        m_player.Play(*stream);
        m_conn = -1;
        stream->Close();
    }

    ScriptPlayer m_player;
    std::shared_ptr<CTlsContext> m_tls;
    int m_listener = -1;
    // Atomic because Run writes it and the destructor reads it from another thread.
    std::atomic<int> m_conn{-1};
    uint16_t m_port = 0;
    std::thread m_thread;
};

// The script on the far end of a memory stream; no socket anywhere.
class MemorySmtpServer {
public:
    // The timeouts are set on the server end only, so a silent client ends the peer's reads.
    // Closing the server end after Play lets the client see end of stream.
    explicit MemorySmtpServer(std::vector<Step> script) : m_player(std::move(script)) {
        auto [clientEnd, serverEnd] = platform::MakeMemoryStreamPair();
        m_clientEnd = std::move(clientEnd);
        m_serverEnd = std::move(serverEnd);
        (void)m_serverEnd->SetIoTimeouts(kPeerReadLimitMs);
        m_thread = std::thread([this] {
            m_player.Play(*m_serverEnd);
            m_serverEnd->Close();
        });
    }

    ~MemorySmtpServer() {
        // Resetting the client end before the join lets a blocked read in Play return.
        m_clientEnd.reset();  // a client end never handed out ends the session here
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // The client's end of the connection; once only.
    std::unique_ptr<platform::ByteStream> ClientEnd() { return std::move(m_clientEnd); }

    // What the client sent; waits for the session to end first.
    const std::vector<std::string>& Received() {
        // Same contract as FakeSmtpServer::Received: the client end must already be closed, handed
        // off and disconnected, or destroyed, or this waits for the peer's timeout.
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_player.Received();
    }

private:
    ScriptPlayer m_player;
    std::unique_ptr<platform::ByteStream> m_clientEnd;
    std::unique_ptr<platform::ByteStream> m_serverEnd;
    std::thread m_thread;
};

const char* const kGreeting = "220 fake.test ESMTP\r\n";
// A multi-line reply: "250-" marks continuation lines and "250 " the last one. Its AUTH line names
// LOGIN, PLAIN, CRAM-MD5 and NTLM.
const char* const kEhloAllMethods = "250-fake.test\r\n250-AUTH PLAIN LOGIN CRAM-MD5 NTLM\r\n250 8BITMIME\r\n";

// Greeting and EHLO, then one client line and one server reply per exchange.
std::vector<Step> Session(const std::vector<std::pair<std::string, std::string>>& exchange,
                          const std::string& ehloReply = kEhloAllMethods) {
    // The client-line texts in exchange do not shape the script, since the peer accepts any line.
    // Each pair adds one Line and one Reply step. The texts serve afterwards as the expected
    // contents of Received.
    std::vector<Step> steps = {Reply(kGreeting), Line(), Reply(ehloReply)};
    for (const auto& [line, reply] : exchange) {
        (void)line;
        steps.push_back(Line());
        steps.push_back(Reply(reply));
    }
    return steps;
}

// A 2000 ms reply limit by default. Cases that expect a timeout pass 300, so they end quickly.
std::unique_ptr<CSMTP> NewClient(int timeoutMs = 2000) {
    auto client = std::make_unique<CSMTP>();
    client->SetReplyTimeoutMs(timeoutMs);
    return client;
}

// ---------------------------------------------------------------------------------------------------

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
    // The plain-text cases cover each remainder of length mod 3: one byte left gives "==", two
    // give "=", none gives no padding. 0xFB 0xFF 0xBF is there to reach the two alphabet
    // characters that are not letters or digits.
    const struct {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {Bytes(""), ""},
        {Bytes("f"), "Zg=="},
        {Bytes("fo"), "Zm8="},
        {Bytes("foo"), "Zm9v"},
        {Bytes("foob"), "Zm9vYg=="},
        {Bytes("fooba"), "Zm9vYmE="},
        {Bytes("foobar"), "Zm9vYmFy"},
        {{0xFB, 0xFF, 0xBF}, "+/+/"},
        {{0x00, 0x00, 0x00, 0x00}, "AAAAAA=="},
        {Bytes(std::string("abc\0abc\0xyz", 11)), "YWJjAGFiYwB4eXo="},
    };
    // One codec serves every case, so any state that one Encode or Decode left behind would show
    // in a later case.
    CBase64 codec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(codec.Encode(c.bytes), c.text);
        EXPECT_EQ(codec.Decode(c.text), c.bytes);
    }
}

// Decode drops every character outside the alphabet, '=' included wherever it stands. A final
// group of 2 or 3 characters still yields 1 or 2 bytes, and a lone character yields nothing.
TEST(Base64, DecodeSkipsForeignCharactersAndShortensPartialGroups) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"Zm9v\r\nYmFy\r\n", "foobar"},  // line breaks
        {"Zm=9v", "foo"},                // '=' inside is skipped, not an end
        {" Z*m-9!v ", "foo"},
        {"Zm9vYg", "foob"},    // 2 characters -> 1 byte
        {"Zm9vYmE", "fooba"},  // 3 characters -> 2 bytes
        {"Zm9vY", "foo"},      // 1 character -> nothing
        {"====", ""},
    };
    CBase64 codec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(codec.Decode(c.text), Bytes(c.bytes));
    }
}

// ---------------------------------------------------------------------------------------------------

// Microsoft's NTLMv1 example (MS-NLMP 4.2.2): password "Password", server challenge 0123456789abcdef,
// without extended session security. Cross-checked with OpenSSL's MD4 and DES-ECB.
TEST(MailCrypto, NtlmV1MatchesPublishedExample) {
    mailcrypto::Digest16 hash;
    // The 16-byte NT hash is derived from the password alone, and the next step feeds it, with the
    // 8-byte server challenge, into the 24-byte NTLMv1 response.
    ASSERT_TRUE(mailcrypto::NtlmNtHash("Password", hash));
    EXPECT_EQ(Vec(hash), FromHex("a4f49c406510bdcab6824ee7c30fd852"));

    mailcrypto::DesBlock challenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    mailcrypto::NtlmResponse response;
    ASSERT_TRUE(mailcrypto::NtlmV1Response(hash, challenge, response));
    EXPECT_EQ(Vec(response), FromHex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94"));
}

TEST(MailCrypto, HmacMd5MatchesRfc2104Example) {
    // The key is shorter than an MD5 block. HexText is expected to give lower-case digits.
    const std::string key = "Jefe";
    const std::string data = "what do ya want for nothing?";
    mailcrypto::Digest16 digest;
    ASSERT_TRUE(mailcrypto::HmacMd5(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), data.size(), digest));
    EXPECT_EQ(CStrUtil::HexText(digest.data(), digest.size()), "750c783e6ab0b503eaa86e310a5db738");
}

TEST(MailCrypto, NtlmNegotiateMessageBytes) {
    // The negotiate message has fixed contents, 32 bytes, with no account or host data in it.
    EXPECT_EQ(mailcrypto::NtlmNegotiateMessage(), FromHex("4e544c4d5353500001000000030200000000000000000000"
                                                          "0000000000000000"));
}

// Reads size bytes from position at as a little-endian number. The loop starts at the highest
// byte, so the first byte ends up lowest: bytes 0x46 0x00 read with size 2 give 70. m.at throws on
// a short message, so the test fails instead of reading past the end.
uint32_t Le(const std::vector<uint8_t>& m, size_t at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) {
        v = (v << 8) | m.at(at + i);
    }
    return v;
}

TEST(MailCrypto, NtlmAuthenticateMessageLayout) {
    mailcrypto::NtlmResponse response;
    // Filling the response with 0xA0 + i makes any misplaced or reordered byte show up in the
    // final comparison.
    for (size_t i = 0; i < response.size(); ++i) {
        response[i] = uint8_t(0xA0 + i);
    }
    std::vector<uint8_t> m = mailcrypto::NtlmAuthenticateMessage("bob", response);
    // 64 header bytes, then "bob" as 6 bytes of UTF-16LE starting at 64, then the 24-byte response
    // starting at 70, for 94 in all.
    ASSERT_EQ(m.size(), 64u + 6 + 24);
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 8), Bytes(std::string("NTLMSSP\0", 8)));

    // Security buffers: length, maximum length, offset. The user name sits at 64, the response after it.
    const struct {
        // Each security buffer holds a 2-byte length, the same value again as maximum length, and
        // a 4-byte offset. Empty buffers still point where their data would sit: 64 for the domain
        // before the user, 70 after the user, and 94 at the end.
        const char* field;
        size_t at;
        uint32_t length;
        uint32_t offset;
    } buffers[] = {
        {"LM response", 12, 0, 70}, {"NT response", 20, 24, 70}, {"domain", 28, 0, 64},
        {"user", 36, 6, 64},        {"workstation", 44, 0, 70},  {"session key", 52, 0, 94},
    };
    // The 4 bytes after the 8-byte signature carry the message type, 3 here.
    EXPECT_EQ(Le(m, 8, 4), 3u);
    for (const auto& b : buffers) {
        SCOPED_TRACE(b.field);
        EXPECT_EQ(Le(m, b.at, 2), b.length);
        EXPECT_EQ(Le(m, b.at + 2, 2), b.length);
        EXPECT_EQ(Le(m, b.at + 4, 4), b.offset);
    }
    EXPECT_EQ(Le(m, 60, 4), 0x201u);
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 64, m.begin() + 70), Bytes(std::string("b\0o\0b\0", 6)));
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 70, m.end()), Vec(response));
}

TEST(MailCrypto, NtlmChallengeSitsAtOffset24) {
    // 32 bytes, with the 8-byte challenge in bytes 24 to 31.
    std::vector<uint8_t> type2 = FromHex("4e544c4d53535000020000000000000020000000020200000123456789abcdef");
    mailcrypto::DesBlock challenge{};
    ASSERT_TRUE(mailcrypto::NtlmServerChallenge(type2, challenge));
    EXPECT_EQ(Vec(challenge), FromHex("0123456789abcdef"));

    // At 31 bytes the challenge no longer fits, so the parser must reject the message instead of
    // reading past its end.
    std::vector<uint8_t> shortened(type2.begin(), type2.end() - 1);
    EXPECT_FALSE(mailcrypto::NtlmServerChallenge(shortened, challenge));
}

// ---------------------------------------------------------------------------------------------------

TEST(Smtp, EhloReplyGivesTheAnnouncedMethods) {
    // The announced methods form a bit mask built from the AUTH keywords on any line of the EHLO
    // reply. A reply with no AUTH line gives 0, and extra keywords such as SIZE are ignored.
    const struct {
        const char* ehloReply;
        unsigned methods;
    } cases[] = {
        {"250-fake.test\r\n250-AUTH LOGIN PLAIN\r\n250 8BITMIME\r\n", CSMTP::kAuthLogin | CSMTP::kAuthPlain},
        {"250-fake.test\r\n250-SIZE 10240000\r\n250 8BITMIME\r\n", 0},
        {kEhloAllMethods, CSMTP::kAuthLogin | CSMTP::kAuthPlain | CSMTP::kAuthCramMd5 | CSMTP::kAuthNtlm},
        {"502 LOGIN is all you get\r\n", CSMTP::kAuthLogin},  // taken whatever the code says
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ehloReply);
        // A fresh server and client for each case. Session({}) scripts only the greeting and the
        // EHLO reply, and the peer's tail loop answers QUIT with 221.
        FakeSmtpServer server(Session({}, c.ehloReply));
        auto client = NewClient();
        ASSERT_TRUE(client->ConnectRemoteServer("127.0.0.1", server.Port(), false));
        EXPECT_TRUE(client->IsConnected());
        EXPECT_EQ(client->AnnouncedMethods(), c.methods);
        EXPECT_TRUE(client->DisconnectRemoteServer());
        EXPECT_FALSE(client->IsConnected());
        EXPECT_EQ(server.Received(), (std::vector<std::string>{"ehlo 127.0.0.1\r\n", "QUIT\r\n"}));
    }
}

struct LoginCase {
    const char* name;
    int method;
    const char* account;
    const char* password;
    // The exchange runs in order. A case that should stop early lists only the steps the client
    // must take; anything more it sent would appear in Received and fail the comparison.
    std::vector<std::pair<std::string, std::string>> exchange;  // line expected from the client, reply
    // Authenticate's return value: 1 for success, 0 for failure.
    int result;
};

// Shared by the loopback and memory LoginExchanges tests and by the timing test, which picks out
// "ntlm" by name. A 503 reply to AUTH counts as success and a 504 as failure. The last two cases
// have no exchange: Authenticate must refuse before it writes anything, so the server sees only
// EHLO and QUIT.
std::vector<LoginCase> LoginCases() {
    const std::string ntlmType1 = "auth ntlm TlRMTVNTUAABAAAAAwIAAAAAAAAAAAAAAAAAAAAAAAA=\r\n";
    const std::string ntlmType2 = "334 TlRMTVNTUAACAAAAAAAAACAAAAACAgAAASNFZ4mrze8=\r\n";
    // User "User", password "Password", the published challenge and NTLMv1 response.
    const std::string ntlmType3 =
        "TlRMTVNTUAADAAAAAAAAAEgAAAAYABgASAAAAAAAAABAAAAACAAIAEAAAAAAAAAASAAAAAAAAABgAAAAAQIAAFUAcwBlAHIAZ8Qw"
        "Ef"
        "MCmKKtNezmTxYzHES9vtknhB+U\r\n";
    return {
        {"login",
         CSMTP::kAuthLogin,
         "bob",
         "secret",
         {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"},
          {"Ym9i\r\n", "334 UGFzc3dvcmQ6\r\n"},
          {"c2VjcmV0\r\n", "235 2.7.0 Authentication successful\r\n"}},
         1},
        {"login, password refused",
         CSMTP::kAuthLogin,
         "bob",
         "secret",
         {{"AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"},
          {"Ym9i\r\n", "334 UGFzc3dvcmQ6\r\n"},
          {"c2VjcmV0\r\n", "535 5.7.8 Error: authentication failed\r\n"}},
         0},
        // "User:" instead of "Username:": the account must not go out.
        {"login, unexpected prompt",
         CSMTP::kAuthLogin,
         "bob",
         "secret",
         {{"AUTH LOGIN\r\n", "334 VXNlcjo=\r\n"}},
         0},
        {"login not wanted",
         CSMTP::kAuthLogin,
         "bob",
         "secret",
         {{"AUTH LOGIN\r\n", "503 5.5.1 Error\r\n"}},
         1},
        {"login not offered",
         CSMTP::kAuthLogin,
         "bob",
         "secret",
         {{"AUTH LOGIN\r\n", "504 5.5.4 No\r\n"}},
         0},
        {"plain",
         CSMTP::kAuthPlain,
         "abc",
         "xyz",
         {{"AUTH PLAIN\r\n", "334 \r\n"}, {"YWJjAGFiYwB4eXo=\r\n", "235 2.7.0 ok\r\n"}},
         1},
        {"plain not wanted", CSMTP::kAuthPlain, "abc", "xyz", {{"AUTH PLAIN\r\n", "503 5.5.1 Error\r\n"}}, 1},
        {"plain not offered", CSMTP::kAuthPlain, "abc", "xyz", {{"AUTH PLAIN\r\n", "504 5.5.4 No\r\n"}}, 0},
        // RFC 2195's example.
        {"cram-md5",
         CSMTP::kAuthCramMd5,
         "tim",
         "tanstaaftanstaaf",
         {{"AUTH CRAM-MD5\r\n", "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"},
          {"dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n", "235 2.7.0 ok\r\n"}},
         1},
        {"cram-md5 not wanted",
         CSMTP::kAuthCramMd5,
         "tim",
         "x",
         {{"AUTH CRAM-MD5\r\n", "503 5.5.1 Error\r\n"}},
         1},
        {"ntlm",
         CSMTP::kAuthNtlm,
         "User",
         "Password",
         {{ntlmType1, ntlmType2}, {ntlmType3, "235 2.7.0 ok\r\n"}},
         1},
        {"ntlm, wrong password",
         CSMTP::kAuthNtlm,
         "User",
         "Password",
         {{ntlmType1, ntlmType2}, {ntlmType3, "535 5.7.8 Error\r\n"}},
         0},
        {"ntlm, short challenge",
         CSMTP::kAuthNtlm,
         "User",
         "Password",
         {{ntlmType1, "334 TlRMTVNTUAACAAAA\r\n"}},
         0},
        {"ntlm not offered", CSMTP::kAuthNtlm, "User", "Password", {{ntlmType1, "504 5.5.4 No\r\n"}}, 0},
        {"unknown method", 8, "bob", "secret", {}, 0},
        {"two methods at once", CSMTP::kAuthLogin | CSMTP::kAuthPlain, "bob", "secret", {}, 0},
    };
}

// The expected lines run EHLO, then the client side of each exchange step, then QUIT. This also
// checks that the client sends nothing further after a refusal or an unexpected prompt.
TEST(Smtp, LoginExchanges) {
    for (const LoginCase& c : LoginCases()) {
        SCOPED_TRACE(c.name);
        FakeSmtpServer server(Session(c.exchange));
        auto client = NewClient();
        ASSERT_TRUE(client->ConnectRemoteServer("127.0.0.1", server.Port(), false));
        EXPECT_EQ(client->Authenticate(c.method, c.account, c.password), c.result);
        // The result is not checked: in some cases the session is already in a failed state here.
        client->DisconnectRemoteServer();

        std::vector<std::string> expected = {"ehlo 127.0.0.1\r\n"};
        for (const auto& step : c.exchange) {
            expected.push_back(step.first);
        }
        expected.push_back("QUIT\r\n");
        EXPECT_EQ(server.Received(), expected);
    }
}

// ---------------------------------------------------------------------------------------------------

TEST(Smtp, SendsOneMailToEveryRecipient) {
    // Greeting and EHLO, then MAIL and two RCPT lines, each answered with 250, then DATA answered
    // with 354, the mail block, and 250 for the final dot.
    std::vector<Step> steps = {Reply(kGreeting), Line(), Reply(kEhloAllMethods)};
    for (int i = 0; i < 3; ++i) {  // MAIL and two RCPT
        steps.push_back(Line());
        steps.push_back(Reply("250 2.1.0 Ok\r\n"));
    }
    // Steps are copied out of the initializer list one at a time; Step is a plain value type.
    for (Step s :
         {Line(), Reply("354 End data with <CR><LF>.<CR><LF>\r\n"), Data(), Reply("250 2.0.0 Ok\r\n")}) {
        steps.push_back(s);
    }
    FakeSmtpServer server(steps);
    auto client = NewClient();
    ASSERT_TRUE(client->ConnectRemoteServer("127.0.0.1", server.Port(), false));
    client->SetSenderName("Zym Alerts");
    client->SetSenderEmail("alerts@zym.test");
    client->SetSubject("Array degraded");
    EXPECT_TRUE(client->AddRecipient("ops@site.test", "Ops"));
    EXPECT_TRUE(client->AddRecipient("pager@site.test", nullptr));
    // An empty address is refused, so only two RCPT lines go out.
    EXPECT_FALSE(client->AddRecipient("", "Nobody"));
    // A lone "." line would end the mail early unless stuffed; bare LFs must go out as CRLF.
    client->SetMessageBody("Disk 2 failed.\n.\n.x\nend");
    EXPECT_TRUE(client->Send());
    EXPECT_TRUE(client->DisconnectRemoteServer());

    const std::vector<std::string>& got = server.Received();
    // Seven entries: EHLO, MAIL, two RCPT, DATA, the mail block and QUIT.
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[1], "MAIL FROM:<alerts@zym.test>\r\n");
    EXPECT_EQ(got[2], "RCPT TO: <ops@site.test>\r\n");
    EXPECT_EQ(got[3], "RCPT TO: <pager@site.test>\r\n");
    EXPECT_EQ(got[4], "DATA\r\n");
    EXPECT_EQ(got[6], "QUIT\r\n");

    // The header order is From, To, Cc, Subject, Date, MIME-Version, Content-type, then a blank
    // line and the body. A recipient with a null name appears as a bare <address>, and Date has
    // two spaces after the colon. In the body each line that starts with a dot gains another dot,
    // and the body ends with CRLF before the terminating dot line.
    const std::regex mail(
        "From: Zym Alerts<alerts@zym\\.test>\r\n"
        "To: Ops<ops@site\\.test>,<pager@site\\.test>\r\n"
        "Cc: \r\n"
        "Subject: Array degraded\r\n"
        "Date:  (Sun|Mon|Tue|Wed|Thu|Fri|Sat), [1-9][0-9]? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [-+][0-9]{2}00\r\n"
        "MIME-Version: 1\\.0\r\n"
        "Content-type: text/plain; charset=US-ASCII\r\n"
        "\r\n"
        "Disk 2 failed\\.\r\n\\.\\.\r\n\\.\\.x\r\nend\r\n\\.\r\n");
    EXPECT_TRUE(std::regex_match(got[5], mail)) << got[5];
}

TEST(Smtp, HeaderLeavesOutUnsetSenderNameAndSubject) {
    // Only the line counts matter to the peer; the first elements here are labels, not checked
    // texts.
    std::vector<Step> steps =
        Session({{"MAIL", "250 ok\r\n"}, {"RCPT", "250 ok\r\n"}, {"DATA", "354 go\r\n"}});
    steps.push_back(Data());
    steps.push_back(Reply("250 ok\r\n"));
    FakeSmtpServer server(steps);
    auto client = NewClient();
    ASSERT_TRUE(client->ConnectRemoteServer("127.0.0.1", server.Port(), false));
    client->SetSenderEmail("alerts@zym.test");
    client->AddRecipient("ops@site.test", "");
    EXPECT_TRUE(client->Send());
    client->DisconnectRemoteServer();

    const std::vector<std::string>& got = server.Received();
    // Six entries: EHLO, MAIL, RCPT, DATA, the mail block and QUIT.
    ASSERT_EQ(got.size(), 6u);
    // With no sender name and no subject, the header starts at To and goes straight from Cc to
    // Date; an empty recipient name gives a bare <address>.
    EXPECT_EQ(got[4].rfind("To: <ops@site.test>\r\nCc: \r\nDate:  ", 0), 0u) << got[4];
    // The header's last line, the blank line, and the CRLF that comes before the dot even when the
    // body is empty.
    EXPECT_NE(got[4].find("\r\n\r\n\r\n.\r\n"), std::string::npos) << got[4];  // empty body
}

struct MailCase {
    const char* what;
    // The peer plays only the replies listed. A case that stops early leaves the rest to the
    // peer's tail loop, which records lines and answers only QUIT.
    std::vector<const char*> replies;  // MAIL, RCPT x2, DATA, then the final dot's
    bool sent;
    // Counts EHLO as well. For example, "sender refused" gives 2, EHLO and MAIL, because the
    // client sends no RCPT after MAIL is refused.
    size_t linesSent;           // client lines the server saw before QUIT
    const char* failedAt = "";  // the failure's stage and reason; "" when the mail went
    const char* reason = "";
    // Each entry is the address, a colon and space, then the reply without its CRLF.
    std::vector<std::string> refused = {};  // recipients refused, with their reply
};

std::vector<MailCase> MailCases() {
    const char* const ok = "250 ok\r\n";
    const char* const go = "354 go\r\n";
    // "every recipient refused" expects 5 lines: DATA still goes out after both RCPTs were
    // refused, and it is the server's 554 to DATA that fails the mail at the data stage.
    return {
        {"accepted", {ok, ok, ok, go, "250 2.0.0 queued\r\n"}, true, 6},
        {"one recipient refused",
         {ok, "550 5.1.1 no such user\r\n", ok, go, ok},
         true,
         6,
         "",
         "",
         {"ops@site.test: 550 5.1.1 no such user"}},
        {"sender refused",
         {"553 5.7.1 sender rejected\r\n"},
         false,
         2,
         "sender",
         "553 5.7.1 sender rejected"},
        {"every recipient refused",
         {ok, "550 no\r\n", "550 no\r\n", "554 5.5.1 no valid recipients\r\n"},
         false,
         5,
         "data",
         "554 5.5.1 no valid recipients",
         {"ops@site.test: 550 no", "pager@site.test: 550 no"}},
        {"data deferred", {ok, ok, ok, "451 4.3.0 try later\r\n"}, false, 5, "data", "451 4.3.0 try later"},
        {"mail refused at the dot",
         {ok, ok, ok, go, "552 5.3.4 message too big\r\n"},
         false,
         6,
         "data",
         "552 5.3.4 message too big"},
        {"no answer to the dot", {ok, ok, ok, go}, false, 6, "data", "no reply within the time limit"},
    };
}

// Greeting and EHLO, then each reply after the client's line (the mail itself before the fifth).
std::vector<Step> MailScript(const MailCase& c) {
    // Index 4 is the reply to the final dot, so the step before it reads a DATA block instead of a
    // line.
    std::vector<Step> steps = {Reply(kGreeting), Line(), Reply(kEhloAllMethods)};
    for (size_t i = 0; i < c.replies.size(); ++i) {
        steps.push_back(i == 4 ? Data() : Line());
        steps.push_back(Reply(c.replies[i]));
    }
    // When the replies stop at a 354, the peer still reads the mail and then stays silent, so the
    // client's reply limit produces "no reply within the time limit". A 451 to DATA gets no Data
    // step, because the client must not send the mail then.
    if (c.replies.size() == 4 && std::string(c.replies[3]).rfind("354", 0) == 0) {
        steps.push_back(Data());  // takes the mail, then says nothing
    }
    return steps;
}

// Two recipients, to match the two RCPT replies in every MailCase.
void AddressTwoRecipients(CSMTP& client) {
    client.SetSenderEmail("alerts@zym.test");
    client.AddRecipient("ops@site.test", "Ops");
    client.AddRecipient("pager@site.test", "Pager");
}

TEST(Smtp, MailCountsAsSentOnlyWhenTheServerTookIt) {
    for (const MailCase& c : MailCases()) {
        SCOPED_TRACE(c.what);
        std::vector<Step> steps = MailScript(c);
        FakeSmtpServer server(steps);
        // 300 ms, so that the "no answer to the dot" case times out quickly.
        auto client = NewClient(300);
        ASSERT_TRUE(client->ConnectRemoteServer("127.0.0.1", server.Port(), false));
        AddressTwoRecipients(*client);
        EXPECT_EQ(client->Send(), c.sent);
        // Where it failed and why, in the server's words.
        EXPECT_EQ(client->LastFailure().stage, c.failedAt);
        EXPECT_EQ(client->LastFailure().reason, c.reason);
        EXPECT_EQ(client->RefusedRecipients(), c.refused);
        client->DisconnectRemoteServer();
        const std::vector<std::string>& got = server.Received();
        // One more than linesSent, for the QUIT the client sends on disconnect even after a failed
        // mail.
        ASSERT_EQ(got.size(), c.linesSent + 1) << got.back();
        EXPECT_EQ(got.back(), "QUIT\r\n");
    }
}

// A session that fails before any mail is sent says where: the greeting, the login.
TEST(Smtp, FailuresBeforeTheMailNameTheirStage) {
    // login chooses between checking a failed connect and checking a failed login after a good
    // connect.
    struct Case {
        const char* what;
        std::vector<Step> script;
        bool login;
        const char* stage;
        const char* reason;
    };
    // The "no greeting" script is empty: the peer goes straight to its tail loop, reading and
    // never writing, so the 300 ms reply limit ends the wait for a greeting.
    const Case cases[] = {
        {"greeting refused",
         {Reply("554 5.3.2 busy, try later\r\n")},
         false,
         "greeting",
         "554 5.3.2 busy, try later"},
        // A plain client and a server that waits for a TLS handshake: both sides silent.
        {"no greeting",
         {},
         false,
         "greeting",
         "no reply within the time limit; a server that expects TLS from the first byte says nothing to a "
         "plain client"},
        {"password refused",
         {Reply(kGreeting), Line(), Reply(kEhloAllMethods), Line(), Reply("334 VXNlcm5hbWU6\r\n"), Line(),
          Reply("334 UGFzc3dvcmQ6\r\n"), Line(), Reply("535 5.7.8 Error: authentication failed\r\n")},
         true,
         "login",
         "535 5.7.8 Error: authentication failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSmtpServer server(c.script);
        auto client = NewClient(300);
        // The third argument false means no TLS on the connection.
        bool connected = client->ConnectRemoteServer("127.0.0.1", server.Port(), false);
        if (c.login) {
            ASSERT_TRUE(connected);
            EXPECT_EQ(client->Authenticate(CSMTP::kAuthLogin, "ops", "wrong"), 0);
        } else {
            EXPECT_FALSE(connected);
        }
        EXPECT_EQ(client->LastFailure().stage, c.stage);
        EXPECT_EQ(client->LastFailure().reason, c.reason);
    }
}

TEST(Smtp, SendRefusesAnIncompleteMail) {
    // console holds the exact text Send prints to stdout, CRLFs included. The second case prints
    // two lines.
    const struct {
        const char* sender;
        const char* recipient;
        const char* console;
    } cases[] = {
        {"", "ops@site.test", "Please specifiy a sender email address\r\n"},
        {"alerts@zym.test", nullptr,
         "Please add a message recipient!\r\nFailed to format message header\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.console);
        FakeSmtpServer server(Session({}));
        auto client = NewClient();
        ASSERT_TRUE(client->ConnectRemoteServer("127.0.0.1", server.Port(), false));
        client->SetSenderEmail(c.sender);
        if (c.recipient) {
            client->AddRecipient(c.recipient, "Ops");
        }
        // Capturing stdout also shows that the checks make no noise beyond the expected text.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(client->Send());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console);
        client->DisconnectRemoteServer();
        // Nothing but EHLO and QUIT reaches the server: an incomplete mail is refused before any
        // MAIL command is sent.
        EXPECT_EQ(server.Received(), (std::vector<std::string>{"ehlo 127.0.0.1\r\n", "QUIT\r\n"}));
    }
}

// No connect is ever made. Over the three calls the captured output is that one line once, while
// each call still returns failure.
TEST(Smtp, UnconnectedClientFailsQuietlyButSays) {
    CSMTP client;
    client.SetSenderEmail("alerts@zym.test");
    client.AddRecipient("ops@site.test", "Ops");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(client.DisconnectRemoteServer());
    EXPECT_FALSE(client.Send());
    EXPECT_EQ(client.Authenticate(CSMTP::kAuthLogin, "a", "b"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not connected to server!\r\n");
}

TEST(Smtp, BodyIsDotStuffedWithCrlfLineEnds) {
    // Each line that starts with a dot gains a second dot, and a bare LF becomes CRLF while an
    // existing CRLF is kept. No CRLF is added at the end: "one\ntwo" gives "one\r\ntwo". For
    // example, ".x\n..y" gives "..x\r\n...y".
    const struct {
        const char* body;
        const char* wire;
    } cases[] = {
        {"", ""},
        {"one\ntwo", "one\r\ntwo"},
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {".", ".."},
        {"a\n.\nb", "a\r\n..\r\nb"},
        {".x\n..y", "..x\r\n...y"},
        {"no. dots. here.", "no. dots. here."},
        {"a\r\n.\r\n", "a\r\n..\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(CSMTP::PrepareBody(c.body), c.wire);
    }
}

TEST(Smtp, DateLine) {
    // offset is in seconds east of UTC. Minutes are dropped from the zone: +5:30 prints +0500 and
    // -3:30 prints -0300. The day has no leading zero, while the hour, minute and second have one.
    const struct {
        int year, month, day, hour, minute, second;
        long offset;
        const char* line;
    } cases[] = {
        {2024, 3, 10, 14, 5, 9, -5 * 3600, "Date:  Sun, 10 Mar 2024 14:05:09 -0500\r\n"},
        {2023, 2, 1, 8, 0, 0, 2 * 3600, "Date:  Wed, 1 Feb 2023 08:00:00 +0200\r\n"},
        {2024, 1, 6, 23, 59, 59, 0, "Date:  Sat, 6 Jan 2024 23:59:59 +0000\r\n"},
        {2024, 2, 29, 12, 30, 0, 5 * 3600 + 1800, "Date:  Thu, 29 Feb 2024 12:30:00 +0500\r\n"},
        {1999, 12, 31, 0, 0, 1, -(3 * 3600 + 1800), "Date:  Fri, 31 Dec 1999 00:00:01 -0300\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Only the date and time fields are set and tm_wday stays 0. The right weekday, such as
        // Sun for 10 Mar 2024, therefore has to come from the date itself.
        struct tm local {};
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        EXPECT_EQ(CSMTP::FormatDateLine(local, c.offset), c.line);
    }
}

// ---------------------------------------------------------------------------------------------------

TEST(Smtp, SilentServerCannotHangTheClient) {
    // An empty script: the peer accepts and just reads, so the client must give up on the greeting
    // at its 300 ms limit.
    FakeSmtpServer server({});  // accepts, never says a word
    auto client = NewClient(300);
    auto start = Clock::now();
    EXPECT_FALSE(client->ConnectRemoteServer("127.0.0.1", server.Port(), false));
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // At least 250 ms shows that the client really waited; under 1500 ms shows that the limit
    // ended the wait.
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 1500);
    EXPECT_FALSE(client->IsConnected());
}

// A stop cancels a session from another thread: a client waiting for a greeting that will
// not come for a minute gives up at once, and a cancelled client makes no new connection.
TEST(Smtp, CancelEndsASessionFromAnotherThread) {
    // A bare listener instead of a FakeSmtpServer, so that nothing is ever written to the client
    // and the accepted socket stays open until the end of the test.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint16_t port = ntohs(address.sin_port);

    platform::ConnectionCancel cancel;
    // 60 s for a reply, so only the cancel can end the wait within the 30 s allowed below.
    auto client = NewClient(60'000);
    client->SetCancel(&cancel);
    std::future<bool> connected =
        std::async(std::launch::async, [&] { return client->ConnectRemoteServer("127.0.0.1", port, false); });
    // Once accept returns, the client's TCP connection exists and the client is blocked waiting
    // for the greeting, so the cancel lands during that wait.
    int conn = accept(listener, nullptr, nullptr);  // the client waits for the greeting now
    ASSERT_GE(conn, 0);
    cancel.Cancel();
    EXPECT_EQ(connected.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the session still waited for its greeting 30 s after the cancel";
    EXPECT_FALSE(connected.get());
    EXPECT_EQ(client->LastFailure().stage, "greeting");

    // The second client shares the already cancelled object; it fails at the connect stage with
    // "cancelled" in the reason, before any greeting wait.
    auto again = NewClient(60'000);
    again->SetCancel(&cancel);
    EXPECT_FALSE(again->ConnectRemoteServer("127.0.0.1", port, false));
    EXPECT_EQ(again->LastFailure().stage, "connect");
    EXPECT_NE(again->LastFailure().reason.find("cancelled"), std::string::npos)
        << again->LastFailure().reason;
    close(conn);
    close(listener);
}

TEST(Smtp, ClosedConnectionReadsAsAnEmptyReply) {
    // A server that hangs up straight after its greeting is gone by the time EHLO is answered.
    {
        // The client's EHLO finds the connection closed, so the connect fails even though the
        // greeting arrived.
        FakeSmtpServer server({Reply(kGreeting), Close()});
        auto client = NewClient();
        EXPECT_FALSE(client->ConnectRemoteServer("127.0.0.1", server.Port(), false));
    }
    {
        // The server hangs up once the login has begun, without answering it.
        FakeSmtpServer server({Reply(kGreeting), Line(), Reply(kEhloAllMethods), Line(), Close()});
        // Ends with the inner block, and the server's destructor wakes its thread before joining.
        auto client = NewClient();
        ASSERT_TRUE(client->ConnectRemoteServer("127.0.0.1", server.Port(), false));
        // LastReply holds the whole multi-line EHLO reply, CRLFs included.
        EXPECT_EQ(client->LastReply(), kEhloAllMethods);
        EXPECT_EQ(client->Authenticate(CSMTP::kAuthLogin, "bob", "secret"), 0);
        // A connection closed before a reply reads as an empty reply, and Authenticate returns 0.
        EXPECT_EQ(client->LastReply(), "");
    }
    {
        // Held open until the client speaks again or leaves, so the refusal is read whole.
        FakeSmtpServer server({Reply("554 5.3.2 go away\r\n"), Line()});
        // The Line step keeps the peer reading until the client sends QUIT or closes, instead of
        // closing straight after the refusal.
        auto client = NewClient();
        EXPECT_FALSE(client->ConnectRemoteServer("127.0.0.1", server.Port(), false));
        EXPECT_EQ(client->LastReply(), "554 5.3.2 go away\r\n");
    }
}

// A reply that stops half-way fails within the reply limit: one that never ends leaves the client
// connected but with nothing announced, one the server hangs up on leaves it unconnected.
TEST(Smtp, ReplyBrokenOffHalfWayFailsWithinTheLimit) {
    // The last line has no CRLF, so the reply never ends even though the AUTH LOGIN line before it
    // arrived complete.
    const char* const halfEhlo = "250-fake.test\r\n250-AUTH LOGIN\r\n250 AU";
    const struct {
        const char* what;
        std::vector<Step> script;
        bool connected;
        long long atLeastMs;
    } cases[] = {
        {"never ends", {Reply(kGreeting), Line(), Reply(halfEhlo)}, true, 250},
        {"hung up on", {Reply(kGreeting), Line(), Reply(halfEhlo), Close()}, false, 0},
    };
    // In both cases nothing counts: no method is announced, and LastReply is empty instead of the
    // partial text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSmtpServer server(c.script);
        auto client = NewClient(300);
        auto start = Clock::now();
        EXPECT_EQ(client->ConnectRemoteServer("127.0.0.1", server.Port(), false), c.connected);
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        // The "never ends" case must wait out most of the 300 ms limit, while the hang-up ends the
        // wait as soon as the close arrives.
        EXPECT_GE(waited, c.atLeastMs);
        EXPECT_LT(waited, 1500) << "the reply limit is 300 ms";
        EXPECT_EQ(client->AnnouncedMethods(), 0u) << "a method named in a reply that never ended";
        EXPECT_EQ(client->LastReply(), "");
    }
}

// Each reply is taken as soon as its last line is in, with no pause after it: a whole session (NTLM
// login and one mail, nine replies with QUIT's) against a server that answers at once takes a small
// fraction of a tenth of a second per reply.
TEST(Smtp, SessionTakesEachReplyAsSoonAsItEnds) {
    // Takes the NTLM exchange from the shared table. The size check catches a renamed or missing
    // case before the script is built.
    std::vector<std::pair<std::string, std::string>> login;
    for (const LoginCase& c : LoginCases()) {
        if (std::string(c.name) == "ntlm") {
            login = c.exchange;
        }
    }
    ASSERT_EQ(login.size(), 2u);
    // Greeting, EHLO, the two NTLM steps, MAIL, RCPT, DATA, the mail block and the final 250, plus
    // QUIT's 221 from the tail loop: nine replies.
    std::vector<Step> steps = Session(login);
    for (Step s : {Line(), Reply("250 2.1.0 Ok\r\n"), Line(), Reply("250 2.1.5 Ok\r\n"), Line(),
                   Reply("354 go\r\n"), Data(), Reply("250 2.0.0 queued\r\n")}) {
        steps.push_back(s);
    }
    FakeSmtpServer server(steps);
    auto client = NewClient();
    auto start = Clock::now();
    ASSERT_TRUE(client->ConnectRemoteServer("127.0.0.1", server.Port(), false));
    EXPECT_EQ(client->Authenticate(CSMTP::kAuthNtlm, "User", "Password"), 1);
    client->SetSenderEmail("alerts@zym.test");
    client->AddRecipient("ops@site.test", "Ops");
    EXPECT_TRUE(client->Send());
    EXPECT_TRUE(client->DisconnectRemoteServer());
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(client->LastReply(), "221 bye\r\n");
    // EHLO, the two NTLM lines, MAIL, RCPT, DATA, the mail block and QUIT.
    EXPECT_EQ(server.Received().size(), 8u);
    // Waiting 100 ms after each reply, as a quiet-gap reader does, would take 900 ms at least.
    EXPECT_LT(took, 450) << "nine replies";
}

// Binding to port 0 borrows a free port number, and closing the socket frees it, so the connect
// meets a refusal.
TEST(Smtp, NothingListeningFailsTheConnect) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    // The result of getsockname is not checked here; the port it filled in is read below.
    close(probe);  // the port is free again and nobody listens on it

    auto client = NewClient();
    EXPECT_FALSE(client->ConnectRemoteServer("127.0.0.1", ntohs(address.sin_port), false));
    EXPECT_EQ(client->LastFailure().stage, "connect");
    EXPECT_EQ(client->LastFailure().reason,
              "127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + ": Connection refused");
    // Names ending in .invalid never resolve, so this fails at the resolve stage with the host
    // name in the reason.
    EXPECT_FALSE(client->ConnectRemoteServer("no-such-host.invalid", 25, false));
    EXPECT_EQ(client->LastFailure().stage, "resolve");
    EXPECT_NE(client->LastFailure().reason.find("no-such-host.invalid: "), std::string::npos);
    // An empty host also fails at the resolve stage. The same client is reused, and each failure
    // replaces LastFailure.
    EXPECT_FALSE(client->ConnectRemoteServer("", 25, false));
    EXPECT_EQ(client->LastFailure().stage, "resolve");
    EXPECT_FALSE(client->IsConnected());
}

// ---------------------------------------------------------------------------------------------------

// The same dialogues over a stream joined in memory: no socket, no port, the client's bytes exactly.

// What the server should have seen: EHLO with the name given, the client's side of the exchange, QUIT.
std::vector<std::string> ExpectedLines(const std::string& ehloName,
                                       const std::vector<std::pair<std::string, std::string>>& exchange) {
    // The same shape that Smtp.LoginExchanges builds, with the EHLO name as a parameter, since
    // ConnectOver takes the name while the loopback tests use 127.0.0.1.
    std::vector<std::string> expected = {"ehlo " + ehloName + "\r\n"};
    for (const auto& step : exchange) {
        expected.push_back(step.first);
    }
    expected.push_back("QUIT\r\n");
    return expected;
}

TEST(SmtpOverMemory, LoginExchanges) {
    for (const LoginCase& c : LoginCases()) {
        SCOPED_TRACE(c.name);
        MemorySmtpServer server(Session(c.exchange));
        auto client = NewClient();
        // The client takes the stream's ownership. The second argument is the name it sends with
        // EHLO.
        ASSERT_TRUE(client->ConnectOver(server.ClientEnd(), "mail.test"));
        EXPECT_EQ(client->Authenticate(c.method, c.account, c.password), c.result);
        client->DisconnectRemoteServer();
        EXPECT_EQ(server.Received(), ExpectedLines("mail.test", c.exchange));
    }
}

TEST(SmtpOverMemory, MailCountsAsSentOnlyWhenTheServerTookIt) {
    for (const MailCase& c : MailCases()) {
        SCOPED_TRACE(c.what);
        // MailScript is the same as the loopback tests use, so every line count carries over
        // unchanged.
        MemorySmtpServer server(MailScript(c));
        // A generous wait: on a busy machine the peer's thread may be slow to answer.
        auto client = NewClient(2000);
        // With 2000 ms, the "no answer to the dot" case takes about two seconds before Send fails.
        ASSERT_TRUE(client->ConnectOver(server.ClientEnd(), "mail.test"));
        AddressTwoRecipients(*client);
        EXPECT_EQ(client->Send(), c.sent);
        client->DisconnectRemoteServer();
        const std::vector<std::string>& got = server.Received();
        // LastFailure is not checked here; this test looks only at the lines and at Send's result.
        ASSERT_EQ(got.size(), c.linesSent + 1) << got.back();
        EXPECT_EQ(got.front(), "ehlo mail.test\r\n");
        EXPECT_EQ(got.back(), "QUIT\r\n");
    }
}

// The EHLO reply is read up to 4,096 bytes and up to its last line, however long the server pauses
// inside it; a method named beyond the limit is not announced.
TEST(SmtpOverMemory, EhloReplyEndsAtItsLimitOrItsLastLine) {
    // This one line is longer than 4096 bytes by itself, so anything after it lies past the read
    // limit.
    const std::string padding = "250-" + std::string(4096, 'x') + "\r\n";
    const struct {
        const char* what;
        std::vector<Step> ehloReply;
        unsigned methods;
    } cases[] = {
        {"one piece",
         {Reply("250-fake.test\r\n250-AUTH LOGIN\r\n250 AUTH NTLM\r\n")},
         CSMTP::kAuthLogin | CSMTP::kAuthNtlm},
        {"NTLM past the limit",
         {Reply("250-AUTH LOGIN\r\n" + padding + "250 AUTH NTLM\r\n")},
         CSMTP::kAuthLogin},
        {"NTLM after a pause",
         {Reply("250-fake.test\r\n250-AUTH LOGIN\r\n"), Pause(400), Reply("250 AUTH NTLM\r\n")},
         CSMTP::kAuthLogin | CSMTP::kAuthNtlm},
    };
    // A Pause(400) inside the reply stays within the 2000 ms reply limit; the read waits for the
    // reply's last line instead of ending at a silence.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Step> steps = {Reply(kGreeting), Line()};
        steps.insert(steps.end(), c.ehloReply.begin(), c.ehloReply.end());
        MemorySmtpServer server(steps);
        auto client = NewClient();
        ASSERT_TRUE(client->ConnectOver(server.ClientEnd(), "mail.test"));
        // The client is destroyed before the server, in reverse order of declaration, which closes
        // its end and lets the peer's thread finish before the join.
        EXPECT_EQ(client->AnnouncedMethods(), c.methods);
    }
}

// A server that hangs up during the login fails the login with an empty reply, and the mail after it
// without a word sent.
TEST(SmtpOverMemory, ServerHangingUpFailsWhatFollows) {
    // After AUTH LOGIN is read, Close ends the script and skips the tail loop, so no later line is
    // recorded.
    MemorySmtpServer server({Reply(kGreeting), Line(), Reply(kEhloAllMethods), Line(), Close()});
    auto client = NewClient();
    ASSERT_TRUE(client->ConnectOver(server.ClientEnd(), "mail.test"));
    EXPECT_EQ(client->Authenticate(CSMTP::kAuthLogin, "bob", "secret"), 0);
    EXPECT_EQ(client->LastReply(), "");
    AddressTwoRecipients(*client);
    // After the hang-up, Send fails without writing, and no QUIT is recorded either.
    EXPECT_FALSE(client->Send());
    EXPECT_EQ(server.Received(), (std::vector<std::string>{"ehlo mail.test\r\n", "AUTH LOGIN\r\n"}));
}

TEST(SmtpOverMemory, NoStreamNoConnection) {
    auto client = NewClient();
    // A null stream is refused and leaves the client unconnected.
    EXPECT_FALSE(client->ConnectOver(nullptr, "mail.test"));
    EXPECT_FALSE(client->IsConnected());
}

// ---------------------------------------------------------------------------------------------------

int AcceptAnyClientCertificate(int, WOLFSSL_X509_STORE_CTX*) {
    // Returning 1 accepts whatever certificate the client presents, so with the peer verification
    // flags set below, it only matters whether a certificate is presented at all.
    return 1;
}

// Creates a fresh directory at construction and removes it, with its contents, at destruction;
// removal errors are ignored.
class TempDir {
public:
    TempDir() {
        // A local array because mkdtemp writes the generated name into it.
        char pattern[] = "/tmp/test_smtp.XXXXXX";
        // The path ends in a slash, so that callers can append file names directly.
        m_path = mkdtemp(pattern) ? std::string(pattern) + "/" : "";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Over implicit TLS, against a server that insists on a client certificate.
TEST(Smtp, TlsSessionOffersTheInstallationCertificate) {
    // Separate directories, so that the server and the client get separate credentials.
    TempDir serverDir, clientDir;
    std::string serverCert, serverKey, clientCert, clientKey, error;
    ASSERT_TRUE(EnsureInstallationCredentials(serverDir.Path(), serverCert, serverKey, error)) << error;
    ASSERT_TRUE(EnsureInstallationCredentials(clientDir.Path(), clientCert, clientKey, error)) << error;
    // One server context serves both loop iterations, with the verification mode set on it once.
    auto context = CTlsContext::CreateServer(serverCert, serverKey);
    ASSERT_TRUE(context && context->CertificateLoaded());
    // NativeTlsContext exposes the underlying wolfSSL context. VERIFY_PEER with
    // FAIL_IF_NO_PEER_CERT makes the handshake fail when the client presents no certificate.
    wolfSSL_CTX_set_verify(NativeTlsContext(*context),
                           WOLFSSL_VERIFY_PEER | WOLFSSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                           AcceptAnyClientCertificate);

    // Without client credentials the handshake fails and so does the connect. The server's
    // recorded lines are then not checked.
    for (bool withCertificate : {true, false}) {
        SCOPED_TRACE(withCertificate ? "with certificate" : "without certificate");
        FakeSmtpServer server(
            Session({{"AUTH PLAIN\r\n", "334 \r\n"}, {"YWJjAGFiYwB4eXo=\r\n", "235 2.7.0 ok\r\n"}}), context);
        auto client = NewClient();
        if (withCertificate) {
            client->SetClientCredentials(clientCert, clientKey);
        }
        // true selects TLS from the first byte, before any greeting.
        bool connected = client->ConnectRemoteServer("127.0.0.1", server.Port(), true);
        EXPECT_EQ(connected, withCertificate);
        if (connected) {
            EXPECT_EQ(client->AnnouncedMethods(), 23u);
            EXPECT_EQ(client->Authenticate(CSMTP::kAuthPlain, "abc", "xyz"), 1);
            EXPECT_TRUE(client->DisconnectRemoteServer());
            EXPECT_EQ(server.Received(), (std::vector<std::string>{"ehlo 127.0.0.1\r\n", "AUTH PLAIN\r\n",
                                                                   "YWJjAGFiYwB4eXo=\r\n", "QUIT\r\n"}));
        }
    }
}

// The transcript a test mail shows: both sides line by line, and never what the client says
// in answer to a challenge (account, password).
TEST(Smtp, TranscriptHidesTheCredentials) {
    // A login exchange in which the answers to both 334 prompts must be masked.
    FakeSmtpServer server({Reply(kGreeting), Line(), Reply(kEhloAllMethods), Line(),
                           Reply("334 VXNlcm5hbWU6\r\n"), Line(), Reply("334 UGFzc3dvcmQ6\r\n"), Line(),
                           Reply("235 2.7.0 ok\r\n")});
    std::vector<std::string> transcript;
    auto client = NewClient(300);
    // The client appends to this vector through the pointer, so it must outlive the client's use
    // of it.
    client->SetTranscript(&transcript);
    ASSERT_TRUE(client->ConnectRemoteServer("127.0.0.1", server.Port(), false));
    EXPECT_EQ(client->Authenticate(CSMTP::kAuthLogin, "ops-account", "s3cret-word"), 1);
    const std::vector<std::string> expected = {
        "S: 220 fake.test ESMTP", "C: ehlo 127.0.0.1",
        "S: 250-fake.test",       "S: 250-AUTH PLAIN LOGIN CRAM-MD5 NTLM",
        "S: 250 8BITMIME",        "C: AUTH LOGIN",
        "S: 334 VXNlcm5hbWU6",    "C: (credentials hidden)",
        "S: 334 UGFzc3dvcmQ6",    "C: (credentials hidden)",
        "S: 235 2.7.0 ok"};
    // Each line of a multi-line reply is its own entry, without CRLF, and carries an "S: " or "C:
    // " prefix. Both answers to the 334 prompts appear only as "(credentials hidden)", while the
    // AUTH LOGIN command itself is shown.
    EXPECT_EQ(transcript, expected);
}

// What the mail page says of the mails so far: failures counted from the last success and
// named with their reason; a success starts the count again.
TEST(MailDelivery, FailuresAreCountedSinceTheLastSuccessWithTheLastReason) {
    // Before any attempt, the text is a fixed sentence.
    MailDeliveryRecord record;
    EXPECT_EQ(MailDeliveryText(record.State()), "No alert mail has been sent since the service started.");
    // The first argument is the attempt's time and the second is its reason; the latest reason is
    // the one the text names.
    record.Failed(1000, "at connect: 127.0.0.1:25: Connection refused");
    std::string text = MailDeliveryText(record.State());
    EXPECT_NE(text.find("1 mail has failed since; the last at "), std::string::npos) << text;
    EXPECT_NE(text.find(", at connect: 127.0.0.1:25: Connection refused."), std::string::npos) << text;
    // A success resets consecutiveFailures to 0, and the text then says nothing of failures.
    record.Succeeded(2000);
    EXPECT_EQ(record.State().consecutiveFailures, 0);
    EXPECT_EQ(MailDeliveryText(record.State()).find("failed"), std::string::npos);
    // Two failures after the success give the plural wording, and the text names only the later
    // reason.
    record.Failed(3000, "at login: 535 5.7.8 Error: authentication failed");
    record.Failed(4000, "at data: 451 4.3.0 try later");
    text = MailDeliveryText(record.State());
    EXPECT_EQ(text.rfind("Last alert mail sent ", 0), 0u) << text;
    EXPECT_NE(text.find("2 mails have failed since then;"), std::string::npos) << text;
    EXPECT_NE(text.find(", at data: 451 4.3.0 try later."), std::string::npos) << text;
}

}  // namespace
