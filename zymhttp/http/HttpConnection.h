// Writing an answer back on an HTTP connection, and the limits of the service's HTTP ports.
#pragma once

#include <cstddef>
#include <vector>

#include "ByteStream.h"
#include "HttpGate.h"

// Nothing is sent when the client spoke again or went away since its request (as far as
// the stream can tell without reading). Then sends all bytes. Returns the bytes sent, or -1.
long SendWithReadabilityCheck(platform::ByteStream& stream, const void* data, size_t length);

// How long a connection may stay silent: 60 s, or ZYM_IDLE_TIMEOUT_SECONDS.
int ConnectionIdleTimeoutMs();

// The gate limits of the service's HTTP ports: the given request size and requests served
// at once; the head deadline and the silence allowed are both the idle timeout above.
HttpGateLimits ServiceGateLimits(size_t requestLimit, size_t maxBusy);
