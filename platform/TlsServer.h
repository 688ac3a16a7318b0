// TLS for the HTTPS listeners, built on wolfSSL.
#pragma once

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include <memory>
#include <string>

// Initialises wolfSSL once per process. Safe to call from any thread, any number of times.
// The library is never torn down while the process runs, so listeners can be rebuilt freely.
void TlsLibraryInit();

// Server-side context shared by all connections of one listener.
class CTlsContext {
public:
    // Offers TLS 1.2 and 1.3. Returns nullptr only when no context can be made at all; a
    // missing or unusable certificate/key still yields a context, see CertificateLoaded().
    static std::shared_ptr<CTlsContext> CreateServer(const std::string& certPemPath,
                                                     const std::string& keyPemPath);

    ~CTlsContext();
    CTlsContext(const CTlsContext&) = delete;
    CTlsContext& operator=(const CTlsContext&) = delete;

    // True when the certificate chain and a matching private key were loaded.
    bool CertificateLoaded() const { return m_certificateLoaded; }
    // Why the certificate or key could not be loaded; empty when CertificateLoaded().
    const std::string& LoadError() const { return m_loadError; }
    WOLFSSL_CTX* Native() const { return m_ctx; }

private:
    explicit CTlsContext(WOLFSSL_CTX* ctx) : m_ctx(ctx) {}

    WOLFSSL_CTX* m_ctx;
    bool m_certificateLoaded = false;
    std::string m_loadError;
};

// TLS on one accepted, blocking TCP socket. The socket stays owned (and closed) by the caller.
class CTlsSession {
public:
    CTlsSession(std::shared_ptr<CTlsContext> context, int fd);
    ~CTlsSession();
    CTlsSession(const CTlsSession&) = delete;
    CTlsSession& operator=(const CTlsSession&) = delete;

    bool Valid() const { return m_ssl != nullptr; }

    // >0 bytes read, 0 when the peer closed the connection, <0 on error. The first call
    // runs the server handshake.
    [[nodiscard]] int Read(void* buf, int len);
    // Bytes written (all of len on success) or <0 on error.
    [[nodiscard]] int Write(const void* buf, int len);

    // Negotiated protocol such as "TLSv1.3"; meaningful after the handshake.
    std::string ProtocolVersion() const;
    // True when the last Read or Write failed only because a non-blocking socket had no
    // data or room yet; the call is to be repeated once the socket is ready.
    bool WouldBlock() const { return m_wouldBlock; }
    // True when that wait is for room to write (a handshake may need to write first).
    bool WantsWrite() const { return m_wantsWrite; }
    // Description of the last Read/Write failure, for the log.
    const std::string& LastError() const { return m_lastError; }
    WOLFSSL* Native() const { return m_ssl; }

private:
    int Fail(int ret);

    std::shared_ptr<CTlsContext> m_context;
    WOLFSSL* m_ssl = nullptr;
    bool m_broken = false;
    bool m_wouldBlock = false;
    bool m_wantsWrite = false;
    std::string m_lastError;
};

// wolfSSL keeps ECC lookup tables per thread and only the owning thread can release them:
// call this on any thread that may do ECC work (a handshake, a key) to release them when
// the thread ends.
void ReleaseEccTablesAtThreadExit();

// Human-readable reason for a failed wolfSSL call that returned ret on ssl.
std::string TlsLastError(WOLFSSL* ssl, int ret);

// Makes sure directory (ending in '/') holds a usable certificate/key pair for this
// installation: zymhttpsrv-cert.pem and zymhttpsrv-key.pem. An existing usable pair is kept;
// otherwise a new P-256 key and a self-signed certificate are generated. Returns the paths in
// certPath/keyPath, or false with a reason in error.
bool EnsureInstallationCredentials(const std::string& directory, std::string& certPath, std::string& keyPath,
                                   std::string& error);
