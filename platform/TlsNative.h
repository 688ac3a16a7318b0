// The TLS library's objects behind the TLS classes, for platform's own TLS code and for
// tests that drive the library directly. Nothing outside platform/ includes this.
#pragma once

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include <string>

#include "TlsServer.h"

class CTlsContext::Impl {
public:
    explicit Impl(WOLFSSL_CTX* ctx) : ctx(ctx) {}
    ~Impl() { wolfSSL_CTX_free(ctx); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    WOLFSSL_CTX* const ctx;
};

// The library's context of a server context.
inline WOLFSSL_CTX* NativeTlsContext(const CTlsContext& context) {
    return context.Internals().ctx;
}

// Human-readable reason for a failed library call that returned ret on ssl (null: ret is
// the error code itself).
std::string TlsLastError(WOLFSSL* ssl, int ret);
