// One connection's bytes, whatever carries them: a plain socket, TLS on a socket, or memory.
//
// The HTTP servers and the mail client speak their protocols through this interface and
// never ask which carrier they have; the carrier is chosen once, where the connection is
// made or accepted. Tests run the same dialogues over memory.
#pragma once

#include <cstddef>

#include "Sockets.h"

namespace platform {

class ByteStream {
public:
    ByteStream() = default;
    virtual ~ByteStream() = default;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // One read: the count (>0), 0 when the peer closed, -1 on failure. A blocking stream
    // waits up to its I/O timeout; a non-blocking one fails at once with WouldBlock() when
    // nothing has arrived.
    [[nodiscard]] virtual long Read(void* buffer, size_t capacity) = 0;

    // One write; short counts are possible. Returns the count, or -1 on failure. Never
    // raises SIGPIPE.
    [[nodiscard]] virtual long Write(const void* data, size_t length) = 0;

    // Waits up to timeoutMs until a Read would not block: bytes are buffered or arriving,
    // or the peer closed. 1 ready, 0 not in time, -1 failure.
    [[nodiscard]] virtual int WaitReadable(int timeoutMs) = 0;

    // True when the peer sent more or went away since the last read, seen without reading
    // it. Used before answering a request: such a client is no longer waiting for the
    // answer. Only a plain carrier can tell; under TLS the bytes may be protocol records
    // of its own, so a TLS stream answers false.
    [[nodiscard]] virtual bool PeerSpokeOrLeft() = 0;

    // After a Read or Write failed: true when it failed only because a non-blocking stream
    // had no data or no room yet; the call is to be repeated when the carrier is ready.
    virtual bool WouldBlock() const = 0;
    // With WouldBlock(): true when that readiness is room to write (a TLS handshake may
    // have to write before it can read on).
    virtual bool WantsWrite() const = 0;

    // Blocking reads and writes give up after timeoutMs (0: never). False on failure.
    [[nodiscard]] virtual bool SetIoTimeouts(int timeoutMs) = 0;

    // The socket underneath, for pollers and for waking a blocked reader; kInvalidSocket
    // when there is none.
    virtual SocketHandle Socket() const = 0;

    // Ends the connection: TLS says goodbye where it does, the carrier is shut down and
    // released. Every later call fails. Safe to repeat; the destructor closes too.
    virtual void Close() = 0;

    // Writes every byte, repeating short writes. Returns the bytes written: all of length,
    // fewer when a write failed after some went out, or -1 when none went out.
    [[nodiscard]] long WriteAll(const void* data, size_t length);
};

}  // namespace platform
