#include "TlsNative.h"
#include "TlsServer.h"

#include <wolfssl/wolfcrypt/ecc.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command, capturing stdout (and stderr when the command redirects it).
CommandResult RunShell(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) {
        result.output.append(buf, n);
    }
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string HostName() {
    char name[256] = {};
    ::gethostname(name, sizeof(name) - 1);
    return name;
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/zymtls.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made ? std::string(made) + "/" : std::string();
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove_all(path_, ec);
        }
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

struct Credentials {
    std::string cert;
    std::string key;
};

Credentials Ensure(const std::string& dir) {
    Credentials c;
    std::string error;
    EXPECT_TRUE(EnsureInstallationCredentials(dir, c.cert, c.key, error)) << error;
    return c;
}

bool PairLoads(const Credentials& c) {
    auto context = CTlsContext::CreateServer(c.cert, c.key);
    return context && context->CertificateLoaded();
}

std::string Serial(const std::string& cert) {
    return RunShell("openssl x509 -in '" + cert + "' -noout -serial 2>&1").output;
}

// Listens on 127.0.0.1 and runs handler on one TLS session in a background thread.
class LoopbackServer {
public:
    using Handler = std::function<void(CTlsSession&, int fd)>;

    LoopbackServer(std::shared_ptr<CTlsContext> context, Handler handler) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            ::listen(listenFd_, 4) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, context, handler] {
            pollfd pfd{listenFd_, POLLIN, 0};
            if (::poll(&pfd, 1, 30000) != 1) {
                return;
            }
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            timeval timeout{15, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
            {
                CTlsSession session(context, fd);
                handler(session, fd);
            }
            // The session must have left the socket open for its owner.
            socketStillOpen_ = ::fcntl(fd, F_GETFD) != -1;
            ::close(fd);
            accepted_ = true;
        });
    }
    ~LoopbackServer() {
        Join();
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
    }
    int Port() const { return port_; }
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool Accepted() const { return accepted_; }
    bool SocketStillOpen() const { return socketStillOpen_; }

private:
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> accepted_{false};
    std::atomic<bool> socketStillOpen_{false};
};

// What the server side of a ping/pong exchange observed.
struct ServerObservation {
    bool sessionValid = false;
    std::string received;
    int lastRead = 1;
    int written = -1;
    std::string version;
    std::string error;
};

LoopbackServer::Handler PingPong(ServerObservation& seen) {
    return [&seen](CTlsSession& session, int) {
        seen.sessionValid = session.Valid();
        char buf[64];
        while (seen.received.find("ping") == std::string::npos) {
            int n = session.Read(buf, sizeof(buf));
            seen.lastRead = n;
            if (n <= 0) {
                seen.error = session.LastError();
                return;
            }
            seen.received.append(buf, static_cast<size_t>(n));
        }
        seen.version = session.ProtocolVersion();
        seen.written = session.Write("pong", 4);
    };
}

int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
}

// A wolfSSL client connection; verification is off unless a trust anchor is given.
class Client {
public:
    Client(int port, WOLFSSL_METHOD* method) {
        fd_ = ConnectLoopback(port);
        ctx_ = wolfSSL_CTX_new(method);
        if (fd_ < 0 || !ctx_) {
            return;
        }
        wolfSSL_CTX_set_verify(ctx_, WOLFSSL_VERIFY_NONE, nullptr);
        ssl_ = wolfSSL_new(ctx_);
        if (ssl_) {
            wolfSSL_set_fd(ssl_, fd_);
        }
    }
    ~Client() {
        if (ssl_) {
            wolfSSL_free(ssl_);
        }
        if (ctx_) {
            wolfSSL_CTX_free(ctx_);
        }
        CloseSocket();
    }
    bool Handshake() { return ssl_ && wolfSSL_connect(ssl_) == WOLFSSL_SUCCESS; }
    bool Send(const std::string& s) {
        return wolfSSL_write(ssl_, s.data(), static_cast<int>(s.size())) == static_cast<int>(s.size());
    }
    // Reads until the connection ends; EndReason() then tells how it ended.
    std::string ReceiveAll() {
        std::string out;
        char buf[64];
        int n;
        while ((n = wolfSSL_read(ssl_, buf, sizeof(buf))) > 0) {
            out.append(buf, static_cast<size_t>(n));
        }
        endReason_ = wolfSSL_get_error(ssl_, n);
        return out;
    }
    int EndReason() const { return endReason_; }
    std::string Version() const { return wolfSSL_get_version(ssl_); }
    void Shutdown() { wolfSSL_shutdown(ssl_); }
    void CloseSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
    WOLFSSL_CTX* ctx_ = nullptr;
    WOLFSSL* ssl_ = nullptr;
    int endReason_ = 0;
};

class TlsServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TlsLibraryInit();
        shared_ = new TempDir();
        sharedCreds_ = Ensure(shared_->Path());
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(dir_.Path().empty()); }

    std::shared_ptr<CTlsContext> SharedContext() {
        return CTlsContext::CreateServer(sharedCreds_.cert, sharedCreds_.key);
    }

    TempDir dir_;
    static TempDir* shared_;
    static Credentials sharedCreds_;
};

TempDir* TlsServerTest::shared_ = nullptr;
Credentials TlsServerTest::sharedCreds_;

TEST_F(TlsServerTest, GeneratesOwnerOnlyPemPairInDirectory) {
    std::string cert, key, error;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(EnsureInstallationCredentials(dir_.Path(), cert, key, error)) << error;
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    std::cout << "[          ] pair generated in " << micros << " us\n";
    RecordProperty("generation_us", std::to_string(micros));

    EXPECT_EQ(cert, dir_.Path() + "zymhttpsrv-cert.pem");
    EXPECT_EQ(key, dir_.Path() + "zymhttpsrv-key.pem");
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(cert.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(cert).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(ReadFile(key).rfind("-----BEGIN EC PRIVATE KEY-----\n", 0), 0u);
    EXPECT_TRUE(PairLoads({cert, key}));

    // No temporary files left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"zymhttpsrv-cert.pem", "zymhttpsrv-key.pem"}));
}

TEST_F(TlsServerTest, DirectoryWithoutTrailingSlashIsAccepted) {
    std::string dir = dir_.Path();
    dir.pop_back();
    std::string cert, key, error;
    ASSERT_TRUE(EnsureInstallationCredentials(dir, cert, key, error)) << error;
    EXPECT_EQ(cert, dir_.Path() + "zymhttpsrv-cert.pem");
    EXPECT_EQ(key, dir_.Path() + "zymhttpsrv-key.pem");
    EXPECT_TRUE(fs::exists(cert));
}

TEST_F(TlsServerTest, SecondCallReusesExistingPair) {
    Credentials first = Ensure(dir_.Path());
    std::string certBytes = ReadFile(first.cert);
    std::string keyBytes = ReadFile(first.key);
    ASSERT_FALSE(keyBytes.empty());

    Credentials second = Ensure(dir_.Path());
    EXPECT_EQ(second.cert, first.cert);
    EXPECT_EQ(second.key, first.key);
    EXPECT_EQ(ReadFile(second.cert), certBytes);
    EXPECT_EQ(ReadFile(second.key), keyBytes);
}

TEST_F(TlsServerTest, UnusableKeyFileIsReplacedByFreshPair) {
    Credentials first = Ensure(dir_.Path());
    const std::string goodKey = ReadFile(first.key);
    const std::string oldCert = ReadFile(first.cert);
    const std::string oldSerial = Serial(first.cert);
    const std::vector<std::string> corruptions = {
        "not a key at all\n", "", goodKey.substr(0, goodKey.size() / 2),
        oldCert,  // a certificate where the key belongs
    };
    for (const auto& corrupt : corruptions) {
        SCOPED_TRACE("key file: " + corrupt.substr(0, 40));
        WriteFile(first.key, corrupt);
        Credentials again = Ensure(dir_.Path());
        std::string newKey = ReadFile(again.key);
        EXPECT_NE(newKey, corrupt);
        EXPECT_NE(newKey, goodKey);
        EXPECT_NE(ReadFile(again.cert), oldCert);
        EXPECT_NE(Serial(again.cert), oldSerial);
        EXPECT_TRUE(PairLoads(again));
        struct stat st {};
        ASSERT_EQ(::stat(again.key.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

TEST_F(TlsServerTest, MissingOrCorruptCertificateIsReplaced) {
    Credentials first = Ensure(dir_.Path());
    const std::string oldKey = ReadFile(first.key);

    WriteFile(first.cert, "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
    Credentials again = Ensure(dir_.Path());
    EXPECT_NE(ReadFile(again.key), oldKey);
    EXPECT_TRUE(PairLoads(again));

    const std::string keyBefore = ReadFile(again.key);
    ASSERT_EQ(::unlink(again.cert.c_str()), 0);
    Credentials third = Ensure(dir_.Path());
    EXPECT_TRUE(fs::exists(third.cert));
    EXPECT_NE(ReadFile(third.key), keyBefore);
    EXPECT_TRUE(PairLoads(third));
}

TEST_F(TlsServerTest, MismatchedPairIsReplaced) {
    Credentials mine = Ensure(dir_.Path());
    const std::string oldCert = ReadFile(mine.cert);
    // Key of another installation next to our certificate.
    WriteFile(mine.key, ReadFile(sharedCreds_.key));
    ASSERT_FALSE(PairLoads(mine));

    Credentials again = Ensure(dir_.Path());
    EXPECT_NE(ReadFile(again.cert), oldCert);
    EXPECT_NE(ReadFile(again.key), ReadFile(sharedCreds_.key));
    EXPECT_TRUE(PairLoads(again));
}

TEST_F(TlsServerTest, ConcurrentFirstUseProducesOneMatchingPair) {
    for (int round = 0; round < 5; ++round) {
        TempDir dir;
        ASSERT_FALSE(dir.Path().empty());
        constexpr int kThreads = 4;
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        std::atomic<int> succeeded{0};
        std::vector<std::string> keys(kThreads);
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kThreads) {
                }
                std::string cert, key, error;
                if (EnsureInstallationCredentials(dir.Path(), cert, key, error)) {
                    ++succeeded;
                    keys[i] = ReadFile(key);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        EXPECT_EQ(succeeded.load(), kThreads);
        Credentials final{dir.Path() + "zymhttpsrv-cert.pem", dir.Path() + "zymhttpsrv-key.pem"};
        EXPECT_TRUE(PairLoads(final));
        // Everyone saw the same key: only one caller generated.
        for (const auto& k : keys) {
            EXPECT_EQ(k, ReadFile(final.key));
        }
    }
}

TEST_F(TlsServerTest, FailureExplainsWhy) {
    std::string cert, key, error;
    EXPECT_FALSE(EnsureInstallationCredentials(dir_.Path() + "no/such/dir/", cert, key, error));
    EXPECT_NE(error.find(dir_.Path() + "no/such/dir/"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

    error.clear();
    EXPECT_FALSE(EnsureInstallationCredentials("", cert, key, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(TlsServerTest, UnreadableExistingKeyIsNotOverwritten) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    Credentials first = Ensure(dir_.Path());
    const std::string keyBytes = ReadFile(first.key);
    ASSERT_EQ(::chmod(first.key.c_str(), 0), 0);
    std::string cert, key, error;
    EXPECT_FALSE(EnsureInstallationCredentials(dir_.Path(), cert, key, error));
    EXPECT_NE(error.find(first.key), std::string::npos) << error;
    ASSERT_EQ(::chmod(first.key.c_str(), 0600), 0);
    EXPECT_EQ(ReadFile(first.key), keyBytes);
}

TEST_F(TlsServerTest, CertificateContentsAsSeenByOpenssl) {
    const std::string cert = "'" + sharedCreds_.cert + "'";
    const std::string key = "'" + sharedCreds_.key + "'";

    CommandResult subject = RunShell("openssl x509 -in " + cert + " -noout -subject 2>&1");
    ASSERT_EQ(subject.status, 0) << subject.output;
    EXPECT_NE(subject.output.find("CN = " + HostName()), std::string::npos) << subject.output;
    EXPECT_NE(subject.output.find("O = ZymHttpSrv"), std::string::npos) << subject.output;

    CommandResult text = RunShell("openssl x509 -in " + cert + " -noout -text 2>&1");
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("Version: 3 (0x2)"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("NIST CURVE: P-256"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("DNS:localhost"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("IP Address:127.0.0.1"), std::string::npos) << text.output;
    EXPECT_EQ(text.output.find("CA:TRUE"), std::string::npos) << text.output;

    // Self-signed, and the signature verifies.
    CommandResult verify =
        RunShell("openssl verify -check_ss_sig -CAfile " + cert + " -purpose sslserver " + cert + " 2>&1");
    EXPECT_EQ(verify.status, 0) << verify.output;

    // Valid now and for ten years, not much longer.
    const long year = 365L * 24 * 3600;
    EXPECT_EQ(RunShell("openssl x509 -in " + cert + " -noout -checkend " +
                       std::to_string(9 * year + 360 * 86400L) + " >/dev/null 2>&1")
                  .status,
              0);
    EXPECT_EQ(RunShell("openssl x509 -in " + cert + " -noout -checkend " +
                       std::to_string(10 * year + 10 * 86400L) + " >/dev/null 2>&1")
                  .status,
              1);
    CommandResult start =
        RunShell("date -u -d \"$(openssl x509 -in " + cert + " -noout -startdate | cut -d= -f2)\" +%s");
    ASSERT_EQ(start.status, 0);
    EXPECT_LE(std::stoll(start.output), static_cast<long long>(::time(nullptr)));
    EXPECT_GE(std::stoll(start.output), static_cast<long long>(::time(nullptr)) - 3 * 86400);

    // The key file holds the private half of the certificate's public key.
    CommandResult fromKey = RunShell("openssl pkey -in " + key + " -pubout 2>&1");
    CommandResult fromCert = RunShell("openssl x509 -in " + cert + " -noout -pubkey 2>&1");
    ASSERT_EQ(fromKey.status, 0) << fromKey.output;
    EXPECT_EQ(fromKey.output, fromCert.output);
}

TEST_F(TlsServerTest, ContextWithoutCertificateFilesReportsNotLoaded) {
    auto context =
        CTlsContext::CreateServer(dir_.Path() + "missing-cert.pem", dir_.Path() + "missing-key.pem");
    ASSERT_NE(context, nullptr);
    EXPECT_NE(NativeTlsContext(*context), nullptr);
    EXPECT_FALSE(context->CertificateLoaded());
    EXPECT_NE(context->LoadError().find("missing-cert.pem"), std::string::npos) << context->LoadError();
}

TEST_F(TlsServerTest, ContextWithMismatchedKeyReportsNotLoaded) {
    Credentials mine = Ensure(dir_.Path());
    auto context = CTlsContext::CreateServer(mine.cert, sharedCreds_.key);
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(context->CertificateLoaded());
    EXPECT_FALSE(context->LoadError().empty());

    auto good = CTlsContext::CreateServer(mine.cert, mine.key);
    ASSERT_NE(good, nullptr);
    EXPECT_TRUE(good->CertificateLoaded()) << good->LoadError();
    EXPECT_TRUE(good->LoadError().empty());
}

TEST_F(TlsServerTest, SessionWithoutContextIsInvalid) {
    CTlsSession session(nullptr, 0);
    EXPECT_FALSE(session.Valid());
    char buf[4];
    EXPECT_LT(session.Read(buf, sizeof(buf)), 0);
    EXPECT_LT(session.Write("x", 1), 0);
}

struct VersionCase {
    const char* name;
    WOLFSSL_METHOD* (*method)();
    const char* expected;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class TlsRoundTripTest : public TlsServerTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(TlsRoundTripTest, WolfsslClientPingPong) {
    auto context = SharedContext();
    ASSERT_TRUE(context && context->CertificateLoaded());
    ServerObservation seen;
    LoopbackServer server(context, PingPong(seen));
    ASSERT_GT(server.Port(), 0);

    Client client(server.Port(), GetParam().method());
    ASSERT_TRUE(client.Handshake());
    EXPECT_EQ(client.Version(), GetParam().expected);
    ASSERT_TRUE(client.Send("ping"));
    EXPECT_EQ(client.ReceiveAll(), "pong");
    // The server ended the session with close_notify, not just by closing the socket.
    EXPECT_EQ(client.EndReason(), WOLFSSL_ERROR_ZERO_RETURN);
    server.Join();

    EXPECT_TRUE(seen.sessionValid);
    EXPECT_EQ(seen.received, "ping");
    EXPECT_EQ(seen.version, GetParam().expected);
    EXPECT_EQ(seen.written, 4);
    EXPECT_TRUE(server.SocketStillOpen());
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsRoundTripTest,
                         ::testing::Values(VersionCase{"Tls12", wolfTLSv1_2_client_method, "TLSv1.2"},
                                           VersionCase{"Tls13", wolfTLSv1_3_client_method, "TLSv1.3"},
                                           VersionCase{"Negotiated", wolfSSLv23_client_method, "TLSv1.3"}),
                         [](const auto& info) { return std::string(info.param.name); });

class OpensslRoundTripTest : public TlsServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OpensslRoundTripTest, OpensslClientPingPong) {
    auto context = SharedContext();
    ASSERT_TRUE(context && context->CertificateLoaded());
    ServerObservation seen;
    LoopbackServer server(context, PingPong(seen));
    ASSERT_GT(server.Port(), 0);

    // Verify against the generated certificate as trust anchor, by name and by address.
    const std::string flag = GetParam();
    CommandResult result = RunShell(
        "printf ping | timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(server.Port()) +
        " -" + flag + " -quiet -verify_return_error" + " -CAfile '" + sharedCreds_.cert +
        "' -verify_hostname localhost" + " -verify_ip 127.0.0.1 2>&1");
    server.Join();
    EXPECT_NE(result.output.find("pong"), std::string::npos) << result.output;
    EXPECT_EQ(seen.received, "ping") << seen.error;
    EXPECT_EQ(seen.version, flag == "tls1_2" ? "TLSv1.2" : "TLSv1.3");
}

INSTANTIATE_TEST_SUITE_P(Versions, OpensslRoundTripTest, ::testing::Values("tls1_2", "tls1_3"));

// One openssl client offering exactly one suite, and what the server should make of it.
struct SuiteCase {
    const char* name;
    bool rsaCertificate;  // false: the generated ECDSA pair
    const char* protocolFlag;
    const char* suite;  // a TLS 1.2 cipher name, or a TLS 1.3 suite name
    bool accepted;
};

void PrintTo(const SuiteCase& c, std::ostream* os) {
    *os << c.name;
}

class CipherSuiteTest : public TlsServerTest, public ::testing::WithParamInterface<SuiteCase> {
protected:
    static void SetUpTestSuite() {
        TlsServerTest::SetUpTestSuite();
        rsaDir_ = new TempDir();
        rsaCreds_ = {rsaDir_->Path() + "rsa-cert.pem", rsaDir_->Path() + "rsa-key.pem"};
        CommandResult made = RunShell(
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=rsa.example"
            " -keyout '" +
            rsaCreds_.key + "' -out '" + rsaCreds_.cert + "' 2>&1");
        ASSERT_EQ(made.status, 0) << made.output;
    }
    static void TearDownTestSuite() {
        delete rsaDir_;
        rsaDir_ = nullptr;
        TlsServerTest::TearDownTestSuite();
    }
    static TempDir* rsaDir_;
    static Credentials rsaCreds_;
};

TempDir* CipherSuiteTest::rsaDir_ = nullptr;
Credentials CipherSuiteTest::rsaCreds_;

// TLS 1.2 offers only ECDHE key exchange with AEAD ciphers; TLS 1.3 its AEAD suites.
TEST_P(CipherSuiteTest, OnlyModernSuitesAreNegotiated) {
    const SuiteCase& c = GetParam();
    const Credentials& creds = c.rsaCertificate ? rsaCreds_ : sharedCreds_;
    auto context = CTlsContext::CreateServer(creds.cert, creds.key);
    ASSERT_TRUE(context && context->CertificateLoaded()) << (context ? context->LoadError() : "no context");
    ServerObservation seen;
    LoopbackServer server(context, PingPong(seen));
    ASSERT_GT(server.Port(), 0);

    // Security level 0 keeps the client from dropping an old suite on its own, so a refusal
    // can only come from the server.
    const bool tls13 = std::string(c.protocolFlag) == "tls1_3";
    const std::string suiteOption = tls13 ? std::string(" -ciphersuites ") + c.suite
                                          : std::string(" -cipher '") + c.suite + ":@SECLEVEL=0'";
    CommandResult result =
        RunShell("printf ping | timeout 30 openssl s_client -brief -connect 127.0.0.1:" +
                 std::to_string(server.Port()) + " -" + c.protocolFlag + suiteOption + " 2>&1");
    server.Join();
    if (c.accepted) {
        EXPECT_NE(result.output.find(std::string("Ciphersuite: ") + c.suite), std::string::npos)
            << result.output;
        EXPECT_EQ(seen.received, "ping") << seen.error;
    } else {
        EXPECT_EQ(result.output.find("pong"), std::string::npos) << result.output;
        EXPECT_TRUE(seen.received.empty()) << "the server took application data over " << c.suite;
        EXPECT_LT(seen.lastRead, 0) << "the handshake did not fail on the server";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Suites, CipherSuiteTest,
    ::testing::Values(SuiteCase{"EcdsaSha1Cbc", false, "tls1_2", "ECDHE-ECDSA-AES128-SHA", false},
                      SuiteCase{"EcdsaSha384Cbc", false, "tls1_2", "ECDHE-ECDSA-AES256-SHA384", false},
                      SuiteCase{"EcdsaAes128Gcm", false, "tls1_2", "ECDHE-ECDSA-AES128-GCM-SHA256", true},
                      SuiteCase{"EcdsaChacha", false, "tls1_2", "ECDHE-ECDSA-CHACHA20-POLY1305", true},
                      SuiteCase{"Tls13Aes256Gcm", false, "tls1_3", "TLS_AES_256_GCM_SHA384", true},
                      SuiteCase{"Tls13Chacha", false, "tls1_3", "TLS_CHACHA20_POLY1305_SHA256", true},
                      SuiteCase{"Tls13Ccm", false, "tls1_3", "TLS_AES_128_CCM_SHA256", false},
                      SuiteCase{"RsaSha1Cbc", true, "tls1_2", "ECDHE-RSA-AES128-SHA", false},
                      SuiteCase{"RsaKeyExchange", true, "tls1_2", "AES128-GCM-SHA256", false},
                      SuiteCase{"FiniteFieldDhe", true, "tls1_2", "DHE-RSA-AES128-GCM-SHA256", false},
                      SuiteCase{"RsaAes256Gcm", true, "tls1_2", "ECDHE-RSA-AES256-GCM-SHA384", true},
                      SuiteCase{"RsaTls13", true, "tls1_3", "TLS_AES_128_GCM_SHA256", true}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef NO_OLD_TLS
TEST_F(TlsServerTest, RefusesTls11) {
    auto context = SharedContext();
    ServerObservation seen;
    LoopbackServer server(context, PingPong(seen));
    ASSERT_GT(server.Port(), 0);

    Client client(server.Port(), wolfTLSv1_1_client_method());
    EXPECT_FALSE(client.Handshake());
    client.CloseSocket();
    server.Join();
    EXPECT_TRUE(server.Accepted());
    EXPECT_LT(seen.lastRead, 0);
    EXPECT_TRUE(seen.received.empty());
    EXPECT_FALSE(seen.error.empty());
}
#endif

TEST_F(TlsServerTest, HandshakeFailsWithoutCertificate) {
    auto context = CTlsContext::CreateServer(dir_.Path() + "none.pem", dir_.Path() + "none-key.pem");
    ASSERT_NE(context, nullptr);
    ServerObservation seen;
    LoopbackServer server(context, PingPong(seen));
    ASSERT_GT(server.Port(), 0);

    Client client(server.Port(), wolfSSLv23_client_method());
    EXPECT_FALSE(client.Handshake());
    client.CloseSocket();
    server.Join();
    EXPECT_LT(seen.lastRead, 0);
}

TEST_F(TlsServerTest, OrderlyCloseReadsAsZero) {
    int lastRead = 1;
    std::string version;
    LoopbackServer server(SharedContext(), [&](CTlsSession& session, int) {
        char buf[16];
        lastRead = session.Read(buf, sizeof(buf));
        version = session.ProtocolVersion();
    });
    ASSERT_GT(server.Port(), 0);
    Client client(server.Port(), wolfSSLv23_client_method());
    ASSERT_TRUE(client.Handshake());
    client.Shutdown();
    server.Join();
    EXPECT_EQ(lastRead, 0);
    EXPECT_EQ(version, "TLSv1.3");
}

TEST_F(TlsServerTest, DroppedConnectionAfterHandshakeReadsAsZero) {
    int lastRead = 1;
    LoopbackServer server(SharedContext(), [&](CTlsSession& session, int) {
        char buf[16];
        lastRead = session.Read(buf, sizeof(buf));
    });
    ASSERT_GT(server.Port(), 0);
    Client client(server.Port(), wolfTLSv1_2_client_method());
    ASSERT_TRUE(client.Handshake());
    client.CloseSocket();
    server.Join();
    EXPECT_EQ(lastRead, 0);
}

TEST_F(TlsServerTest, PlainHttpOnTlsPortIsAnError) {
    int lastRead = 1;
    std::string error;
    LoopbackServer server(SharedContext(), [&](CTlsSession& session, int) {
        char buf[16];
        lastRead = session.Read(buf, sizeof(buf));
        error = session.LastError();
    });
    ASSERT_GT(server.Port(), 0);
    int fd = ConnectLoopback(server.Port());
    ASSERT_GE(fd, 0);
    const char request[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, request, sizeof(request) - 1, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof(request) - 1));
    server.Join();
    ::close(fd);
    EXPECT_LT(lastRead, 0);
    EXPECT_FALSE(error.empty());
}

TEST_F(TlsServerTest, WriteOnDeadConnectionReturnsErrorInsteadOfSignal) {
    int lastWrite = 1;
    LoopbackServer server(SharedContext(), [&](CTlsSession& session, int fd) {
        char buf[16];
        if (session.Read(buf, sizeof(buf)) <= 0) {
            return;
        }
        // Sending on this socket now fails with EPIPE, which by default raises SIGPIPE.
        ::shutdown(fd, SHUT_WR);
        lastWrite = session.Write("pong", 4);
    });
    ASSERT_GT(server.Port(), 0);
    Client client(server.Port(), wolfTLSv1_2_client_method());
    ASSERT_TRUE(client.Handshake());
    ASSERT_TRUE(client.Send("x"));
    server.Join();
    EXPECT_LT(lastWrite, 0);
}

// Runs TLS work on short-lived threads; returns 0 when the heap did not grow.
int HeapGrowthAfterThreadedTlsWork() {
    // One arena, so the main arena statistics see every thread's allocations.
    ::mallopt(M_ARENA_MAX, 1);
    TempDir dir;
    std::string cert, key, error;
    if (!EnsureInstallationCredentials(dir.Path(), cert, key, error)) {
        return 2;
    }
    auto context = CTlsContext::CreateServer(cert, key);
    std::atomic<bool> failed{false};
    auto workInThreads = [&] {
        std::thread([&] { CTlsContext::CreateServer(cert, key); }).join();
        ServerObservation seen;
        LoopbackServer server(context, PingPong(seen));
        std::thread([&] {
            Client client(server.Port(), wolfSSLv23_client_method());
            if (!client.Handshake() || !client.Send("ping") || client.ReceiveAll() != "pong") {
                failed = true;
            }
#ifdef FP_ECC
            wc_ecc_fp_free();  // the test client is not the code under test; release its tables by hand
#endif
        }).join();
    };
    workInThreads();  // first use sets up process-wide state
    size_t before = ::mallinfo2().uordblks;
    for (int i = 0; i < 8; ++i) {
        workInThreads();
    }
    size_t after = ::mallinfo2().uordblks;
    std::fprintf(stderr, "heap growth %lld bytes\n",
                 static_cast<long long>(after) - static_cast<long long>(before));
    if (failed) {
        return 3;
    }
    return after < before + 1024 * 1024 ? 0 : 1;
}

// Service threads come and go; each one that did TLS work must not leave memory behind.
TEST(TlsThreadTest, ExitingThreadsReleaseTheirMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(HeapGrowthAfterThreadedTlsWork()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
