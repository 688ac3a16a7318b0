/*
 * An SMTP client over a byte stream. ConnectRemoteServer resolves the name, connects (with TLS
 * from the start when asked) and hands over to Greet. Greet reads the 220 greeting, sends EHLO,
 * notes the AUTH methods and, for STARTTLS, upgrades and says EHLO again. Authenticate runs one of
 * four AUTH exchanges. Send issues MAIL FROM, one RCPT TO per recipient, DATA, the header and the
 * dot-stuffed body. A failing step records its stage and reason through Fail, for LastFailure to
 * read. ReadReply keeps the last reply for codes, challenges and error text, and the optional
 * transcript mirrors each line with credentials masked.
 */
#include "CSMTP.h"

#include "CStrUtil.h"
#include "MailCrypto.h"
#include "SocketStream.h"
#include "TlsStream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// kLastReplySize caps what LastReply and the error texts keep; the others are the sizes handed to
// the reply reader for each kind of exchange.
constexpr size_t kLastReplySize = 8192;
constexpr size_t kResponseSize = 8192;
constexpr size_t kEhloReplySize = 4096;
constexpr size_t kQuitReplySize = 4096;
constexpr size_t kNtlmReplySize = 2048;
// Challenge text is cut to 256 characters before decoding, which is at most 192 bytes.
constexpr size_t kChallengeTextLimit = 256;

// Indexed by DayOfWeek, with 0 for Sunday.
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct MethodName {
    const char* name;
    unsigned bit;
};
// Each name is found by substring search anywhere in the EHLO reply, not only on an AUTH line.
constexpr MethodName kMethodNames[] = {{"LOGIN", CSMTP::kAuthLogin},
                                       {"PLAIN", CSMTP::kAuthPlain},
                                       {"NTLM", CSMTP::kAuthNtlm},
                                       {"CRAM-MD5", CSMTP::kAuthCramMd5}};

std::string Safe(const char* text) {
    return text ? text : "";
}

// True when a reply code is of the class wanted (2 for 2xx and so on); an empty or
// unreadable reply (code 0) is of no class.
bool IsReplyClass(int code, int wanted) {
    return code / 100 == wanted;
}

// The number in the first three characters of a reply; 0 when there is none.
int ReplyCode(const std::string& reply) {
    if (reply.empty()) {
        return 0;
    }
    // Example: "250-SIZE" gives 250. A reply that begins with a non-digit gives 0, which
    // IsReplyClass places in no class.
    return std::atoi(reply.substr(0, 3).c_str());
}

// True when a line of an EHLO reply names the extension (RFC 5321 4.1.1.1: the keyword
// follows the code and its separator, and may be followed by parameters).
bool OffersExtension(const std::string& ehloReply, std::string_view keyword) {
    size_t start = 0;
    while (start < ehloReply.size()) {
        size_t end = ehloReply.find('\n', start);
        std::string_view line(ehloReply);
        line = line.substr(start, (end == std::string::npos ? ehloReply.size() : end) - start);
        // A line must hold the four-character code prefix plus the keyword. "250-STARTTLS\r"
        // matches STARTTLS; "250-STARTTLSX" does not, because the next character is neither a
        // space nor a CR.
        if (line.size() >= 4 + keyword.size()) {
            std::string_view word = line.substr(4, keyword.size());
            std::string_view after = line.substr(4 + keyword.size());
            if (CStrUtil::EqualsNoCase(word, keyword) &&
                (after.empty() || after[0] == ' ' || after[0] == '\r')) {
                return true;
            }
        }
        if (end == std::string::npos) {
            break;
        }
        // Lines are split on LF only; the CR left at a line's end is accepted as the keyword's end
        // above.
        start = end + 1;
    }
    return false;
}

// Weekday (0 = Sunday) of a civil date, whatever the caller left in tm_wday.
int DayOfWeek(int year, int month, int day) {
    // January and February count as months of the year before, so a leap day falls at that year's
    // end. Example: 2024-03-01 gives (2024+506-20+5+2+1)%7 = 5, a Friday.
    static const int kMonthShift[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) {
        year -= 1;
    }
    int w = (year + year / 4 - year / 100 + year / 400 + kMonthShift[month - 1] + day) % 7;
    // Only a negative year can make the remainder negative.
    return w < 0 ? w + 7 : w;
}

}  // namespace

CSMTP::CSMTP() = default;

