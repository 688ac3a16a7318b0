/*
 * Puts the ByteStream interface over TLS for accepted and outgoing TCP sockets, and picks plain or
 * TLS for accepted sockets. The server side hands its work to a CTlsSession that shares the
 * listener's CTlsContext and is made on the first Read or Write. The client side drives wolfSSL
 * itself: StartTlsClient builds a TlsClientStream, and Start makes the context, trust store,
 * optional client pair, session and handshake, in that order. Both sides report non-blocking waits
 * through WouldBlock and WantsWrite so that callers repeat the call, and WaitReadable counts
 * decrypted bytes that are still buffered as readable.
 */
#include "TlsStream.h"

#include <sys/socket.h>

#include <climits>

#include "TlsNative.h"

#include <wolfssl/error-ssl.h>
#include <wolfssl/wolfcrypt/error-crypt.h>

namespace platform {

namespace {

// The TLS calls take an int, so a larger request is cut to INT_MAX; a 3 GiB buffer is served at
// most INT_MAX bytes per call, and the caller sees a shorter count.
int ClampLength(size_t length) {
    return length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
}

// Handshake failures that are the server certificate's fault, in an administrator's words;
// null for failures of the protocol itself.
const char* CertificateFault(int err) {
    // Checked in order, first match wins; an error code not listed here gives null, and
    // HandshakeFailure then reports it as a protocol failure.
    static const struct {
        int code;
        const char* words;
    } kFaults[] = {
        {ASN_NO_SIGNER_E, "not issued by a trusted authority"},
        {ASN_SELF_SIGNED_E, "self-signed"},
        {ASN_AFTER_DATE_E, "expired"},
        {ASN_BEFORE_DATE_E, "not valid yet"},
        {DOMAIN_NAME_MISMATCH, "issued for another name"},
        {IPADDR_MISMATCH, "issued for another address"},
        {ASN_SIG_CONFIRM_E, "its signature does not verify"},
        {ASN_SIG_KEY_E, "signed with an unsupported key"},
        {ASN_PATHLEN_INV_E, "its chain is malformed"},
        {ASN_PATHLEN_SIZE_E, "its chain is too long"},
        {ASN_PARSE_E, "it cannot be read"},
        {VERIFY_CERT_ERROR, "it failed verification"},
        {NO_PEER_CERT, "the server sent none"},
    };
    for (const auto& fault : kFaults) {
        if (fault.code == err) {
            return fault.words;
        }
    }
    return nullptr;
}

// "certificate not accepted: WHY (library text)" or "TLS protocol failure: library text".
std::string HandshakeFailure(int err) {
    // An expired certificate, for example, gives "certificate not accepted: expired (" followed by
    // the library's text and ")".
    if (const char* fault = CertificateFault(err)) {
        return std::string("certificate not accepted: ") + fault + " (" + TlsLastError(nullptr, err) + ")";
    }
    return "TLS protocol failure: " + TlsLastError(nullptr, err);
}

class TlsServerStream : public ByteStream {
public:
    TlsServerStream(SocketHandle socket, std::shared_ptr<CTlsContext> context)
        : m_socket(socket), m_context(std::move(context)) {}
    // Close destroys the session while the socket is still open, so anything the session sends as
    // it ends can still reach the peer.
    ~TlsServerStream() override { Close(); }

    long Read(void* buffer, size_t capacity) override {
        CTlsSession* session = Session();
        if (session == nullptr) {
            return -1;
        }
        return session->Read(buffer, ClampLength(capacity));
    }

    long Write(const void* data, size_t length) override {
        CTlsSession* session = Session();
        if (session == nullptr) {
            return -1;
        }
        return session->Write(data, ClampLength(length));
    }

    int WaitReadable(int timeoutMs) override {
        // Decrypted bytes held by the session don't show on the socket, so polling alone could
        // wait while Read would succeed at once. Before the first Read no session exists and only
        // the socket is polled.
        if (m_session && m_session->Pending() > 0) {
            return 1;
        }
        return platform::WaitReadable(m_socket, timeoutMs);
    }

    bool PeerSpokeOrLeft() override { return false; }
    bool WouldBlock() const override { return m_session && m_session->WouldBlock(); }
    bool WantsWrite() const override { return m_session && m_session->WantsWrite(); }

    bool SetIoTimeouts(int timeoutMs) override {
        // Both timeouts are set even when the first one fails, and the result is true only when
        // both took effect.
        bool receive = SetReceiveTimeout(m_socket, timeoutMs);
        bool send = SetSendTimeout(m_socket, timeoutMs);
        return receive && send;
    }

    SocketHandle Socket() const override { return m_socket; }

