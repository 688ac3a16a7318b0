// Reading one HTTP request from a connection and writing an answer back, plain or TLS.
#pragma once

#include <cstddef>
#include <vector>

#include "Sockets.h"

class CTlsSession;

constexpr size_t kRequestReadPiece = 1024;

// Reads pieces of at most 1,024 bytes into request, growing it as data arrives, until
// the request-complete test is satisfied. Returns true for a complete request; false when
// the peer closed, a read failed or timed out, or limit bytes arrived without completing
// the request (the caller then closes without an answer).
bool ReadHttpRequest(platform::SocketHandle socket, CTlsSession* tls, size_t limit,
                     std::vector<char>& request);

// Without TLS: nothing is sent when the socket is readable (the client spoke again or
// went away). Then sends all bytes. Returns the bytes sent, or -1.
long SendWithReadabilityCheck(platform::SocketHandle socket, CTlsSession* tls, const void* data,
                              size_t length);

// How long a connection may stay silent: 60 s, or ZYM_IDLE_TIMEOUT_SECONDS.
int ConnectionIdleTimeoutMs();

// One send through TLS or plain; short counts are possible. Returns the count or -1.
long SendSome(platform::SocketHandle socket, CTlsSession* tls, const void* data, size_t length);