CSMTP::~CSMTP() {
    // QUIT is said only when a session is up; the stream is dropped either way.
    if (m_connected) {
        DisconnectRemoteServer();
    }
    CloseConnection();
}

bool CSMTP::ConnectRemoteServer(const char* server, uint16_t port, bool useTls) {
    return ConnectRemoteServer(server, port, useTls ? Security::kImplicitTls : Security::kNone);
}

bool CSMTP::ConnectRemoteServer(const char* server, uint16_t port, Security security) {
    // A live session gets a QUIT first. The failure record and methods are reset, so nothing from
    // the earlier session is reported for this one.
    if (m_connected) {
        DisconnectRemoteServer();
    }
    CloseConnection();
    m_connected = false;
    m_methods = 0;
    m_failure = {};

    std::string host = Safe(server);
    // An empty name fails at stage "resolve" without touching the network.
    if (host.empty()) {
        return Fail("resolve", "no server name");
    }
    if (!OpenConnection(host, port, security == Security::kImplicitTls)) {
        return false;
    }
    return Greet(host, security);
}

// Runs the greeting over a stream the caller supplies, with no resolve or connect. A null stream
// returns false and leaves the previous failure record as it was.
bool CSMTP::ConnectOver(std::unique_ptr<platform::ByteStream> stream, const char* server, Security security) {
    if (m_connected) {
        DisconnectRemoteServer();
    }
    CloseConnection();
    m_connected = false;
    m_methods = 0;
    if (!stream) {
        return false;
    }
    m_failure = {};
    m_stream = std::move(stream);
    m_peer = Safe(server);
    (void)m_stream->SetIoTimeouts(m_replyTimeoutMs);
    return Greet(Safe(server), security);
}

void CSMTP::SetCertificateCheck(bool verify, const std::string& caFile) {
    m_verifyCertificate = verify;
    m_caFile = caFile;
}

platform::TlsClientOptions CSMTP::TlsOptions(const std::string& server) const {
    platform::TlsClientOptions options;
    options.serverName = server;
    options.certPemPath = m_clientCertPath;
    options.keyPemPath = m_clientKeyPath;
    options.verifyPeer = m_verifyCertificate;
    options.caFile = m_caFile;
    return options;
}

// Tries the server's addresses in turn until one connects (and, with useTls, completes the
// handshake).
bool CSMTP::OpenConnection(const std::string& server, uint16_t port, bool useTls) {
    // Each failed address records its own failure, so after the loop m_failure holds the last
    // address's reason.
    std::vector<uint32_t> addresses;
    std::string reason;
    if (!platform::ResolveIPv4(server, addresses, &reason)) {
        return Fail("resolve", server + ": " + reason);
    }
    for (uint32_t address : addresses) {
        const std::string where = platform::FormatIPv4(address) + ":" + std::to_string(port);
        // m_peer names the address being tried; the STARTTLS handshake failure text uses it later.
        m_peer = where;
        std::unique_ptr<platform::SocketStream> connection =
            platform::ConnectTcp(address, port, m_replyTimeoutMs, &reason);
        if (!connection) {
            Fail("connect", where + ": " + reason);
            continue;
        }
        // Blocking reads and writes (TLS records included) give up after the reply limit too.
        (void)connection->SetIoTimeouts(m_replyTimeoutMs);
        if (!useTls) {
            m_stream = std::move(connection);
            return true;
        }
        // With implicit TLS the handshake happens before any SMTP byte; if it fails, the next
        // address is tried.
        m_stream = platform::StartTlsClient(std::move(connection), TlsOptions(server), &reason);
        if (m_stream) {
            return true;
        }
        Fail("TLS handshake", where + ": " + reason);
    }
    return false;
}

// Reads the 220 greeting and says EHLO; with STARTTLS, starts TLS and says EHLO again.
bool CSMTP::Greet(const std::string& server, Security security) {
    // GetResponse returns 0 when no reply came (timeout or close), which is never 220.
    if (GetResponse() != 220) {
        std::string reason = ReplyOrWhatCame();
        if (m_lastReply.empty() && security != Security::kImplicitTls) {
            // The one silence TLS explains: its server waits for the client to begin.
            reason +=
                "; a server that expects TLS from the first byte says nothing to a plain "
                "client";
        }
        Fail("greeting", reason);
        // The stream is dropped without QUIT, and m_connected stays false.
        CloseConnection();
        return false;
    }
    std::string reply;
    if (!SayEhlo(server, reply)) {
        CloseConnection();
        return false;
    }
    if (security == Security::kStartTls && !StartTls(server, reply)) {
        CloseConnection();
        return false;
    }
    m_connected = true;
    return true;
}