    void Close() override {
        m_session.reset();
        ShutdownAndClose(m_socket);
    }

private:
    // The session, made on first use; null when none can be made or the stream is closed.
    CTlsSession* Session() {
        if (m_socket == kInvalidSocket) {
            return nullptr;
        }
        if (!m_session) {
            m_session = std::make_unique<CTlsSession>(m_context, m_socket);
        }
        // A session that is not Valid is kept, so later calls return null again and don't try to
        // make a new session.
        return m_session->Valid() ? m_session.get() : nullptr;
    }

    SocketHandle m_socket;
    std::shared_ptr<CTlsContext> m_context;
    std::unique_ptr<CTlsSession> m_session;
};

class TlsClientStream : public ByteStream {
public:
    explicit TlsClientStream(std::unique_ptr<ByteStream> connection) : m_connection(std::move(connection)) {}
    ~TlsClientStream() override { Close(); }

    // Makes the context and session and runs the handshake; false when any of it fails.
    bool Start(const TlsClientOptions& options, std::string& failure) {
        TlsLibraryInit();
        // The handshake does ECC work on this thread, so its tables must be set to be released
        // when the thread ends.
        ReleaseEccTablesAtThreadExit();
        // Most servers never ask for a client certificate, and an alert sent without one
        // beats no alert: a pair that cannot be loaded is left out.
        bool withCredentials = !options.certPemPath.empty() && !options.keyPemPath.empty();
        // Runs at most twice. If the client pair cannot be loaded, the context is freed and built
        // again without it, so no half-loaded pair stays. An early return leaves m_ctx for Close
        // to free.
        for (;;) {
            m_ctx = wolfSSL_CTX_new(wolfSSLv23_client_method());
            if (!m_ctx) {
                failure = "no TLS context could be made";
                return false;
            }
            wolfSSL_CTX_SetMinVersion(m_ctx, WOLFSSL_TLSV1_2);
            if (!TrustAuthorities(options, failure)) {
                return false;
            }
            if (!withCredentials || LoadCredentials(options)) {
                break;
            }
            wolfSSL_CTX_free(m_ctx);
            m_ctx = nullptr;
            withCredentials = false;
        }
        m_ssl = wolfSSL_new(m_ctx);
        // The library reads and writes the socket descriptor directly, not through m_connection's
        // Read and Write.
        if (!m_ssl || wolfSSL_set_fd(m_ssl, m_connection->Socket()) != WOLFSSL_SUCCESS) {
            failure = "no TLS session could be made";
            return false;
        }
        // A vanished server must cost an error code, not the process.
        wolfSSL_SetIOWriteFlags(m_ssl, MSG_NOSIGNAL);
        uint32_t dotted = 0;
        // A host name gets SNI and, with verification on, a name check inside the handshake. A
        // dotted IPv4 address gets neither here and is checked against the certificate after the
        // handshake.
        if (!ParseIPv4(options.serverName, dotted)) {
            wolfSSL_UseSNI(m_ssl, WOLFSSL_SNI_HOST_NAME, options.serverName.data(),
                           static_cast<uint16_t>(options.serverName.size()));
            // The handshake fails unless the certificate names this host (subject
            // alternative names, else the common name).
            if (options.verifyPeer &&
                wolfSSL_check_domain_name(m_ssl, options.serverName.c_str()) != WOLFSSL_SUCCESS) {
                failure = "no TLS session could be made";
                return false;
            }
        }
        int ret = wolfSSL_connect(m_ssl);
        if (ret != WOLFSSL_SUCCESS) {
            failure = HandshakeFailure(wolfSSL_get_error(m_ssl, ret));
            return false;
        }
        // A server given by address must hold a certificate issued for that address.
        if (options.verifyPeer && ParseIPv4(options.serverName, dotted) &&
            !PeerCertificateNamesAddress(options.serverName)) {
            failure = "certificate not accepted: not issued for the address " + options.serverName;
            return false;
        }
        return true;
    }

    long Read(void* buffer, size_t capacity) override {
        // Both flags are cleared on each call, so they only ever describe the latest Read or
        // Write.
        m_wouldBlock = m_wantsWrite = false;
        if (!m_ssl) {
            return -1;
        }
        int ret = wolfSSL_read(m_ssl, buffer, ClampLength(capacity));
        return ret > 0 ? ret : Failed(ret);
    }

    long Write(const void* data, size_t length) override {
        m_wouldBlock = m_wantsWrite = false;
        if (!m_ssl) {
            return -1;
        }
        int ret = wolfSSL_write(m_ssl, data, ClampLength(length));
        return ret > 0 ? ret : Failed(ret);
    }

    int WaitReadable(int timeoutMs) override {
        if (m_ssl && wolfSSL_pending(m_ssl) > 0) {
            return 1;
        }
        return m_connection->WaitReadable(timeoutMs);
    }

