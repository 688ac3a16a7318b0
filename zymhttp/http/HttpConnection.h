// Writing an answer back on an HTTP connection, plain or TLS.
#pragma once

#include <cstddef>
#include <vector>

#include "HttpGate.h"
#include "Sockets.h"

class CTlsSession;

// Without TLS: nothing is sent when the socket is readable (the client spoke again or
// went away). Then sends all bytes. Returns the bytes sent, or -1.
long SendWithReadabilityCheck(platform::SocketHandle socket, CTlsSession* tls, const void* data,
                              size_t length);

// How long a connection may stay silent: 60 s, or ZYM_IDLE_TIMEOUT_SECONDS.
int ConnectionIdleTimeoutMs();

// The gate limits of the service's HTTP ports: the given request size and requests served
// at once; the head deadline and the silence allowed are both the idle timeout above.
HttpGateLimits ServiceGateLimits(size_t requestLimit, size_t maxBusy);

// One send through TLS or plain; short counts are possible. Returns the count or -1.
long SendSome(platform::SocketHandle socket, CTlsSession* tls, const void* data, size_t length);
