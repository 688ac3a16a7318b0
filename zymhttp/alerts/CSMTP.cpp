#include "CSMTP.h"

#include "CStrUtil.h"
#include "MailCrypto.h"
#include "TlsServer.h"

#include <wolfssl/wolfcrypt/ecc.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr size_t kLastReplySize = 8192;
constexpr size_t kResponseSize = 8192;
constexpr size_t kEhloReplySize = 4096;
constexpr size_t kQuitReplySize = 4096;
constexpr size_t kNtlmReplySize = 2048;
constexpr size_t kReadPieceSize = 1024;
constexpr int kMoreDataWaitMs = 100;
constexpr size_t kChallengeTextLimit = 256;

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct MethodName {
    const char* name;
    unsigned bit;
};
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
    return std::atoi(reply.substr(0, 3).c_str());
}

// Weekday (0 = Sunday) of a civil date, whatever the caller left in tm_wday.
int DayOfWeek(int year, int month, int day) {
    static const int kMonthShift[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) {
        year -= 1;
    }
    int w = (year + year / 4 - year / 100 + year / 400 + kMonthShift[month - 1] + day) % 7;
    return w < 0 ? w + 7 : w;
}

bool ConnectWithTimeout(int fd, const sockaddr* address, socklen_t length, int timeoutMs) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return false;
    }
    if (connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS) {
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (poll(&p, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 ||
            error != 0) {
            return false;
        }
    }
    return fcntl(fd, F_SETFL, flags) == 0;
}

bool IsDottedAddress(const std::string& host) {
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

CSMTP::CSMTP() = default;

CSMTP::~CSMTP() {
    if (m_connected) {
        DisconnectRemoteServer();
    }
    CloseConnection();
}

bool CSMTP::ConnectRemoteServer(const char* server, uint16_t port, bool useTls) {
    if (m_connected) {
        DisconnectRemoteServer();
    }
    CloseConnection();
    m_connected = false;
    m_useTls = useTls;
    m_methods = 0;

    std::string host = Safe(server);
    if (host.empty() || !OpenSocket(host.c_str(), port)) {
        return false;
    }
    if (GetResponse() != 220 || !SendText("ehlo " + host + "\r\n")) {
        CloseConnection();
        return false;
    }
    // The methods are taken from the reply whatever its code says.
    std::string reply;
    ReadReply(reply, kEhloReplySize);
    for (const MethodName& m : kMethodNames) {
        if (reply.find(m.name) != std::string::npos) {
            m_methods |= m.bit;
        }
    }
    m_connected = true;
    return true;
}

bool CSMTP::OpenSocket(const char* server, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(server, std::to_string(port).c_str(), &hints, &results) != 0) {
        return false;
    }
    for (addrinfo* a = results; a && m_socket < 0; a = a->ai_next) {
        m_socket = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (m_socket < 0) {
            continue;
        }
        if (!ConnectWithTimeout(m_socket, a->ai_addr, a->ai_addrlen, m_replyTimeoutMs)) {
            CloseConnection();
            continue;
        }
        ApplySocketTimeouts();
        if (m_useTls && !StartTls(server)) {
            CloseConnection();
        }
    }
    freeaddrinfo(results);
    return m_socket >= 0;
}

