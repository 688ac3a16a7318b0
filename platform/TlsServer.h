// TLS for the HTTPS listeners: the server context of a listener, one session on an accepted
// socket, and this installation's certificate. The TLS library stays behind this header.
#pragma once

#include <memory>
#include <string>

// Initialises the TLS library once per process. Safe to call from any thread, any number of
// times. The library is never torn down while the process runs, so listeners can be rebuilt
// freely.
void TlsLibraryInit();

// Server-side context shared by all connections of one listener.
class CTlsContext {
public:
    class Impl;  // the library's context; TlsNative.h, for platform's own TLS code

    // Offers TLS 1.2 and 1.3 with ECDHE and AEAD ciphers only. Returns nullptr only when no context can be
    // made at all; a missing or unusable certificate/key still yields a context, see CertificateLoaded().
    static std::shared_ptr<CTlsContext> CreateServer(const std::string& certPemPath,
                                                     const std::string& keyPemPath);

    ~CTlsContext();
    CTlsContext(const CTlsContext&) = delete;
    CTlsContext& operator=(const CTlsContext&) = delete;

    // True when the certificate chain and a matching private key were loaded.
    bool CertificateLoaded() const { return m_certificateLoaded; }
    // Why the certificate or key could not be loaded; empty when CertificateLoaded().
    const std::string& LoadError() const { return m_loadError; }
    Impl& Internals() const { return *m_impl; }

private:
    explicit CTlsContext(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
    bool m_certificateLoaded = false;
    std::string m_loadError;
};

// TLS on one accepted TCP socket. The socket stays owned (and closed) by the caller.
class CTlsSession {
public:
    CTlsSession(std::shared_ptr<CTlsContext> context, int fd);
    ~CTlsSession();
    CTlsSession(const CTlsSession&) = delete;
    CTlsSession& operator=(const CTlsSession&) = delete;

    bool Valid() const;

    // >0 bytes read, 0 when the peer closed the connection, <0 on error. The first call
    // runs the server handshake.
    [[nodiscard]] int Read(void* buf, int len);
    // Bytes written (all of len on success) or <0 on error.
    [[nodiscard]] int Write(const void* buf, int len);

    // Bytes already decrypted and waiting for Read, which the socket no longer shows.
    int Pending() const;
    // Negotiated protocol such as "TLSv1.3"; meaningful after the handshake.
    std::string ProtocolVersion() const;
    // True when the last Read or Write failed only because a non-blocking socket had no
    // data or room yet; the call is to be repeated once the socket is ready.
    bool WouldBlock() const { return m_wouldBlock; }
    // True when that wait is for room to write (a handshake may need to write first).
    bool WantsWrite() const { return m_wantsWrite; }
    // Description of the last Read/Write failure, for the log.
    const std::string& LastError() const { return m_lastError; }

private:
    struct Impl;

    int Fail(int ret);

    std::unique_ptr<Impl> m_impl;
    bool m_broken = false;
    bool m_wouldBlock = false;
    bool m_wantsWrite = false;
    std::string m_lastError;
};

// The TLS library keeps ECC lookup tables per thread and only the owning thread can release
// them: call this on any thread that may do ECC work (a handshake, a key) to release them
// when the thread ends.
void ReleaseEccTablesAtThreadExit();

// Makes sure directory (ending in '/') holds a usable certificate/key pair for this
// installation: zymhttpsrv-cert.pem and zymhttpsrv-key.pem. An existing usable pair is kept;
// otherwise a new P-256 key and a self-signed certificate are generated. Returns the paths in
// certPath/keyPath, or false with a reason in error.
bool EnsureInstallationCredentials(const std::string& directory, std::string& certPath, std::string& keyPath,
                                   std::string& error);
