// The command ring target_core_user shares with its userspace handler through /dev/uioN
// (mailbox version 2): the mailbox at the start of the map, then command entries, each a
// header and the request (buffers as offsets into the map, the CDB's offset) or, once
// answered, the response. The offsets below are the kernel's; they are spelled out here so
// the simulator builds without the kernel's headers, and a unit test holds them against
// those headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zymsim {

// What the device returns for one command: SCSI status, sense, data for the initiator.
struct TcmuAnswer {
    uint8_t status = 0;
    std::vector<uint8_t> sense;
    std::vector<uint8_t> dataIn;
};

namespace tcmu {

// The mailbox.
constexpr size_t kMailboxVersion = 0;  // 16 bits
constexpr size_t kMailboxFlags = 2;    // 16 bits
constexpr size_t kMailboxRingOffset = 4;
constexpr size_t kMailboxRingSize = 8;
constexpr size_t kMailboxHead = 12;
constexpr size_t kMailboxTail = 64;  // on a cache line of its own
constexpr uint16_t kCapabilityReadLength = 1 << 1;

// A command entry: header, then request or response.
constexpr size_t kEntryLengthAndOp = 0;  // 32 bits: length (a multiple of 8) | op
constexpr size_t kEntryUserFlags = 7;    // 8 bits
constexpr size_t kRequestIovCount = 8;
constexpr size_t kRequestCdbOffset = 24;  // 64 bits
constexpr size_t kRequestIov = 48;        // (base offset, length) pairs of 64 bits each
constexpr size_t kIovSize = 16;
constexpr size_t kResponseStatus = 8;       // 8 bits
constexpr size_t kResponseReadLength = 12;  // 32 bits
constexpr size_t kResponseSense = 16;
constexpr size_t kResponseSenseSize = 96;
constexpr uint32_t kOpMask = 0x7;
constexpr uint32_t kOpPad = 0;
constexpr uint32_t kOpCommand = 1;
constexpr uint8_t kUserFlagUnknownOp = 0x1;
constexpr uint8_t kUserFlagReadLength = 0x2;

// One command as the ring hands it over.
struct RingCommand {
    const uint8_t* cdb = nullptr;
    size_t cdbLength = 0;          // from the opcode's group code
    std::vector<uint8_t> dataOut;  // the buffers' bytes, for a command that writes
    uint32_t dataInRoom = 0;       // the buffers' size, for one that reads
};

using CommandAnswerer = std::function<TcmuAnswer(const RingCommand& command)>;

// Answers every entry from the mailbox's tail up to its head and moves the tail past them:
// commands through answer (data into their buffers, status and sense into the entry, the
// read length when the kernel can take it), pad entries skipped, other kinds marked
// unknown. A command whose CDB or buffers lie outside the map, or whose entry is shorter
// than its response, is marked unknown too (the kernel fails it) and nothing outside it
// is touched; a mailbox whose ring does not fit the
// map, or an entry of length 0, ends the walk. True when any entry was consumed: the
// kernel is then told through the uio device.
bool AnswerRingEntries(uint8_t* map, size_t mapSize, const CommandAnswerer& answer);

}  // namespace tcmu
}  // namespace zymsim
