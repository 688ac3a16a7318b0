// Tunnels: browser requests to the firmware's web manager, SNMP messages to its agent.
#include <cstring>
#include <memory>
#include <vector>

#include "CZymlib.h"
#include "ZymFrame.h"

using namespace zymresult;

int CZymlib::ZymHttp(const uint8_t* request, int requestLength, uint8_t* response, int& responseLength) {
    responseLength = 0;
    if (!m_transport) {
        return kNoTransport;
    }
    if (request == nullptr || requestLength <= 0 || response == nullptr) {
        return kInvalidArgument;
    }
    // Each piece becomes one whole 0x16 packet exactly one transport chunk long.
    const int piece = m_maxTransfer - 7;
    const int pieces = (requestLength + piece - 1) / piece;
    std::vector<uint8_t> packets;
    packets.reserve(static_cast<size_t>(pieces) * 7 + static_cast<size_t>(requestLength));
    for (int offset = 0; offset < requestLength; offset += piece) {
        int length = std::min(piece, requestLength - offset);
        std::vector<uint8_t> payload(static_cast<size_t>(length) + 1);
        payload[0] = zym::kCmdHttpTunnel;
        std::memcpy(payload.data() + 1, request + offset, static_cast<size_t>(length));
        std::vector<uint8_t> packet = BuildFrame(payload.data(), payload.size());
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    // Only the bytes the controller sends are read back, so the buffer is not cleared: that
    // would touch every page of it on each request.
    auto reply = std::make_unique_for_overwrite<uint8_t[]>(kTransportReceiveBuffer);
    int replyLength = 0;
    int result = SendCommand(zym::kCmdRawPassThrough, packets.data(), static_cast<int>(packets.size()),
                             reply.get(), kTransportReceiveBuffer, replyLength);
    if (result != kOk) {
        return result;
    }
    // A reply shorter than its framing carries nothing to copy, and bytes that are not a
    // frame were counted but never copied: neither is an answer to pass on.
    if (replyLength < 6) {
        return kShortReply;
    }
    if (std::memcmp(reply.get(), kFrameSignature, 3) != 0) {
        return kBadReply;
    }
    responseLength = replyLength - 6;
    std::memcpy(response, reply.get() + 5, static_cast<size_t>(responseLength));
    return kOk;
}

int CZymlib::SnmpTunnel(const uint8_t* request, int requestLength, uint8_t* response, int& responseLength) {
    responseLength = 0;
    if (request == nullptr || requestLength <= 0 || response == nullptr) {
        return kInvalidArgument;
    }
    uint8_t reply[kSnmpResponseCapacity] = {};
    int length = 0;
    int result = SendCommand(zym::kCmdSnmpTunnel, request, requestLength, reply, sizeof(reply), length);
    if (result == kOk) {
        std::memcpy(response, reply, static_cast<size_t>(length));
        responseLength = length;
    }
    return result;
}
