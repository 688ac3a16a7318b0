/*
 * Handle checks the SRB signature and answers a probe with kSrbPresent, and passes a transfer on
 * to Transfer. Transfer treats a data area identical to the one in progress as a poll and anything
 * else as a new command. A new command is executed once, and its reply is then handed out in
 * chunks over the polls that follow. The chunk is limited by kSasChunk and by the caller's output
 * room. Once the last byte has gone out, the same bytes count as a new command again.
 */
#include "SasDriver.h"

#include <algorithm>

#include "FrameAssembler.h"

namespace zymsim {

platform::DeviceReply CSasDriver::Handle(const platform::DeviceRequest& request) {
    SrbMessage message;
    platform::DeviceReply failure;
    if (!ParseSrbMessage(request, message, failure)) {
        return failure;
    }
    if (!message.SignatureIs(zym::kSrbSignatureSas)) {
        return SrbAnswer(message, 0);  // not ours
    }
    switch (message.controlCode) {
        case zym::kSasProbe:
            return SrbAnswer(message, zym::kSrbPresent);
        case zym::kSasTransfer:
            return Transfer(message);
        default:
            return SrbAnswer(message, 0);
    }
}

platform::DeviceReply CSasDriver::Transfer(const SrbMessage& message) {
    // A poll is only recognised while a reply is pending or part-delivered, and only when both the
    // length and every byte match the stored request.
    bool poll = m_inProgress && message.dataLength == m_request.size() &&
                std::equal(m_request.begin(), m_request.end(), message.data);
    if (!poll) {
        m_request.assign(message.data, message.data + message.dataLength);
        m_inProgress = false;
        m_delivered = 0;
        CFrameAssembler assembler;
        assembler.Append(message.data, message.dataLength);
        std::vector<uint8_t> frame;
        // Each request is a transaction of its own: a browser request that its first
        // packet does not hold whole never completes.
        m_webRequest.Clear();
        if (assembler.NextFrame(frame)) {
            // When Execute returns false, m_inProgress stays false, so this and every repeat of
            // the same bytes are answered kSrbTaken with no reply data.
            m_inProgress = m_controller.Execute(frame, m_reply, &m_webRequest);
        }
    }
    // Until the reply's readyAt time, each poll is answered kSrbTaken with no data, and
    // m_delivered does not move.
    if (!m_inProgress || Clock::now() < m_reply.readyAt) {
        return SrbAnswer(message, zym::kSrbTaken);
    }
    // The chunk is whichever is smallest: the undelivered bytes, the channel's chunk size or the
    // room the caller offered. A 1000-byte reply polled with 300 bytes of room (if kSasChunk is
    // larger) goes out as 300, 300, 300 and 100.
    size_t count = std::min({m_reply.bytes.size() - m_delivered, zym::kSasChunk, message.outputRoom});
    platform::DeviceReply reply =
        SrbAnswer(message, zym::kSrbTaken, m_reply.bytes.data() + m_delivered, count);
    m_delivered += count;
    if (m_delivered >= m_reply.bytes.size()) {
        m_inProgress = false;  // the same bytes again are a new command
    }
    return reply;
}

}  // namespace zymsim
