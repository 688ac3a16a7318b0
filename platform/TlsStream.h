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
    // Check the server's certificate: its chain must end at a trusted authority, its dates
    // must hold and, when serverName is a host name, it must be issued for that name. Off,
    // any certificate is taken (a self-signed one too).
    bool verifyPeer = false;
    // The trusted authorities (a PEM file, one or more certificates) when verifyPeer is on;
    // empty: the system's store (/etc/ssl/certs).
    std::string caFile;
};

// Runs the client handshake (TLS 1.2 or later) on a connected stream and returns the TLS
// stream over it, or null with the connection closed and the reason in failure when given.
// The reason starts "certificate not accepted: " when the server's certificate failed the
// check, and "TLS protocol failure: " when the handshake itself failed (the server speaks
// no TLS on this port, no common version or cipher); the TLS library's words follow.
// A client certificate and key that cannot be loaded are left out rather than failing the
// connection. Closing the stream does not send close_notify; the connection just ends.
// The connection may be one that has already carried plain text (STARTTLS): the handshake
// runs on its socket from the next byte on.
std::unique_ptr<ByteStream> StartTlsClient(std::unique_ptr<ByteStream> connection,
                                           const TlsClientOptions& options, std::string* failure = nullptr);

}  // namespace platform
