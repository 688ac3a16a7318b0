// Small blocking SMTP client that sends one plain-text mail per session, for the alert mails.
// Plain, implicit TLS (port 465 style) or STARTTLS (RFC 3207, port 587 style), with or without
// a check of the server's certificate, and LOGIN, PLAIN, CRAM-MD5 and NTLM logins.
#pragma once

#include "ByteStream.h"
#include "CBase64.h"
#include "SmtpReplyReader.h"
#include "TlsStream.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

class CSMTP {
public:
    // Bits of AnnouncedMethods(); Authenticate() takes exactly one of them.
    enum AuthMethod { kAuthLogin = 1, kAuthPlain = 2, kAuthNtlm = 4, kAuthCramMd5 = 16 };

    // How the session is protected: not at all, TLS from the first byte, or TLS started with
    // STARTTLS after the greeting and before anything else is said.
    enum class Security { kNone, kImplicitTls, kStartTls };

    CSMTP();
    virtual ~CSMTP();
    CSMTP(const CSMTP&) = delete;
    CSMTP& operator=(const CSMTP&) = delete;

    // Connects, reads the 220 greeting and says EHLO. With kImplicitTls, TLS starts on the
    // first byte. With kStartTls the server must offer STARTTLS in its EHLO reply and accept
    // it with 220; the handshake then runs on the same connection and EHLO is said again,
    // so the login methods are those offered over TLS. A server that does not offer it is
    // refused (stage "STARTTLS"): the caller never gets a plain connection to log in on.
    bool ConnectRemoteServer(const char* server, uint16_t port, Security security);
    // The same with useTls meaning kImplicitTls and its absence kNone.
    bool ConnectRemoteServer(const char* server, uint16_t port, bool useTls);
    // The same dialogue on a connection already made (the stream may be memory in tests);
    // server is the name said in EHLO. The client owns the stream from now on.
    bool ConnectOver(std::unique_ptr<platform::ByteStream> stream, const char* server,
                     Security security = Security::kNone);
    // From the next connect on, TLS sessions check the server's certificate against the
    // authorities in caFile (empty: the system's store) and, for a server given by name,
    // that it is issued for that name. Off by default: any certificate is taken.
    void SetCertificateCheck(bool verify, const std::string& caFile = {});
    // Says QUIT and closes; false when not connected or QUIT could not be sent.
    bool DisconnectRemoteServer();
    // 1 when logged in (or the server says no login is needed), 0 otherwise.
    int Authenticate(int method, const char* account, const char* password);

    void SetSenderName(const char* name);
    void SetSenderEmail(const char* address);
    void SetSubject(const char* subject);
    void SetMessageBody(const char* body);
    // False when the address is empty.
    bool AddRecipient(const char* address, const char* name);

    bool IsConnected() const;
    // Sends the mail to every recipient. True only when the server accepted the sender, the
    // data command and the mail itself.
    bool Send();
    // Login methods named in the EHLO reply, as AuthMethod bits.
    unsigned AnnouncedMethods() const;

    // The installation's own certificate and key (PEM files) offered to servers that ask for one.
    void SetClientCredentials(const std::string& certPemPath, const std::string& keyPemPath);
    // Longest wait for any one reply (60 s by default).
    void SetReplyTimeoutMs(int ms);
    const std::string& LastReply() const;

    // Where the last connect, login or send failed and why: the stage ("resolve",
    // "connect", "TLS handshake", "greeting", "STARTTLS", "login", "sender", "data") and the server's
    // reply or the system's reason. An empty stage when nothing failed.
    struct Failure {
        std::string stage;
        std::string reason;
    };
    const Failure& LastFailure() const { return m_failure; }
    // Every line said from now on, "C: " for the client's and "S: " for the server's; what
    // the client says in answer to a 334 challenge (account, password, their digests) is
    // written as "C: (credentials hidden)". Null stops it.
    void SetTranscript(std::vector<std::string>* transcript) { m_transcript = transcript; }
    // The recipients the server refused in the last Send, "address: reply" each (a refused
    // recipient does not fail the mail while another takes it).
    const std::vector<std::string>& RefusedRecipients() const { return m_refusedRecipients; }

    // "Date:  Sun, 3 Mar 2024 14:05:09 -0500\r\n" for a local time and its offset from UTC.
    static std::string FormatDateLine(const struct tm& local, long utcOffsetSeconds);
    // The body as it goes after DATA: CRLF line ends and leading dots doubled.
    static std::string PrepareBody(const std::string& body);

private:
    bool OpenConnection(const std::string& server, uint16_t port, bool useTls);
    bool Greet(const std::string& server, Security security);
    // Says EHLO and notes the login methods offered; reply gets the server's answer.
    bool SayEhlo(const std::string& server, std::string& reply);
    // STARTTLS, the handshake on the same connection and EHLO again.
    bool StartTls(const std::string& server, const std::string& ehloReply);
    platform::TlsClientOptions TlsOptions(const std::string& server) const;
    void CloseConnection();

    bool SendText(const std::string& text);
    int ReadReply(std::string& reply, size_t size);
    void KeepLastReply(const std::string& reply);
    int GetResponse();
    std::vector<uint8_t> Challenge() const;

    bool AuthLogin(const std::string& account, const std::string& password);
    bool AuthPlain(const std::string& account, const std::string& password);
    bool AuthCramMd5(const std::string& account, const std::string& password);
    bool AuthNtlm(const std::string& account, const std::string& password);

    bool FormatHeader(std::string& header) const;
    // Notes the failure and returns false.
    bool Fail(const char* stage, std::string reason);
    // The last reply as one line, or what came instead of one.
    std::string ReplyOrWhatCame() const;

    CBase64 m_base64;
    std::string m_lastReply;
    std::unique_ptr<platform::ByteStream> m_stream;  // plain or TLS; null when not connected
    SmtpReplyReader m_replies;                       // the replies on m_stream
    bool m_connectionLost = false;                   // the last reply read found the connection gone
    bool m_connected = false;
    unsigned m_methods = 0;
    std::string m_senderEmail;
    std::string m_senderName;
    std::string m_subject;
    std::string m_body;
    std::vector<std::string> m_recipients;  // "name<address>"
    std::string m_clientCertPath;
    std::string m_clientKeyPath;
    bool m_verifyCertificate = false;
    std::string m_caFile;
    std::string m_peer;  // "address:port" of the connection, for the reasons of failures
    int m_replyTimeoutMs = 60000;
    Failure m_failure;
    std::vector<std::string> m_refusedRecipients;
    std::vector<std::string>* m_transcript = nullptr;
    // Adds the lines of text, each prefixed; the client's after a 334 are hidden.
    void Transcribe(const char* prefix, const std::string& text);
};
