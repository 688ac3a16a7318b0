/*
 * Plays the miniport driver's message channel for one open device. Written data goes into a frame
 * assembler, the controller runs each complete frame, and the replies queue up to be read back in
 * chunks. m_delivered tracks how far reads have got into the front reply. Either reset code clears
 * the assembler, the queue and the web request together.
 */
#include "MiniportDriver.h"

#include <algorithm>

namespace zymsim {

platform::DeviceReply CMiniportDriver::Handle(const platform::DeviceRequest& request) {
    SrbMessage message;
    platform::DeviceReply failure;
    if (!ParseSrbMessage(request, message, failure)) {
        return failure;
    }
    if (!message.SignatureIs(zym::kSrbSignatureMiniport)) {
        return SrbAnswer(message, 0);  // not ours
    }
    switch (message.controlCode) {
        case zym::kMiniportProbe:
            return SrbAnswer(message, zym::kSrbPresent);
        case zym::kMiniportFirstReset:
        case zym::kMiniportSecondReset:
            // Both reset codes do the same, dropping any half-written frame and any unread
            // replies.
            Reset();
            return SrbAnswer(message, zym::kSrbTaken);
        case zym::kMiniportWrite:
            return Write(message);
        case zym::kMiniportRead:
            return Read(message);
        default:
            return SrbAnswer(message, 0);
    }
}

void CMiniportDriver::Reset() {
    m_written.Clear();
    m_replies.clear();
    m_delivered = 0;
    m_webRequest.Clear();
}

platform::DeviceReply CMiniportDriver::Write(const SrbMessage& message) {
    // While writes are refused, the data is dropped and ReturnCode 0 tells the caller it was not
    // taken.
    if (m_controller.WritesRefused()) {
        return SrbAnswer(message, 0);
    }
    m_written.Append(message.data, message.dataLength);
    std::vector<uint8_t> frame;
    while (m_written.NextFrame(frame)) {
        PendingReply reply;
        // When Execute returns false nothing is queued, so the next read finds no reply for that
        // frame.
        if (m_controller.Execute(frame, reply, &m_webRequest)) {
            m_replies.push_back(std::move(reply));
        }
    }
    // Taken is answered even when no frame is complete yet; the leftover bytes wait for the next
    // write.
    return SrbAnswer(message, zym::kSrbTaken);
}

platform::DeviceReply CMiniportDriver::Read(const SrbMessage& message) {
    // A reply that is not yet due reads as taken with no data, so the caller polls again.
    if (m_replies.empty() || Clock::now() < m_replies.front().readyAt) {
        return SrbAnswer(message, zym::kSrbTaken);
    }
    const std::vector<uint8_t>& bytes = m_replies.front().bytes;
    // Each read takes the least of what is left, one chunk, and the caller's room. With ample
    // room, a reply of two and a half chunks takes three reads: two full chunks, then the half.
    size_t count = std::min({bytes.size() - m_delivered, zym::kMiniportChunk, message.outputRoom});
    platform::DeviceReply reply = SrbAnswer(message, zym::kSrbTaken, bytes.data() + m_delivered, count);
    m_delivered += count;
    if (m_delivered >= bytes.size()) {
        m_replies.pop_front();
        m_delivered = 0;
    }
    return reply;
}

}  // namespace zymsim