// The methods are taken from the reply whatever its code says, or from none when it does
// not come in time; a server that hung up instead of answering is not connected.
bool CSMTP::SayEhlo(const std::string& server, std::string& reply) {
    // Cleared first, so the EHLO after STARTTLS replaces the set rather than adding to it; AUTH
    // methods offered only under TLS are then the ones seen.
    m_methods = 0;
    if (!SendText("ehlo " + server + "\r\n")) {
        return Fail("greeting", ReplyOrWhatCame());
    }
    // The reply code is not checked. A refusal simply names no methods, and only a closed
    // connection ends the greeting here.
    ReadReply(reply, kEhloReplySize);
    if (m_connectionLost) {
        return Fail("greeting", "the server closed the connection after EHLO");
    }
    for (const MethodName& m : kMethodNames) {
        if (reply.find(m.name) != std::string::npos) {
            m_methods |= m.bit;
        }
    }
    return true;
}

// RFC 3207. Nothing but QUIT is said in plain text when the server does not offer
// STARTTLS, so a password never crosses the network unprotected.
bool CSMTP::StartTls(const std::string& server, const std::string& ehloReply) {
    if (!OffersExtension(ehloReply, "STARTTLS")) {
        Fail("STARTTLS", "the server does not offer it");
        // The server's answer to QUIT is read and thrown away; this stage fails either way.
        if (SendText("QUIT\r\n")) {
            std::string ignored;
            ReadReply(ignored, kQuitReplySize);
        }
        return false;
    }
    if (!SendText("STARTTLS\r\n") || GetResponse() != 220) {
        return Fail("STARTTLS", ReplyOrWhatCame());
    }
    // RFC 3207 4.2: what came before the handshake is forgotten. Bytes the server sent after
    // its 220 in plain text are dropped, never read as a reply of the TLS session.
    m_replies.Reset();
    m_lastReply.clear();
    std::string reason;
    // The plain stream passes into the TLS layer. On failure m_stream is null, so later error text
    // reads "not connected".
    m_stream = platform::StartTlsClient(std::move(m_stream), TlsOptions(server), &reason);
    if (!m_stream) {
        return Fail("TLS handshake", m_peer + ": " + reason);
    }
    (void)m_stream->SetIoTimeouts(m_replyTimeoutMs);
    if (m_transcript != nullptr) {
        m_transcript->push_back("(TLS started)");
    }
    std::string reply;
    return SayEhlo(server, reply);
}

void CSMTP::CloseConnection() {
    m_stream.reset();
    m_replies.Reset();
}

bool CSMTP::DisconnectRemoteServer() {
    // Reported on standard output only; the failure record is left unchanged.
    if (!m_connected) {
        std::printf("Not connected to server!\r\n");
        return false;
    }
    // If QUIT cannot be written, the stream stays open and m_connected stays true; the destructor
    // closes the stream later.
    if (!SendText("QUIT\r\n")) {
        return false;
    }
    std::string reply;
    ReadReply(reply, kQuitReplySize);
    CloseConnection();
    m_connected = false;
    return true;
}

bool CSMTP::SendText(const std::string& text) {
    Transcribe("C: ", text);
    // True only when every byte was written; with no stream it is false.
    return m_stream && m_stream->WriteAll(text.data(), text.size()) == static_cast<long>(text.size());
}

