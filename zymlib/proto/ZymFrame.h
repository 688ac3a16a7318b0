// The controller command frame, also used by the monitor datagrams:
// 5E 01 61, 16-bit little-endian length L, L bytes (command code and data), then a
// one-byte additive checksum of everything from the length field on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t kFrameSignature[3] = {0x5E, 0x01, 0x61};
constexpr size_t kFrameOverhead = 6;  // signature, length, checksum
// Where the fields lie: the length (16-bit little-endian), the command code (or, in a
// reply, its first byte), then the command's data.
constexpr size_t kFrameLength = 3;
constexpr size_t kFrameCode = 5;
constexpr size_t kFrameData = 6;
// A web reply longer than a 16-bit length has kFrameExtendedMark as its length and the real
// payload length, 24-bit little-endian, over the first three payload bytes.
constexpr uint16_t kFrameExtendedMark = 0xFFFF;
constexpr size_t kFrameExtendedLength = 5;

// Sum modulo 256 of the bytes.
uint8_t FrameChecksum(const uint8_t* data, size_t length);

// Frames a payload (command code first).
std::vector<uint8_t> BuildFrame(const uint8_t* payload, size_t length);
std::vector<uint8_t> BuildFrame(std::initializer_list<uint8_t> payload);

// What the service accepts from a monitor client: at least 6 bytes, the signature, and a
// last byte equal to the checksum of the bytes from offset 3 up to it. The length field
// is not examined.
bool IsAcceptedDatagram(const uint8_t* data, size_t length);

// True when the length field describes the datagram exactly: signature, length L, L
// payload bytes, checksum, and nothing more. Firmware given a shorter frame waits for the
// rest until its budget runs out.
bool IsWholeFrame(const uint8_t* data, size_t length);

// What the manager accepts as an answer: the signature, a length field (signed 16-bit)
// of at most length - 6, and the checksum over the frame that field describes.
bool IsValidAnswer(const uint8_t* data, size_t length);
