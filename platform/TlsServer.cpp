/*
 * Builds server TLS contexts and per-connection sessions on wolfSSL, and creates a self-signed
 * P-256 certificate and key when an installation has no usable pair. CTlsContext::CreateServer
 * makes a library context limited to TLS 1.2 and up with the cipher list below, then loads and
 * cross-checks the PEM files through LoadCredentials. CTlsSession wraps one library session on a
 * socket and turns library results into byte counts, 0 at end of stream, or a negative value with
 * m_wouldBlock, m_wantsWrite and m_broken describing the failure. EnsureInstallationCredentials,
 * holding g_credentialsMutex, probes the existing pair with a full server context, and otherwise
 * generates, writes and renames a new pair into place.
 */
#include "TlsServer.h"

#include "TlsNative.h"

#include <wolfssl/wolfcrypt/asn_public.h>
#include <wolfssl/wolfcrypt/ecc.h>
#include <wolfssl/wolfcrypt/error-crypt.h>
#include <wolfssl/wolfcrypt/random.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FileOps.h"

namespace {

constexpr const char* kCertFileName = "zymhttpsrv-cert.pem";
constexpr const char* kKeyFileName = "zymhttpsrv-key.pem";
constexpr const char* kOrganization = "ZymHttpSrv";
constexpr int kValidityYears = 10;

// What the listeners offer, in order of preference: the TLS 1.3 AEAD suites, then for
// TLS 1.2 only ephemeral ECDH key exchange with an AEAD cipher, for ECDSA and for RSA
// certificates. CBC (with SHA-1 or SHA-2), RSA key exchange, finite-field DH, CCM, 3DES,
// RC4 and NULL are left out, whatever else the library was built with.
constexpr const char* kServerCipherList =
    "TLS13-AES128-GCM-SHA256:TLS13-AES256-GCM-SHA384:TLS13-CHACHA20-POLY1305-SHA256:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Serialises generation so concurrent callers never interleave two different pairs.
std::mutex g_credentialsMutex;

// Error text for a failed wolfCrypt call: the step, the library's description of ret, and ret
// itself in parentheses.
std::string CryptoError(const char* what, int ret) {
    return std::string(what) + " failed: " + wc_GetErrorString(ret) + " (" + std::to_string(ret) + ")";
}

std::string SysError(const std::string& what, int err) {
    return what + ": " + std::strerror(err);
}

// Key material buffer wiped on release.
struct SecretBuffer {
    std::vector<unsigned char> data;
    explicit SecretBuffer(size_t n) : data(n) {}
    // explicit_bzero is used because the compiler may not remove it as a dead store before the
    // vector frees the memory.
    ~SecretBuffer() {
        if (!data.empty()) {
            explicit_bzero(data.data(), data.size());
        }
    }
};

// ok records that wc_InitRng succeeded, so the destructor frees only an initialised generator;
// every early return in the callers relies on this.
struct RngGuard {
    WC_RNG rng{};
    bool ok = false;
    ~RngGuard() {
        if (ok) {
            wc_FreeRng(&rng);
        }
    }
};

struct EccKeyGuard {
    ecc_key key{};
    bool ok = false;
    ~EccKeyGuard() {
        if (ok) {
            wc_ecc_free(&key);
        }
    }
};

// Reads a whole (small) file; returns false with error set.
bool ReadSmallFile(const std::string& path, SecretBuffer& out, size_t& size, std::string& error) {
    // Files over 1 MiB are refused before anything is read.
    constexpr off_t kMaxSize = 1 << 20;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = SysError("cannot read " + path, errno);
        return false;
    }
    struct stat st {};
    // fstat on the open descriptor checks the file that is actually read; directories, devices and
    // FIFOs are rejected here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSize) {
        error = path + " is not a regular file of sensible size";
        ::close(fd);
        return false;
    }
    // One byte more than the file, zero-filled, so the PEM text is followed by a terminating zero;
    // size counts only the bytes read.
    out.data.assign(static_cast<size_t>(st.st_size) + 1, 0);
    size = 0;
    while (size < static_cast<size_t>(st.st_size)) {
        ssize_t n = ::read(fd, out.data.data() + size, static_cast<size_t>(st.st_size) - size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = SysError("cannot read " + path, errno);
            ::close(fd);
            return false;
        }
        // A file that shrank after fstat ends the loop early, and the bytes read so far are
        // returned as success.
        if (n == 0) {
            break;
        }
        size += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

// wolfSSL's own pair check does not recompute the public point of an EC key, so a foreign
// EC key passes it. Derive the point from the private scalar and compare it with the
// certificate's. Keys of other types are left to wolfSSL.
bool EccKeyMatchesCertificate(const unsigned char* certPem, size_t certSz, const unsigned char* keyPem,
                              size_t keySz) {
    // PEM is larger than the DER it encodes, so keySz bytes hold the decoded key.
    SecretBuffer der(keySz);
    int derSz = wc_KeyPemToDer(keyPem, static_cast<int>(keySz), der.data.data(),
                               static_cast<int>(der.data.size()), nullptr);
    // This runs only after wolfSSL_CTX_check_private_key has accepted the pair, so a key that does
    // not decode here is left to that check.
    if (derSz <= 0) {
        return true;
    }
    word32 idx = 0;
    // For a PKCS#8 key idx moves past the wrapper to the inner key; for a traditional key the call
    // fails and decoding starts at byte 0.
    if (wc_GetPkcs8TraditionalOffset(der.data.data(), &idx, static_cast<word32>(derSz)) < 0) {
        idx = 0;
    }
    EccKeyGuard priv;
    if (wc_ecc_init(&priv.key) != 0) {
        return false;
    }
    priv.ok = true;
    // A decode failure means RSA or another key type, which wolfSSL's own pair check already
    // covered.
    if (wc_EccPrivateKeyDecode(der.data.data(), &idx, &priv.key, static_cast<word32>(derSz)) != 0) {
        return true;  // not an EC key
    }
    RngGuard rng;
    if (wc_InitRng(&rng.rng) != 0) {
        return false;
    }
    rng.ok = true;
    // Recomputes the public point from the private scalar into priv.key.pubkey, replacing whatever
    // point the key file itself carried.
    if (wc_ecc_make_pub_ex(&priv.key, nullptr, &rng.rng) != 0) {
        return false;
    }

    WOLFSSL_X509* x509 =
        wolfSSL_X509_load_certificate_buffer(certPem, static_cast<int>(certSz), WOLFSSL_FILETYPE_PEM);
    if (!x509) {
        return false;
    }
    // The certificate's public key in DER; any failure to extract or decode it counts as a
    // mismatch.
    unsigned char spki[1024];
    int spkiSz = sizeof(spki);
    int ret = wolfSSL_X509_get_pubkey_buffer(x509, spki, &spkiSz);
    wolfSSL_X509_free(x509);
    if (ret != WOLFSSL_SUCCESS) {
        return false;
    }
    EccKeyGuard pub;
    if (wc_ecc_init(&pub.key) != 0) {
        return false;
    }
    pub.ok = true;
    idx = 0;
    if (wc_EccPublicKeyDecode(spki, &idx, &pub.key, static_cast<word32>(spkiSz)) != 0) {
        return false;  // EC private key, certificate for something else
    }
    // The pair matches only when both keys are on the same curve and the recomputed point equals
    // the certificate's point.
    return priv.key.dp && pub.key.dp && priv.key.dp->id == pub.key.dp->id &&
           wc_ecc_cmp_point(&priv.key.pubkey, &pub.key.pubkey) == MP_EQ;
}

// Loads certificate chain and key into ctx; returns an empty string on success.
std::string LoadCredentials(WOLFSSL_CTX* ctx, const std::string& certPath, const std::string& keyPath) {
    std::string error;
    SecretBuffer cert(0), key(0);
    size_t certSz = 0, keySz = 0;
    // The certificate is read first; whichever read fails first supplies the error.
    if (!ReadSmallFile(certPath, cert, certSz, error) || !ReadSmallFile(keyPath, key, keySz, error)) {
        return error;
    }
    // Loads the leaf and any intermediates from the one PEM file; the key is then checked against
    // the leaf loaded here.
    int ret = wolfSSL_CTX_use_certificate_chain_buffer_format(
        ctx, cert.data.data(), static_cast<long>(certSz), WOLFSSL_FILETYPE_PEM);
    if (ret != WOLFSSL_SUCCESS) {
        return "cannot load certificate " + certPath + ": " + TlsLastError(nullptr, ret);
    }
    ret = wolfSSL_CTX_use_PrivateKey_buffer(ctx, key.data.data(), static_cast<long>(keySz),
                                            WOLFSSL_FILETYPE_PEM);
    if (ret != WOLFSSL_SUCCESS) {
        return "cannot load private key " + keyPath + ": " + TlsLastError(nullptr, ret);
    }
    // check_private_key runs first, so EccKeyMatchesCertificate only sees pairs wolfSSL already
    // accepts; either failing gives the same message.
    if (wolfSSL_CTX_check_private_key(ctx) != WOLFSSL_SUCCESS ||
        !EccKeyMatchesCertificate(cert.data.data(), certSz, key.data.data(), keySz)) {
        return "private key " + keyPath + " does not match certificate " + certPath;
    }
    return {};
}

// True when the files form a pair a server context would accept.
bool PairUsable(const std::string& certPath, const std::string& keyPath) {
    // Going through CreateServer applies the same version floor, cipher list and key checks a
    // listener's context gets.
    auto probe = CTlsContext::CreateServer(certPath, keyPath);
    return probe && probe->CertificateLoaded();
}

// A file we may not read must not be silently replaced; only a missing one may be.
bool CheckReadableOrMissing(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The file is opened only to learn whether it can be read; its contents are judged later by
    // PairUsable.
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == ENOENT) {
        return true;
    }
    error = SysError("cannot read " + path, errno);
    return false;
}