void CSMTP::Transcribe(const char* prefix, const std::string& text) {
    if (m_transcript == nullptr) {
        return;
    }
    // After a 334 challenge, the next client line carries credentials (base64 user, password, or
    // an NTLM or CRAM-MD5 answer), so a placeholder is logged instead. The AUTH command itself
    // follows a 250 and is shown.
    if (prefix[0] == 'C' && ReplyCode(m_lastReply) == 334) {
        m_transcript->push_back(std::string(prefix) + "(credentials hidden)");
        return;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // One transcript entry per line, with the CR of a CRLF removed.
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        m_transcript->push_back(std::string(prefix) + line);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

// A reply may come in pieces; it is read up to its last line, within the reply limit. A
// timeout, an error or the end of the stream makes the whole reply empty.
int CSMTP::ReadReply(std::string& reply, size_t size) {
    reply.clear();
    // Reset on each read, so ReplyOrWhatCame reflects only this read.
    m_connectionLost = false;
    if (!m_stream) {
        return 0;
    }
    m_connectionLost =
        m_replies.Read(*m_stream, reply, size, m_replyTimeoutMs) == SmtpReplyReader::Outcome::kConnectionLost;
    // Stored even when empty, so after a timeout the error texts use the timeout or closed
    // wording, not an older reply.
    KeepLastReply(reply);
    if (reply.empty() && m_transcript != nullptr) {
        m_transcript->push_back(m_connectionLost ? "S: (the connection was closed)"
                                                 : "S: (no reply in time)");
    }
    Transcribe("S: ", reply);
    return int(reply.size());
}

void CSMTP::KeepLastReply(const std::string& reply) {
    m_lastReply.assign(reply, 0, std::min(reply.size(), kLastReplySize));
}

int CSMTP::GetResponse() {
    std::string reply;
    // An empty reply gives 0, which matches no code the callers expect.
    if (ReadReply(reply, kResponseSize) == 0) {
        return 0;
    }
    return ReplyCode(reply);
}

// The base64 text after "334 " in the last reply, decoded.
std::vector<uint8_t> CSMTP::Challenge() const {
    // "334 " is four characters; a reply no longer than that has no challenge. Line ends after the
    // text are skipped by the lenient decoder.
    if (m_lastReply.size() <= 4) {
        return {};
    }
    return m_base64.Decode(m_lastReply.substr(4, kChallengeTextLimit));
}

int CSMTP::Authenticate(int method, const char* account, const char* password) {
    std::string user = Safe(account);
    std::string secret = Safe(password);
    bool ok = false;
    switch (method) {
        case kAuthLogin:
            ok = AuthLogin(user, secret);
            break;
        case kAuthPlain:
            ok = AuthPlain(user, secret);
            break;
        case kAuthNtlm:
            ok = AuthNtlm(user, secret);
            break;
        case kAuthCramMd5:
            ok = AuthCramMd5(user, secret);
            break;
        default:
            break;
    }
    // Any failed exchange, or an unknown method, is recorded as stage "login" with the last reply
    // or what came instead.
    if (!ok) {
        Fail("login", ReplyOrWhatCame());
    }
    return ok ? 1 : 0;
}

// 503 means a login is not wanted here (or done already): nothing more to do.
bool CSMTP::AuthLogin(const std::string& account, const std::string& password) {
    if (!SendText("AUTH LOGIN\r\n")) {
        return false;
    }
    int code = GetResponse();
    if (code == 503) {
        return true;
    }
    std::vector<uint8_t> challenge = Challenge();
    // The decoded prompts must match exactly. Other wording fails here before the account is sent.
    if (code != 334 || std::string(challenge.begin(), challenge.end()) != "Username:" ||
        !SendText(m_base64.Encode(account) + "\r\n")) {
        return false;
    }
    code = GetResponse();
    challenge = Challenge();
    if (code != 334 || std::string(challenge.begin(), challenge.end()) != "Password:" ||
        !SendText(m_base64.Encode(password) + "\r\n")) {
        return false;
    }
    return GetResponse() == 235;
}

bool CSMTP::AuthPlain(const std::string& account, const std::string& password) {
    if (!SendText("AUTH PLAIN\r\n")) {
        return false;
    }
    int code = GetResponse();
    if (code == 503) {
        return true;
    }
    // PLAIN sends authorization id, authentication id and password separated by NUL bytes; the
    // account fills both ids.
    std::string credentials = account + '\0' + account + '\0' + password;
    if (code != 334 || !SendText(m_base64.Encode(credentials) + "\r\n")) {
        return false;
    }
    return GetResponse() == 235;
}

bool CSMTP::AuthCramMd5(const std::string& account, const std::string& password) {
    if (!SendText("AUTH CRAM-MD5\r\n")) {
        return false;
    }
    int code = GetResponse();
    if (code == 503) {
        return true;
    }
    if (code != 334) {
        return false;
    }
    std::vector<uint8_t> challenge = Challenge();
    mailcrypto::Digest16 digest;
    // HMAC-MD5 keyed with the password over the decoded challenge; the answer is the account, a
    // space and the digest in hex, base64-encoded.
    if (!mailcrypto::HmacMd5(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                             challenge.data(), challenge.size(), digest)) {
        return false;
    }
    std::string answer = account + " " + CStrUtil::HexText(digest.data(), digest.size());
    return SendText(m_base64.Encode(answer) + "\r\n") && GetResponse() == 235;
}

bool CSMTP::AuthNtlm(const std::string& account, const std::string& password) {
    // The negotiate message goes with the AUTH command itself, so the first 334 carries the
    // server's challenge message.
    if (!SendText("auth ntlm " + m_base64.Encode(mailcrypto::NtlmNegotiateMessage()) + "\r\n")) {
        return false;
    }
    std::string reply;
    // ReadReply also stores this reply as m_lastReply, which Challenge reads next.
    if (ReadReply(reply, kNtlmReplySize) == 0 || ReplyCode(reply) != 334) {
        return false;
    }
    mailcrypto::DesBlock serverChallenge;
    mailcrypto::Digest16 ntHash;
    mailcrypto::NtlmResponse response;
    // Stops at the first step that fails, before anything more is sent.
    if (!mailcrypto::NtlmServerChallenge(Challenge(), serverChallenge) ||
        !mailcrypto::NtlmNtHash(password, ntHash) ||
        !mailcrypto::NtlmV1Response(ntHash, serverChallenge, response)) {
        return false;
    }
    std::vector<uint8_t> type3 = mailcrypto::NtlmAuthenticateMessage(account, response);
    if (!SendText(m_base64.Encode(type3) + "\r\n")) {
        return false;
    }
    return ReadReply(reply, kNtlmReplySize) > 0 && ReplyCode(reply) == 235;
}

void CSMTP::SetSenderName(const char* name) {
    m_senderName = Safe(name);
}

void CSMTP::SetSenderEmail(const char* address) {
    m_senderEmail = Safe(address);
}

void CSMTP::SetSubject(const char* subject) {
    m_subject = Safe(subject);
}

void CSMTP::SetMessageBody(const char* body) {
    m_body = Safe(body);
}

bool CSMTP::AddRecipient(const char* address, const char* name) {
    if (!address || !*address) {
        return false;
    }
    // Stored as "name<address>"; Send takes the address back from between the last '<' and the
    // final character.
    m_recipients.push_back(Safe(name) + "<" + address + ">");
    return true;
}

bool CSMTP::IsConnected() const {
    return m_connected;
}

unsigned CSMTP::AnnouncedMethods() const {
    return m_methods;
}

void CSMTP::SetClientCredentials(const std::string& certPemPath, const std::string& keyPemPath) {
    m_clientCertPath = certPemPath;
    m_clientKeyPath = keyPemPath;
}

void CSMTP::SetReplyTimeoutMs(int ms) {
    // Zero or less becomes 1 ms. It is applied to an open stream at once and is also used for
    // later connects.
    m_replyTimeoutMs = ms > 0 ? ms : 1;
    if (m_stream) {
        (void)m_stream->SetIoTimeouts(m_replyTimeoutMs);
    }
}

const std::string& CSMTP::LastReply() const {
    return m_lastReply;
}

bool CSMTP::Send() {
    if (m_senderEmail.empty()) {
        std::printf("Please specifiy a sender email address\r\n");
        return false;
    }
    std::string header;
    if (!FormatHeader(header)) {
        std::printf("Failed to format message header\r\n");
        return false;
    }
    // A mail counts as sent only when the server took it: the sender and the data command
    // must be accepted and the final dot answered with 2xx. A refused recipient alone does not
    // fail the mail (the others still get it); with none left the server refuses DATA.
    m_failure = {};
    m_refusedRecipients.clear();
    // A refused or missing answer to MAIL FROM ends Send before any recipient is named.
    if (!SendText("MAIL FROM:<" + m_senderEmail + ">\r\n") || !IsReplyClass(GetResponse(), 2)) {
        return Fail("sender", ReplyOrWhatCame());
    }
    for (const std::string& recipient : m_recipients) {
        size_t open = recipient.rfind('<');
        // For "name<address>", open is the index of '<', and the length leaves out the closing
        // '>'.
        std::string address = recipient.substr(open + 1, recipient.size() - open - 2);
        if (!SendText("RCPT TO: <" + address + ">\r\n")) {
            return Fail("recipient", address + ": the connection failed while sending");
        }
        // A refused recipient is noted with the server's words, and the loop goes on to the next.
        if (!IsReplyClass(GetResponse(), 2)) {
            m_refusedRecipients.push_back(address + ": " + ReplyOrWhatCame());
        }
    }
    // DATA must be answered with a 3xx code (354) before any content is sent.
    if (!SendText("DATA\r\n") || !IsReplyClass(GetResponse(), 3)) {
        return Fail("data", ReplyOrWhatCame());
    }
    // The header ends with its blank line. The CRLF before the dot keeps the end marker on a line
    // of its own even when the body does not end in a line break.
    if (!SendText(header) || !SendText(PrepareBody(m_body)) || !SendText("\r\n.\r\n")) {
        return Fail("data", "the connection failed while sending the mail");
    }
    if (!IsReplyClass(GetResponse(), 2)) {
        return Fail("data", ReplyOrWhatCame());
    }
    return true;
}

bool CSMTP::Fail(const char* stage, std::string reason) {
    // Always returns false, so a step can return Fail(...) directly.
    m_failure = {stage, std::move(reason)};
    return false;
}

std::string CSMTP::ReplyOrWhatCame() const {
    if (!m_lastReply.empty()) {
        // Lines of a multi-line reply joined, without their line ends.
        std::string line;
        for (char c : m_lastReply) {
            if (c == '\r') {
                continue;
            }
            // Example: "550-first\r\n550 second\r\n" gives "550-first 550 second".
            line += c == '\n' ? ' ' : c;
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        return line;
    }
    if (!m_stream) {
        return "not connected";
    }
    return m_connectionLost ? "the server closed the connection" : "no reply within the time limit";
}

bool CSMTP::FormatHeader(std::string& header) const {
    // With no recipients, Send stops here before MAIL FROM, and no stage is recorded.
    if (m_recipients.empty()) {
        std::printf("Please add a message recipient!\r\n");
        return false;
    }
    header.clear();
    if (!m_senderName.empty()) {
        // The From line is written only when a sender name is set.
        header += "From: " + m_senderName + "<" + m_senderEmail + ">\r\n";
    }
    header += "To: ";
    for (size_t i = 0; i < m_recipients.size(); ++i) {
        // All recipients go on one To line, comma-separated, in their "name<address>" form.
        header += (i ? "," : "") + m_recipients[i];
    }
    header += "\r\nCc: \r\n";
    if (!m_subject.empty()) {
        header += "Subject: " + m_subject + "\r\n";
    }
    time_t now = time(nullptr);
    struct tm local {};
    // tm_gmtoff is the local offset east of UTC in seconds, filled in by localtime_r.
    localtime_r(&now, &local);
    header += FormatDateLine(local, local.tm_gmtoff);
    header += "MIME-Version: 1.0\r\nContent-type: text/plain; charset=US-ASCII\r\n\r\n";
    return true;
}

std::string CSMTP::FormatDateLine(const struct tm& local, long utcOffsetSeconds) {
    int year = local.tm_year + 1900;
    int month = local.tm_mon;
    // An out-of-range month falls back to January, so the name index stays in bounds.
    if (month < 0 || month > 11) {
        month = 0;
    }
    char line[96];
    // The weekday is computed from the date itself. The offset is written as its hour count
    // followed by "00": 3600 gives "+0100" and -18000 gives "-0500".
    std::snprintf(line, sizeof line, "Date:  %s, %d %s %04d %02d:%02d:%02d %c%02ld00\r\n",
                  kDayNames[DayOfWeek(year, month + 1, local.tm_mday)], local.tm_mday, kMonthNames[month],
                  year, local.tm_hour, local.tm_min, local.tm_sec, utcOffsetSeconds < 0 ? '-' : '+',
                  std::labs(utcOffsetSeconds) / 3600);
    return line;
}

std::string CSMTP::PrepareBody(const std::string& body) {
    std::string out;
    out.reserve(body.size() + body.size() / 16 + 2);
    bool lineStart = true;
    for (char c : body) {
        // A line starting with '.' gets one more, so the server takes it as text, never as the end.
        if (lineStart && c == '.') {
            out += '.';
        }
        // Set only by '\n', so a '.' right after any line end (and at the very start) is doubled:
        // ".x" becomes "..x".
        lineStart = c == '\n';
        // A lone LF gets a CR before it ("a\nb" becomes "a\r\nb"); an existing CRLF is left as it
        // is, since its CR is already in out.
        if (c == '\n' && (out.empty() || out.back() != '\r')) {
            out += '\r';
        }
        out += c;
    }
    return out;
}
