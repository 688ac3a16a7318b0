#include "HttpConnection.h"

#include "CStrUtil.h"
#include "PlatformPaths.h"
#include "TlsServer.h"

int ConnectionIdleTimeoutMs() {
    constexpr int kDefaultIdleSeconds = 60;
    // ZYM_IDLE_TIMEOUT_SECONDS shortens the wait for tests.
    long seconds = CStrUtil::DecimalValue(platform::GetEnvironment("ZYM_IDLE_TIMEOUT_SECONDS"));
    return static_cast<int>((seconds > 0 ? seconds : kDefaultIdleSeconds) * 1000);
}

HttpGateLimits ServiceGateLimits(size_t requestLimit, size_t maxBusy) {
    HttpGateLimits limits;
    limits.requestLimit = requestLimit;
    limits.maxBusy = maxBusy;
    limits.headDeadlineMs = ConnectionIdleTimeoutMs();
    limits.idleMs = ConnectionIdleTimeoutMs();
    return limits;
}

long SendSome(platform::SocketHandle socket, CTlsSession* tls, const void* data, size_t length) {
    if (tls != nullptr) {
        return tls->Write(data, static_cast<int>(length));
    }
    return platform::Send(socket, data, length);
}

long SendWithReadabilityCheck(platform::SocketHandle socket, CTlsSession* tls, const void* data,
                              size_t length) {
    if (tls == nullptr && platform::WaitReadable(socket, 0) != 0) {
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < length) {
        long count = SendSome(socket, tls, bytes + sent, length - sent);
        if (count <= 0) {
            return sent > 0 ? static_cast<long>(sent) : -1;
        }
        sent += static_cast<size_t>(count);
    }
    return static_cast<long>(sent);
}