bool CSMTP::StartTls(const std::string& host) {
    TlsLibraryInit();
    ReleaseEccTablesAtThreadExit();
    // A pair that cannot be loaded is left out: most servers never ask for a client certificate, and
    // an alert sent without one beats no alert.
    bool withCredentials = !m_clientCertPath.empty() && !m_clientKeyPath.empty();
    for (;;) {
        m_tlsContext = wolfSSL_CTX_new(wolfSSLv23_client_method());
        if (!m_tlsContext) {
            return false;
        }
        wolfSSL_CTX_SetMinVersion(m_tlsContext, WOLFSSL_TLSV1_2);
        wolfSSL_CTX_set_verify(m_tlsContext, WOLFSSL_VERIFY_NONE, nullptr);
        if (!withCredentials || (wolfSSL_CTX_use_certificate_chain_file(
                                     m_tlsContext, m_clientCertPath.c_str()) == WOLFSSL_SUCCESS &&
                                 wolfSSL_CTX_use_PrivateKey_file(m_tlsContext, m_clientKeyPath.c_str(),
                                                                 WOLFSSL_FILETYPE_PEM) == WOLFSSL_SUCCESS &&
                                 wolfSSL_CTX_check_private_key(m_tlsContext) == WOLFSSL_SUCCESS)) {
            break;
        }
        wolfSSL_CTX_free(m_tlsContext);
        m_tlsContext = nullptr;
        withCredentials = false;
    }
    m_tls = wolfSSL_new(m_tlsContext);
    if (!m_tls || wolfSSL_set_fd(m_tls, m_socket) != WOLFSSL_SUCCESS) {
        return false;
    }
    // A vanished server must cost an error code, not the process.
    wolfSSL_SetIOWriteFlags(m_tls, MSG_NOSIGNAL);
    if (!IsDottedAddress(host)) {
        wolfSSL_UseSNI(m_tls, WOLFSSL_SNI_HOST_NAME, host.data(), uint16_t(host.size()));
    }
    return wolfSSL_connect(m_tls) == WOLFSSL_SUCCESS;
}

void CSMTP::CloseConnection() {
    if (m_tls) {
        wolfSSL_free(m_tls);
        m_tls = nullptr;
    }
    if (m_tlsContext) {
        wolfSSL_CTX_free(m_tlsContext);
        m_tlsContext = nullptr;
    }
    if (m_socket >= 0) {
        shutdown(m_socket, SHUT_RDWR);
        close(m_socket);
        m_socket = -1;
    }
}

