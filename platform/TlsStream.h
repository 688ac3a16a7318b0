// TLS byte streams on TCP sockets: the server side of an accepted connection and the client
// side of an outgoing one.
#pragma once

#include <memory>
#include <string>

#include "ByteStream.h"
#include "SocketStream.h"

class CTlsContext;

namespace platform {

// The stream of an accepted connection: TLS with the listener's context when one is given,
// plain otherwise. Owns the socket. The TLS handshake runs within the first reads, so a
// connection that has not spoken yet costs no TLS state. Closing sends close_notify when
// the handshake was completed and nothing failed.
std::unique_ptr<ByteStream> AcceptedStream(SocketHandle socket, std::shared_ptr<CTlsContext> tls);

struct TlsClientOptions {
    std::string serverName;   // named to the server (SNI) unless it is a dotted address
    std::string certPemPath;  // offered to servers that ask for a client certificate; empty: none
    std::string keyPemPath;
};

// Runs the client handshake (TLS 1.2 or later; the server's certificate is not checked) on
// a connected stream and returns the TLS stream over it, or null with the connection
// closed and the TLS library's reason in failure when given. A certificate and key that
// cannot be loaded are left out rather than failing the connection. Closing the stream
// does not send close_notify; the connection just ends.
std::unique_ptr<ByteStream> StartTlsClient(std::unique_ptr<SocketStream> connection,
                                           const TlsClientOptions& options, std::string* failure = nullptr);

}  // namespace platform