// Days from now until the same calendar date kValidityYears later (wolfSSL counts validity in days).
int ValidityDays() {
    // Example: if the coming ten years hold three leap days, end - now is 3653 days; any partial
    // day is truncated by the division.
    time_t now = ::time(nullptr);
    struct tm later {};
    ::gmtime_r(&now, &later);
    later.tm_year += kValidityYears;
    time_t end = ::timegm(&later);
    // If the clock or conversion fails, or end is not after now, ten years of 365 days (3650) are
    // used instead.
    if (now == static_cast<time_t>(-1) || end == static_cast<time_t>(-1) || end <= now) {
        return kValidityYears * 365;
    }
    return static_cast<int>((end - now) / 86400);
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is kept out of gethostname's reach, so a truncated name still ends in the zero
    // the buffer started with; a failed or empty lookup gives "localhost".
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

void CopyName(char (&dst)[CTC_NAME_SIZE], const std::string& src) {
    // strncpy writes no terminator when src fills the field, so the last byte is set explicitly;
    // longer names are cut to CTC_NAME_SIZE - 1 characters.
    std::strncpy(dst, src.c_str(), CTC_NAME_SIZE - 1);
    dst[CTC_NAME_SIZE - 1] = '\0';
}

// GeneralNames: dNSName "localhost", iPAddress 127.0.0.1.
constexpr unsigned char kAltNames[] = {0x30, 0x11, 0x82, 0x09, 'l',  'o',  'c',  'a',  'l', 'h',
                                       'o',  's',  't',  0x87, 0x04, 0x7f, 0x00, 0x00, 0x01};

int DerToPem(const unsigned char* der, int derSz, int type, std::vector<unsigned char>& pem) {
    // Twice the DER length plus 256 bytes covers base64's 4/3 growth, line breaks and the header
    // and footer lines; the return is the PEM length or a negative error.
    pem.assign(static_cast<size_t>(derSz) * 2 + 256, 0);
    return wc_DerToPem(der, static_cast<word32>(derSz), pem.data(), static_cast<word32>(pem.size()), type);
}

bool GeneratePair(std::string& certPem, SecretBuffer& keyPem, int& keyPemSz, std::string& error) {
    RngGuard rng;
    int ret = wc_InitRng(&rng.rng);
    if (ret != 0) {
        error = CryptoError("random generator init", ret);
        return false;
    }
    rng.ok = true;

    EccKeyGuard key;
    ret = wc_ecc_init(&key.key);
    if (ret != 0) {
        error = CryptoError("key init", ret);
        return false;
    }
    key.ok = true;
    // A 32-byte key on P-256, matching the SHA-256 with ECDSA signature type set below.
    ret = wc_ecc_make_key_ex(&rng.rng, 32, &key.key, ECC_SECP256R1);
    if (ret != 0) {
        error = CryptoError("P-256 key generation", ret);
        return false;
    }

    // Cert carries a large alt-names buffer; keep it off the stack.
    auto cert = std::make_unique<Cert>();
    ret = wc_InitCert(cert.get());
    if (ret != 0) {
        error = CryptoError("certificate init", ret);
        return false;
    }
    cert->sigType = CTC_SHA256wECDSA;
    cert->daysValid = ValidityDays();
    // A self-signed leaf certificate, not a certificate authority.
    cert->isCA = 0;
    cert->selfSigned = 1;
    // The common name is this host's name as HostName reports it.
    CopyName(cert->subject.commonName, HostName());
    CopyName(cert->subject.org, kOrganization);
    std::memcpy(cert->altNames, kAltNames, sizeof(kAltNames));
    cert->altNamesSz = sizeof(kAltNames);

    // Both identifiers come from the same key, since the certificate is signed by its own key.
    if ((ret = wc_SetSubjectKeyIdFromPublicKey_ex(cert.get(), ECC_TYPE, &key.key)) != 0 ||
        (ret = wc_SetAuthKeyIdFromPublicKey_ex(cert.get(), ECC_TYPE, &key.key)) != 0) {
        error = CryptoError("key identifier", ret);
        return false;
    }
    if ((ret = wc_SetKeyUsage(cert.get(), "digitalSignature")) != 0 ||
        (ret = wc_SetExtKeyUsage(cert.get(), "serverAuth")) != 0) {
        error = CryptoError("key usage", ret);
        return false;
    }

    std::vector<unsigned char> certDer(4096);
    // wc_MakeCert_ex writes only the unsigned body into certDer and sets cert->bodySz;
    // wc_SignCert_ex then signs those bytes in place and returns the full certificate length,
    // which is what goes to PEM.
    ret = wc_MakeCert_ex(cert.get(), certDer.data(), static_cast<word32>(certDer.size()), ECC_TYPE, &key.key,
                         &rng.rng);
    if (ret < 0) {
        error = CryptoError("certificate encoding", ret);
        return false;
    }
    int certDerSz = wc_SignCert_ex(cert->bodySz, CTC_SHA256wECDSA, certDer.data(),
                                   static_cast<word32>(certDer.size()), ECC_TYPE, &key.key, &rng.rng);
    if (certDerSz < 0) {
        error = CryptoError("certificate signing", certDerSz);
        return false;
    }
    std::vector<unsigned char> pem;
    ret = DerToPem(certDer.data(), certDerSz, CERT_TYPE, pem);
    if (ret < 0) {
        error = CryptoError("certificate PEM encoding", ret);
        return false;
    }
    certPem.assign(reinterpret_cast<const char*>(pem.data()), static_cast<size_t>(ret));

    // The DER form of the key lives only in a SecretBuffer, wiped when this function returns.
    SecretBuffer keyDer(1024);
    int keyDerSz = wc_EccKeyToDer(&key.key, keyDer.data.data(), static_cast<word32>(keyDer.data.size()));
    if (keyDerSz < 0) {
        error = CryptoError("private key encoding", keyDerSz);
        return false;
    }
    // keyPem is the caller's buffer with the caller's size; keyPemSz receives the PEM length,
    // which is all the caller writes out.
    keyPemSz = wc_DerToPem(keyDer.data.data(), static_cast<word32>(keyDerSz), keyPem.data.data(),
                           static_cast<word32>(keyPem.data.size()), ECC_PRIVATEKEY_TYPE);
    if (keyPemSz < 0) {
        error = CryptoError("private key PEM encoding", keyPemSz);
        return false;
    }
    return true;
}

// Writes data to a fresh owner-only file next to path, in directory, owned as
// fileops::GiveToDirectoryOwner says. Returns the temporary name, or empty with error set.
std::string WriteTemporary(const std::string& directory, const std::string& path, const unsigned char* data,
                           size_t size, std::string& error) {
    // Names are path.tmp.<pid>.<n>: the counter keeps calls in one process apart and the pid keeps
    // processes apart.
    static unsigned counter = 0;  // guarded by g_credentialsMutex
    std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    // O_EXCL refuses an existing file and O_NOFOLLOW refuses a symlink at the name, so data goes
    // only into a file created by this call.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left behind by an earlier crash of a process that had our pid.
        ::unlink(tmp.c_str());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    }
    if (fd < 0) {
        error = SysError("cannot create " + tmp, errno);
        return {};
    }
    // fchmod sets exactly 0600, since the creation mode was reduced by the umask; mode and owner
    // are set before any data is written.
    int err = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    std::string ownerFailure;
    if (err == 0 && !fileops::GiveToDirectoryOwner(fd, directory, ownerFailure)) {
        error = ownerFailure;
        ::close(fd);
        ::unlink(tmp.c_str());
        return {};
    }
    size_t done = 0;
    while (err == 0 && done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            // A write of zero bytes would loop forever, so it becomes EIO; EINTR retries the same
            // remaining chunk.
            err = EIO;
        } else if (errno != EINTR) {
            err = errno;
        }
    }
    // fsync before the caller's rename, so the renamed file does not appear with missing contents
    // after a crash.
    if (err == 0 && ::fsync(fd) != 0) {
        err = errno;
    }
    // A close error counts only when nothing failed earlier, so the first error is the one
    // reported.
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        error = SysError("cannot write " + tmp, err);
        ::unlink(tmp.c_str());
        return {};
    }
    return tmp;
}

