// Where an SMTP reply ends, found from its lines rather than from a pause of the server.
//
// A line "NNN-text" is followed by more lines of the same reply; any other line ("NNN text",
// a bare "NNN") is its last. A line ends at LF, with or without the CR before it. Bytes that
// arrive after the end of a reply are kept for the next one, so a reply may come in any
// number of pieces and two replies may share one read.
#pragma once

#include <cstddef>
#include <string>

namespace platform {
class ByteStream;
}

class SmtpReplyReader {
public:
    enum class Outcome {
        kReply,           // a whole reply, or its first limit bytes
        kTimedOut,        // no end of a reply within the time given
        kConnectionLost,  // the peer closed or the connection failed before the end
    };

    // Reads the next reply into reply: all of it, or its first limit bytes when it is longer
    // (the rest of that reply is then dropped, never taken for the next one). Waits up to
    // timeoutMs in all, however the bytes trickle in. Unless the outcome is kReply, reply is
    // empty; a reply given up on mid-way has its late rest dropped too.
    Outcome Read(platform::ByteStream& stream, std::string& reply, size_t limit, int timeoutMs);

    // Forgets every byte kept and the reply in progress; for a new connection.
    void Reset();

private:
    // Moves kept bytes into reply; true once reply is ready to hand out.
    bool TakeKept(std::string& reply, size_t limit);
    // Follows one byte of the reply in progress; true when it is the reply's last.
    bool EndsReply(char c);

    std::string m_kept;       // received, not yet part of a reply handed out
    std::string m_lineHead;   // the first bytes (up to four) of the line in progress
    bool m_dropping = false;  // the bytes up to the end of the reply in progress are not wanted
};
