#include "SmtpReplyReader.h"

#include <cctype>
#include <chrono>

#include "ByteStream.h"

namespace {

constexpr size_t kReadPieceSize = 1024;
constexpr size_t kLineHeadSize = 4;  // "NNN" and the character that says whether more lines follow

bool IsContinuationHead(const std::string& head) {
    return head.size() == kLineHeadSize && std::isdigit(static_cast<unsigned char>(head[0])) &&
           std::isdigit(static_cast<unsigned char>(head[1])) &&
           std::isdigit(static_cast<unsigned char>(head[2])) && head[3] == '-';
}

}  // namespace

SmtpReplyReader::Outcome SmtpReplyReader::Read(platform::ByteStream& stream, std::string& reply, size_t limit,
                                               int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    reply.clear();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (TakeKept(reply, limit)) {
            return Outcome::kReply;
        }
        const long long leftMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready = leftMs > 0 ? stream.WaitReadable(static_cast<int>(leftMs)) : 0;
        if (ready == 0) {
            // Whatever of this reply comes late belongs to it, not to the next one.
            m_dropping = m_dropping || !reply.empty() || !m_lineHead.empty();
            reply.clear();
            return Outcome::kTimedOut;
        }
        char piece[kReadPieceSize];
        const long n = ready == 1 ? stream.Read(piece, sizeof piece) : -1;
        if (n <= 0) {
            Reset();
            reply.clear();
            return Outcome::kConnectionLost;
        }
        m_kept.append(piece, static_cast<size_t>(n));
    }
}

void SmtpReplyReader::Reset() {
    m_kept.clear();
    m_lineHead.clear();
    m_dropping = false;
}

bool SmtpReplyReader::TakeKept(std::string& reply, size_t limit) {
    size_t used = 0;
    bool ready = false;
    // Once a reply is ready, only the dropped rest of it is still consumed.
    while (used < m_kept.size() && (!ready || m_dropping)) {
        const char c = m_kept[used++];
        const bool last = EndsReply(c);
        if (m_dropping) {
            m_dropping = !last;
            continue;
        }
        if (reply.size() < limit) {
            reply += c;
        }
        if (last) {
            ready = true;
        } else if (reply.size() >= limit) {
            // Cut at the limit at once, as the caller's buffer is full; the rest is not read
            // as a reply of its own.
            ready = true;
            m_dropping = true;
        }
    }
    m_kept.erase(0, used);
    return ready;
}

bool SmtpReplyReader::EndsReply(char c) {
    if (c == '\n') {
        const bool continued = IsContinuationHead(m_lineHead);
        m_lineHead.clear();
        return !continued;
    }
    if (m_lineHead.size() < kLineHeadSize) {
        m_lineHead += c;
    }
    return false;
}