    bool PeerSpokeOrLeft() override { return false; }
    bool WouldBlock() const override { return m_wouldBlock; }
    bool WantsWrite() const override { return m_wantsWrite; }
    bool SetIoTimeouts(int timeoutMs) override { return m_connection->SetIoTimeouts(timeoutMs); }
    SocketHandle Socket() const override { return m_connection->Socket(); }

    // The session is freed before the context it was made from, and then the connection is closed.
    // Pointers are nulled, so a second Close skips the TLS part.
    void Close() override {
        if (m_ssl) {
            wolfSSL_free(m_ssl);
            m_ssl = nullptr;
        }
        if (m_ctx) {
            wolfSSL_CTX_free(m_ctx);
            m_ctx = nullptr;
        }
        m_connection->Close();
    }

private:
    bool PeerCertificateNamesAddress(const std::string& address) {
        WOLFSSL_X509* peer = wolfSSL_get_peer_certificate(m_ssl);
        bool named =
            peer != nullptr && wolfSSL_X509_check_ip_asc(peer, address.c_str(), 0) == WOLFSSL_SUCCESS;
        wolfSSL_X509_free(peer);
        return named;
    }

    // With verification on: loads the authorities to trust and asks for the server's
    // certificate to be checked against them. Off: any certificate is taken.
    bool TrustAuthorities(const TlsClientOptions& options, std::string& failure) {
        if (!options.verifyPeer) {
            wolfSSL_CTX_set_verify(m_ctx, WOLFSSL_VERIFY_NONE, nullptr);
            return true;
        }
        int ret = options.caFile.empty()
                      ? wolfSSL_CTX_load_system_CA_certs(m_ctx)
                      : wolfSSL_CTX_load_verify_locations(m_ctx, options.caFile.c_str(), nullptr);
        if (ret != WOLFSSL_SUCCESS) {
            failure = "certificate not accepted: no trusted authority could be loaded from " +
                      (options.caFile.empty() ? std::string("the system's store") : options.caFile) + ": " +
                      TlsLastError(nullptr, ret);
            return false;
        }
        // The server's chain is checked against the loaded authorities during the handshake; a
        // failure ends wolfSSL_connect with an error that CertificateFault can name.
        wolfSSL_CTX_set_verify(m_ctx, WOLFSSL_VERIFY_PEER, nullptr);
        return true;
    }

    bool LoadCredentials(const TlsClientOptions& options) {
        // The chain, then the key, then the check that the key matches the certificate; the first
        // failure stops the rest.
        return wolfSSL_CTX_use_certificate_chain_file(m_ctx, options.certPemPath.c_str()) ==
                   WOLFSSL_SUCCESS &&
               wolfSSL_CTX_use_PrivateKey_file(m_ctx, options.keyPemPath.c_str(), WOLFSSL_FILETYPE_PEM) ==
                   WOLFSSL_SUCCESS &&
               wolfSSL_CTX_check_private_key(m_ctx) == WOLFSSL_SUCCESS;
    }

    // 0 for the peer's close_notify, otherwise -1 with the would-block flags set.
    long Failed(int ret) {
        // WANT_READ sets only m_wouldBlock; WANT_WRITE sets both flags; any other error returns -1
        // with both flags false.
        int err = wolfSSL_get_error(m_ssl, ret);
        if (err == WOLFSSL_ERROR_ZERO_RETURN) {
            return 0;
        }
        m_wouldBlock = err == WOLFSSL_ERROR_WANT_READ || err == WOLFSSL_ERROR_WANT_WRITE;
        m_wantsWrite = err == WOLFSSL_ERROR_WANT_WRITE;
        return -1;
    }

    std::unique_ptr<ByteStream> m_connection;
    WOLFSSL_CTX* m_ctx = nullptr;
    WOLFSSL* m_ssl = nullptr;
    bool m_wouldBlock = false;
    bool m_wantsWrite = false;
};

}  // namespace

std::unique_ptr<ByteStream> AcceptedStream(SocketHandle socket, std::shared_ptr<CTlsContext> tls) {
    if (tls) {
        return std::make_unique<TlsServerStream>(socket, std::move(tls));
    }
    // Without a context the accepted socket is served as plain bytes.
    return std::make_unique<SocketStream>(socket);
}

std::unique_ptr<ByteStream> StartTlsClient(std::unique_ptr<ByteStream> connection,
                                           const TlsClientOptions& options, std::string* failure) {
    if (!connection) {
        // A null connection gives null and leaves failure untouched.
        return nullptr;
    }
    auto stream = std::make_unique<TlsClientStream>(std::move(connection));
    std::string reason;
    if (!stream->Start(options, reason)) {
        if (failure) {
            *failure = reason;
        }
        return nullptr;  // closes the connection
    }
    return stream;
}

}  // namespace platform
