/*
 * Derives the HTTP ports' timeouts from the environment, and withholds an answer from a client
 * that has spoken again or gone since its request.
 */
#include "HttpConnection.h"

#include "CStrUtil.h"
#include "PlatformPaths.h"

int ConnectionIdleTimeoutMs() {
    constexpr int kDefaultIdleSeconds = 60;
    // ZYM_IDLE_TIMEOUT_SECONDS shortens the wait for tests.
    long seconds = CStrUtil::DecimalValue(platform::GetEnvironment("ZYM_IDLE_TIMEOUT_SECONDS"));
    // A value not above zero falls back to 60 s; a setting of 5 gives 5000 ms.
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

long SendWithReadabilityCheck(platform::ByteStream& stream, const void* data, size_t length) {
    if (stream.PeerSpokeOrLeft()) {
        return -1;
    }
    return stream.WriteAll(data, length);
}