// Blocking reads and writes (TLS records included) give up after the reply limit too.
void CSMTP::ApplySocketTimeouts() {
    if (m_socket < 0) {
        return;
    }
    timeval tv{m_replyTimeoutMs / 1000, (m_replyTimeoutMs % 1000) * 1000};
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool CSMTP::DisconnectRemoteServer() {
    if (!m_connected) {
        std::printf("Not connected to server!\r\n");
        return false;
    }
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
    if (m_socket < 0) {
        return false;
    }
    size_t sent = 0;
    while (sent < text.size()) {
        long n;
        if (m_tls) {
            n = wolfSSL_write(m_tls, text.data() + sent, int(text.size() - sent));
        } else {
            n = send(m_socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
        }
        if (n <= 0) {
            return false;
        }
        sent += size_t(n);
    }
    return true;
}

// >0 bytes read, 0 end of stream, <0 failure.
long CSMTP::ReadSome(char* buffer, size_t size) {
    if (m_tls) {
        return wolfSSL_read(m_tls, buffer, int(size));
    }
    long n;
    do {
        n = recv(m_socket, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

// 1 when data can be read now, 0 when none came in time, -1 on failure.
int CSMTP::WaitReadable(int timeoutMs) {
    if (m_tls && wolfSSL_pending(m_tls) > 0) {
        return 1;
    }
    pollfd p{m_socket, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// A reply may come in pieces: read until the server has been quiet for a moment. An error or the end
// of the stream makes the whole reply empty.
int CSMTP::ReadReply(std::string& reply, size_t size) {
    reply.clear();
    if (m_socket < 0) {
        return 0;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_replyTimeoutMs);
    bool failed = WaitReadable(m_replyTimeoutMs) != 1;
    while (!failed && reply.size() < size) {
        char piece[kReadPieceSize];
        long n = ReadSome(piece, std::min(sizeof piece, size - reply.size()));
        if (n <= 0) {
            failed = true;
            break;
        }
        reply.append(piece, size_t(n));
        // A server that keeps trickling bytes still gets no more than the reply limit.
        if (std::chrono::steady_clock::now() >= deadline || WaitReadable(kMoreDataWaitMs) != 1) {
            break;
        }
    }
    if (failed) {
        reply.clear();
    }
    KeepLastReply(reply);
    return int(reply.size());
}

// One read only, for the last step of an NTLM login.
int CSMTP::ReadReplyOnce(std::string& reply, size_t size) {
    reply.clear();
    if (m_socket < 0) {
        return 0;
    }
    if (WaitReadable(m_replyTimeoutMs) == 1) {
        std::vector<char> buffer(size);
        long n = ReadSome(buffer.data(), buffer.size());
        if (n > 0) {
            reply.assign(buffer.data(), size_t(n));
        }
    }
    KeepLastReply(reply);
    return int(reply.size());
}

void CSMTP::KeepLastReply(const std::string& reply) {
    m_lastReply.assign(reply, 0, std::min(reply.size(), kLastReplySize));
}

int CSMTP::GetResponse() {
    std::string reply;
    if (ReadReply(reply, kResponseSize) == 0) {
        return 0;
    }
    return ReplyCode(reply);
}

// The base64 text after "334 " in the last reply, decoded.
std::vector<uint8_t> CSMTP::Challenge() const {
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
    if (!mailcrypto::HmacMd5(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                             challenge.data(), challenge.size(), digest)) {
        return false;
    }
    std::string answer = account + " " + CStrUtil::HexText(digest.data(), digest.size());
    return SendText(m_base64.Encode(answer) + "\r\n") && GetResponse() == 235;
}

bool CSMTP::AuthNtlm(const std::string& account, const std::string& password) {
    if (!SendText("auth ntlm " + m_base64.Encode(mailcrypto::NtlmNegotiateMessage()) + "\r\n")) {
        return false;
    }
    std::string reply;
    if (ReadReply(reply, kNtlmReplySize) == 0 || ReplyCode(reply) != 334) {
        return false;
    }
    mailcrypto::DesBlock serverChallenge;
    mailcrypto::Digest16 ntHash;
    mailcrypto::NtlmResponse response;
    if (!mailcrypto::NtlmServerChallenge(Challenge(), serverChallenge) ||
        !mailcrypto::NtlmNtHash(password, ntHash) ||
        !mailcrypto::NtlmV1Response(ntHash, serverChallenge, response)) {
        return false;
    }
    std::vector<uint8_t> type3 = mailcrypto::NtlmAuthenticateMessage(account, response);
    if (!SendText(m_base64.Encode(type3) + "\r\n")) {
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kMoreDataWaitMs));
    return ReadReplyOnce(reply, kNtlmReplySize) > 0 && ReplyCode(reply) == 235;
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
    m_replyTimeoutMs = ms > 0 ? ms : 1;
    ApplySocketTimeouts();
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
    if (!SendText("MAIL FROM:<" + m_senderEmail + ">\r\n") || !IsReplyClass(GetResponse(), 2)) {
        return false;
    }
    for (const std::string& recipient : m_recipients) {
        size_t open = recipient.rfind('<');
        std::string address = recipient.substr(open + 1, recipient.size() - open - 2);
        if (!SendText("RCPT TO: <" + address + ">\r\n")) {
            return false;
        }
        GetResponse();
    }
    if (!SendText("DATA\r\n") || !IsReplyClass(GetResponse(), 3)) {
        return false;
    }
    if (!SendText(header) || !SendText(PrepareBody(m_body)) || !SendText("\r\n.\r\n")) {
        return false;
    }
    return IsReplyClass(GetResponse(), 2);
}

bool CSMTP::FormatHeader(std::string& header) const {
    if (m_recipients.empty()) {
        std::printf("Please add a message recipient!\r\n");
        return false;
    }
    header.clear();
    if (!m_senderName.empty()) {
        header += "From: " + m_senderName + "<" + m_senderEmail + ">\r\n";
    }
    header += "To: ";
    for (size_t i = 0; i < m_recipients.size(); ++i) {
        header += (i ? "," : "") + m_recipients[i];
    }
    header += "\r\nCc: \r\n";
    if (!m_subject.empty()) {
        header += "Subject: " + m_subject + "\r\n";
    }
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    header += FormatDateLine(local, local.tm_gmtoff);
    header += "MIME-Version: 1.0\r\nContent-type: text/plain; charset=US-ASCII\r\n\r\n";
    return true;
}

std::string CSMTP::FormatDateLine(const struct tm& local, long utcOffsetSeconds) {
    int year = local.tm_year + 1900;
    int month = local.tm_mon;
    if (month < 0 || month > 11) {
        month = 0;
    }
    char line[96];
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
        lineStart = c == '\n';
        if (c == '\n' && (out.empty() || out.back() != '\r')) {
            out += '\r';
        }
        out += c;
    }
    return out;
}