void SyncDirectory(const std::string& directory) {
    // Flushes the renamed directory entries to disk; failures are ignored because the files are
    // already in place.
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// wolfSSL keeps ECC lookup tables per thread and only the owning thread can release them.
// Every entry point that may do ECC work registers this thread for the release at its exit.
void ReleaseEccTablesAtThreadExit() {
#ifdef FP_ECC
    // Its destructor runs when the thread that created it exits, freeing that thread's tables.
    struct Release {
        ~Release() { wc_ecc_fp_free(); }
    };
    // thread_local, so it is constructed on each thread's first call and destroyed at that
    // thread's exit; without FP_ECC the function does nothing.
    static thread_local Release release;
    (void)release;
#endif
}

void TlsLibraryInit() {
    // call_once runs wolfSSL_Init once even when several threads arrive together; later calls
    // return at once.
    static std::once_flag once;
    // No matching wolfSSL_Cleanup: sessions may live until the very end of the process.
    std::call_once(once, [] { wolfSSL_Init(); });
}

std::string TlsLastError(WOLFSSL* ssl, int ret) {
    int err = ssl ? wolfSSL_get_error(ssl, ret) : ret;
    // Zeroed, so the text stays terminated even if the library writes nothing into it.
    char text[WOLFSSL_MAX_ERROR_SZ] = {};
    wolfSSL_ERR_error_string_n(static_cast<unsigned long>(err), text, sizeof(text));
    return std::string(text) + " (" + std::to_string(err) + ")";
}

std::shared_ptr<CTlsContext> CTlsContext::CreateServer(const std::string& certPemPath,
                                                       const std::string& keyPemPath) {
    TlsLibraryInit();
    ReleaseEccTablesAtThreadExit();
    // The version-flexible method; the floor is raised to TLS 1.2 below.
    WOLFSSL_METHOD* method = wolfSSLv23_server_method();
    if (!method) {
        return nullptr;
    }
    WOLFSSL_CTX* ctx = wolfSSL_CTX_new(method);
    if (!ctx) {
        return nullptr;
    }
    // ctx is handed to Impl at once, so every later early return frees it through the context's
    // destructor.
    std::shared_ptr<CTlsContext> context(new CTlsContext(std::make_unique<Impl>(ctx)));
    if (wolfSSL_CTX_SetMinVersion(ctx, WOLFSSL_TLSV1_2) != WOLFSSL_SUCCESS ||
        wolfSSL_CTX_set_cipher_list(ctx, kServerCipherList) != WOLFSSL_SUCCESS) {
        // A failure here yields null, unlike bad credentials below.
        return nullptr;
    }
    // Credential errors do not fail creation: the context is returned with m_certificateLoaded
    // false and the reason in m_loadError, which PairUsable inspects.
    context->m_loadError = LoadCredentials(ctx, certPemPath, keyPemPath);
    context->m_certificateLoaded = context->m_loadError.empty();
    return context;
}

CTlsContext::CTlsContext(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CTlsContext::~CTlsContext() = default;

struct CTlsSession::Impl {
    std::shared_ptr<CTlsContext> context;
    WOLFSSL* ssl = nullptr;
};

CTlsSession::CTlsSession(std::shared_ptr<CTlsContext> context, int fd) : m_impl(std::make_unique<Impl>()) {
    // The session holds a shared reference to its context, so the library context outlives every
    // session made from it.
    m_impl->context = std::move(context);
    // Every failure in this constructor leaves ssl null, so Valid() reports false and Read and
    // Write return -1.
    if (!m_impl->context || fd < 0) {
        m_lastError = "no TLS context or socket";
        return;
    }
    WOLFSSL* ssl = wolfSSL_new(NativeTlsContext(*m_impl->context));
    if (!ssl) {
        m_lastError = "cannot create TLS session";
        return;
    }
    if (wolfSSL_set_fd(ssl, fd) != WOLFSSL_SUCCESS) {
        m_lastError = "cannot attach socket to TLS session";
        // Freed here because m_impl->ssl is still null and the destructor would not see it.
        wolfSSL_free(ssl);
        return;
    }
    // A vanished client must cost us an error code, not the process.
    wolfSSL_SetIOWriteFlags(ssl, MSG_NOSIGNAL);
    // Stored only after every setup step succeeded.
    m_impl->ssl = ssl;
}

CTlsSession::~CTlsSession() {
    WOLFSSL* ssl = m_impl->ssl;
    if (!ssl) {
        return;
    }
    // close_notify is attempted only after a completed handshake and while no fatal error was
    // seen; a broken session is freed without it.
    if (!m_broken && wolfSSL_is_init_finished(ssl)) {
        wolfSSL_shutdown(ssl);  // sends close_notify; does not wait for the reply
    }
    wolfSSL_free(ssl);
}

bool CTlsSession::Valid() const {
    return m_impl->ssl != nullptr;
}

// Called after a non-positive library return. Example: wolfSSL_read returning -1 with WANT_READ
// sets m_wouldBlock, leaves m_broken false and returns -1 so the caller can wait and retry; any
// other error marks the session broken for good, and a ret of 0 also becomes -1.
int CTlsSession::Fail(int ret) {
    WOLFSSL* ssl = m_impl->ssl;
    m_lastError = TlsLastError(ssl, ret);
    int err = wolfSSL_get_error(ssl, ret);
    m_wouldBlock = err == WOLFSSL_ERROR_WANT_READ || err == WOLFSSL_ERROR_WANT_WRITE;
    m_wantsWrite = err == WOLFSSL_ERROR_WANT_WRITE;
    if (!m_wouldBlock) {
        m_broken = true;
    }
    return ret < 0 ? ret : -1;
}

int CTlsSession::Read(void* buf, int len) {
    WOLFSSL* ssl = m_impl->ssl;
    if (!ssl || m_broken || !buf || len <= 0) {
        return -1;
    }
    ReleaseEccTablesAtThreadExit();
    // Cleared on each call so a would-block left by an earlier call is not reported for this one.
    m_wouldBlock = false;
    int ret = wolfSSL_read(ssl, buf, len);
    if (ret > 0) {
        return ret;
    }
    int err = wolfSSL_get_error(ssl, ret);
    // The peer's close_notify is a clean end of stream.
    if (err == WOLFSSL_ERROR_ZERO_RETURN) {
        return 0;
    }
    // Clients often drop the connection without close_notify; after the handshake that is
    // just the end of the conversation.
    if (err == SOCKET_PEER_CLOSED_E && wolfSSL_is_init_finished(ssl)) {
        // Marked broken so the destructor sends no close_notify on a dead connection and later
        // reads return -1.
        m_broken = true;
        return 0;
    }
    return Fail(ret);
}

int CTlsSession::Write(const void* buf, int len) {
    WOLFSSL* ssl = m_impl->ssl;
    if (!ssl || m_broken || len < 0 || (!buf && len > 0)) {
        return -1;
    }
    // An empty write returns 0 without calling the library; a null buffer is accepted only in this
    // case.
    if (len == 0) {
        return 0;
    }
    ReleaseEccTablesAtThreadExit();
    int ret = wolfSSL_write(ssl, buf, len);
    if (ret > 0) {
        return ret;
    }
    return Fail(ret);
}

int CTlsSession::Pending() const {
    // Decrypted bytes already held by the library; they do not make the socket readable, so a
    // caller waiting only on the socket would miss them.
    return m_impl->ssl ? wolfSSL_pending(m_impl->ssl) : 0;
}

std::string CTlsSession::ProtocolVersion() const {
    if (!m_impl->ssl) {
        return {};
    }
    // Empty for an invalid session or when the library gives no name.
    const char* version = wolfSSL_get_version(m_impl->ssl);
    return version ? version : "";
}

bool EnsureInstallationCredentials(const std::string& directory, std::string& certPath, std::string& keyPath,
                                   std::string& error) {
    if (directory.empty()) {
        error = "no directory for the TLS certificate and key";
        return false;
    }
    // certPath and keyPath are set after this check, so they are filled on every later path,
    // failures included.
    std::string dir = directory;
    if (dir.back() != '/') {
        dir += '/';
    }
    certPath = dir + kCertFileName;
    keyPath = dir + kKeyFileName;

    // Held for the whole check, generate and install sequence, which also guards WriteTemporary's
    // counter.
    std::lock_guard<std::mutex> lock(g_credentialsMutex);
    TlsLibraryInit();
    ReleaseEccTablesAtThreadExit();
    if (!CheckReadableOrMissing(certPath, error) || !CheckReadableOrMissing(keyPath, error)) {
        return false;
    }
    // A usable existing pair is kept; only missing, unloadable or mismatched files lead to a new
    // pair.
    if (PairUsable(certPath, keyPath)) {
        return true;
    }

    std::string certPem;
    SecretBuffer keyPem(4096);
    int keyPemSz = 0;
    if (!GeneratePair(certPem, keyPem, keyPemSz, error)) {
        return false;
    }

    // The key goes to disk before the certificate; if the certificate write fails, the key's
    // temporary file is removed.
    std::string keyTmp =
        WriteTemporary(dir, keyPath, keyPem.data.data(), static_cast<size_t>(keyPemSz), error);
    if (keyTmp.empty()) {
        return false;
    }
    std::string certTmp = WriteTemporary(
        dir, certPath, reinterpret_cast<const unsigned char*>(certPem.data()), certPem.size(), error);
    if (certTmp.empty()) {
        ::unlink(keyTmp.c_str());
        return false;
    }
    // A crash between the renames leaves a mismatched pair, which the next call replaces.
    if (::rename(keyTmp.c_str(), keyPath.c_str()) != 0) {
        error = SysError("cannot install " + keyPath, errno);
        ::unlink(keyTmp.c_str());
        ::unlink(certTmp.c_str());
        return false;
    }
    // The key is already installed at this point, so only the certificate's temporary file is
    // removed.
    if (::rename(certTmp.c_str(), certPath.c_str()) != 0) {
        error = SysError("cannot install " + certPath, errno);
        ::unlink(certTmp.c_str());
        return false;
    }
    SyncDirectory(dir);

    // The installed files are reloaded through a server context, so a written pair that cannot be
    // used is reported instead of returning success.
    if (!PairUsable(certPath, keyPath)) {
        error = "generated certificate and key in " + dir + " cannot be loaded";
        return false;
    }
    return true;
}
