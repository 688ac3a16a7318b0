#include "TcmuRing.h"

#include <algorithm>
#include <cstring>

namespace zymsim::tcmu {

namespace {

constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kWrite6 = 0x0A;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kWrite16 = 0x8A;
constexpr size_t kLongestCdb = 16;
constexpr size_t kEntryHeaderSize = 8;

template <typename T>
T Field(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

template <typename T>
void SetField(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof(value));
}

// [offset, offset + length) inside a map of mapSize bytes, without overflowing.
bool Inside(uint64_t offset, uint64_t length, size_t mapSize) {
    return offset <= mapSize && length <= mapSize - offset;
}

bool WritesToDevice(uint8_t opcode) {
    return opcode == kWriteBuffer || opcode == kWrite6 || opcode == kWrite10 || opcode == kWrite16;
}

struct Buffer {
    uint8_t* base;
    size_t length;
};

// The command at entry, answered in place; false when it points outside the map.
bool AnswerCommand(uint8_t* map, size_t mapSize, uint8_t* entry, size_t entryRoom, uint16_t capabilities,
                   const CommandAnswerer& answer) {
    const uint32_t iovCount = Field<uint32_t>(entry + kRequestIovCount);
    // The response takes the request's place: an entry shorter than it would spill into the next.
    if (entryRoom < kResponseSense + kResponseSenseSize || entryRoom < kRequestIov ||
        iovCount > (entryRoom - kRequestIov) / kIovSize) {
        return false;
    }
    const uint64_t cdbOffset = Field<uint64_t>(entry + kRequestCdbOffset);
    if (!Inside(cdbOffset, kLongestCdb, mapSize)) {
        return false;
    }
    std::vector<Buffer> buffers;
    size_t room = 0;
    for (uint32_t i = 0; i < iovCount; ++i) {
        const uint8_t* iov = entry + kRequestIov + i * kIovSize;
        const uint64_t base = Field<uint64_t>(iov);
        const uint64_t length = Field<uint64_t>(iov + 8);
        if (!Inside(base, length, mapSize)) {
            return false;
        }
        buffers.push_back({map + base, static_cast<size_t>(length)});
        room += buffers.back().length;
    }
    RingCommand command;
    command.cdb = map + cdbOffset;
    // The CDB's length follows from its group code.
    static const size_t kCdbLengths[8] = {6, 10, 10, 16, 16, 12, 16, 16};
    command.cdbLength = kCdbLengths[command.cdb[0] >> 5];
    const bool write = WritesToDevice(command.cdb[0]);
    if (write) {
        for (const Buffer& buffer : buffers) {
            command.dataOut.insert(command.dataOut.end(), buffer.base, buffer.base + buffer.length);
        }
    } else {
        command.dataInRoom = static_cast<uint32_t>(std::min<size_t>(room, UINT32_MAX));
    }
    TcmuAnswer answered = answer(command);
    size_t copied = 0;
    if (!write) {
        for (const Buffer& buffer : buffers) {
            size_t piece = std::min(buffer.length, answered.dataIn.size() - copied);
            if (piece == 0) {
                break;  // an empty answer has no bytes (and maybe no storage) to copy from
            }
            std::memcpy(buffer.base, answered.dataIn.data() + copied, piece);
            copied += piece;
        }
    }
    // The response overlays the request, which is read by now.
    entry[kResponseStatus] = answered.status;
    std::memset(entry + kResponseSense, 0, kResponseSenseSize);
    if (!answered.sense.empty()) {
        std::memcpy(entry + kResponseSense, answered.sense.data(),
                    std::min(answered.sense.size(), kResponseSenseSize));
    }
    if (!write && (capabilities & kCapabilityReadLength) != 0) {
        // Fewer bytes than the initiator made room for: the kernel reports the rest as residual.
        SetField<uint32_t>(entry + kResponseReadLength, static_cast<uint32_t>(copied));
        entry[kEntryUserFlags] |= kUserFlagReadLength;
    }
    return true;
}

}  // namespace

bool AnswerRingEntries(uint8_t* map, size_t mapSize, const CommandAnswerer& answer) {
    if (mapSize < kMailboxTail + sizeof(uint32_t)) {
        return false;
    }
    // Head and tail are the two words the kernel and this side hand the ring over with.
    auto* head = reinterpret_cast<uint32_t*>(map + kMailboxHead);
    auto* tailWord = reinterpret_cast<uint32_t*>(map + kMailboxTail);
    const uint16_t capabilities = Field<uint16_t>(map + kMailboxFlags);
    const uint32_t ringOffset = Field<uint32_t>(map + kMailboxRingOffset);
    const uint32_t ringSize = Field<uint32_t>(map + kMailboxRingSize);
    if (ringSize == 0 || !Inside(ringOffset, ringSize, mapSize)) {
        return false;
    }
    uint8_t* ring = map + ringOffset;
    bool consumed = false;
    uint32_t tail = __atomic_load_n(tailWord, __ATOMIC_ACQUIRE);
    while (tail != __atomic_load_n(head, __ATOMIC_ACQUIRE)) {
        if (tail >= ringSize || ringSize - tail < kEntryHeaderSize) {
            break;
        }
        uint8_t* entry = ring + tail;
        const uint32_t lengthAndOp = Field<uint32_t>(entry + kEntryLengthAndOp);
        const uint32_t length = lengthAndOp & ~kOpMask;
        if (length == 0) {
            break;  // would never move on
        }
        const uint32_t op = lengthAndOp & kOpMask;
        if (op == kOpCommand) {
            const size_t entryRoom = std::min<size_t>(length, ringSize - tail);
            if (!AnswerCommand(map, mapSize, entry, entryRoom, capabilities, answer)) {
                entry[kEntryUserFlags] |= kUserFlagUnknownOp;
            }
        } else if (op != kOpPad) {
            entry[kEntryUserFlags] |= kUserFlagUnknownOp;
        }
        tail = static_cast<uint32_t>((uint64_t{tail} + length) % ringSize);
        __atomic_store_n(tailWord, tail, __ATOMIC_RELEASE);
        consumed = true;
    }
    return consumed;
}

}  // namespace zymsim::tcmu
