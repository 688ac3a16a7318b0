/*
 * Builds and checks the controller frame. BuildFrame wraps a payload in signature, length and
 * checksum. The three predicates test received bytes and differ in how far they trust the length
 * field: not at all, exactly, or as an upper bound.
 */
#include "ZymFrame.h"

#include <cstring>

#include "ByteOrder.h"

uint8_t FrameChecksum(const uint8_t* data, size_t length) {
    uint8_t sum = 0;
    for (size_t i = 0; i < length; ++i) {
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    return sum;
}

std::vector<uint8_t> BuildFrame(const uint8_t* payload, size_t length) {
    std::vector<uint8_t> frame(kFrameSignature, kFrameSignature + 3);
    AppendLe16(frame, static_cast<uint16_t>(length));
    frame.insert(frame.end(), payload, payload + length);
    // The sum starts at offset 3, so it covers the length field and the payload; BuildFrame({'A'})
    // gives 5E 01 61 01 00 41 42, as 0x01 + 0x00 + 0x41 = 0x42.
    frame.push_back(FrameChecksum(frame.data() + 3, frame.size() - 3));
    return frame;
}

std::vector<uint8_t> BuildFrame(std::initializer_list<uint8_t> payload) {
    return BuildFrame(payload.begin(), payload.size());
}

bool IsAcceptedDatagram(const uint8_t* data, size_t length) {
    if (length < kFrameOverhead || std::memcmp(data, kFrameSignature, 3) != 0) {
        return false;
    }
    // The checksum covers bytes 3 up to the last byte, wherever the length field points.
    return data[length - 1] == FrameChecksum(data + 3, length - 4);
}

bool IsWholeFrame(const uint8_t* data, size_t length) {
    if (length < kFrameOverhead || std::memcmp(data, kFrameSignature, 3) != 0) {
        return false;
    }
    size_t payloadLength = ReadLe16(data + kFrameLength);
    // A 7-byte status frame has L = 1, and 1 + 6 = 7.
    return payloadLength + kFrameOverhead == length;
}

bool IsValidAnswer(const uint8_t* data, size_t length) {
    if (length < kFrameOverhead || std::memcmp(data, kFrameSignature, 3) != 0) {
        return false;
    }
    // Read as signed, a field of 0x8000 or more is negative and refused; the size_t subtraction
    // below cannot wrap, because length is at least 6 here.
    int16_t payloadLength = static_cast<int16_t>(ReadLe16(data + kFrameLength));
    if (payloadLength < 0 || static_cast<size_t>(payloadLength) > length - kFrameOverhead) {
        return false;
    }
    // Bytes after the described frame are allowed: with length 10 and L = 1 the checksum is at 6
    // and covers bytes 3 to 5.
    size_t checksumAt = kFrameCode + static_cast<size_t>(payloadLength);
    return data[checksumAt] == FrameChecksum(data + 3, checksumAt - 3);
}
