// The simulator's walk of the kernel target's userspace command ring, held against the
// kernel's own header: the offsets it reads and writes, and rings laid out with the
// kernel's structures answered the way the kernel reads them back.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KernelTcmuRing.h"
#include "TcmuRing.h"

namespace tcmu = zymsim::tcmu;

namespace {

// Linear search of the kernel side's field table by name; nullptr when no entry matches, which the
// caller asserts against.
const kernel_tcmu_field* KernelField(const std::string& name) {
    const kernel_tcmu_field* fields = nullptr;
    const size_t count = kernel_tcmu_fields(&fields);
    for (size_t i = 0; i < count; ++i) {
        if (name == fields[i].name) {
            return &fields[i];
        }
    }
    return nullptr;
}

// Each offset and width the walk uses is held against the kernel's own value. The count check
// below makes a field listed on the kernel side but missing here fail.
TEST(TcmuRingLayout, OffsetsAndWidthsAreTheKernelHeaders) {
    struct Case {
        const char* field;
        size_t offset;
        size_t width;  // what the walk reads or writes there
    };
    // iov_base and iov_len are offsets inside one iovec of req.iov, so they appear as bare numbers
    // rather than constants of the walk.
    const Case cases[] = {
        {"mailbox version", tcmu::kMailboxVersion, 2},
        {"mailbox flags", tcmu::kMailboxFlags, 2},
        {"mailbox cmdr_off", tcmu::kMailboxRingOffset, 4},
        {"mailbox cmdr_size", tcmu::kMailboxRingSize, 4},
        {"mailbox cmd_head", tcmu::kMailboxHead, 4},
        {"mailbox cmd_tail", tcmu::kMailboxTail, 4},
        {"entry len_op", tcmu::kEntryLengthAndOp, 4},
        {"entry uflags", tcmu::kEntryUserFlags, 1},
        {"req.iov_cnt", tcmu::kRequestIovCount, 4},
        {"req.cdb_off", tcmu::kRequestCdbOffset, 8},
        {"req.iov", tcmu::kRequestIov, tcmu::kIovSize},
        {"iov_base", 0, 8},
        {"iov_len", 8, 8},
        {"rsp.scsi_status", tcmu::kResponseStatus, 1},
        {"rsp.read_len", tcmu::kResponseReadLength, 4},
        {"rsp.sense_buffer", tcmu::kResponseSense, tcmu::kResponseSenseSize},
    };
    const kernel_tcmu_field* fields = nullptr;
    EXPECT_EQ(kernel_tcmu_fields(&fields), std::size(cases))
        << "every field the kernel side lists is checked";
    for (const Case& c : cases) {
        const kernel_tcmu_field* kernel = KernelField(c.field);
        ASSERT_NE(kernel, nullptr) << c.field;
        EXPECT_EQ(c.offset, kernel->offset) << c.field << ": offset";
        EXPECT_EQ(c.width, kernel->width) << c.field << ": width";
    }
    // Flag bits, op codes and the sense size must match too; the offsets above are valid only for
    // mailbox version 2.
    const kernel_tcmu_constants constants = kernel_tcmu_read_constants();
    EXPECT_EQ(constants.mailbox_version, 2u) << "the layout above is version 2's";
    EXPECT_EQ(tcmu::kCapabilityReadLength, constants.cap_read_len);
    EXPECT_EQ(tcmu::kUserFlagUnknownOp, constants.uflag_unknown_op);
    EXPECT_EQ(tcmu::kUserFlagReadLength, constants.uflag_read_len);
    EXPECT_EQ(tcmu::kOpMask, constants.op_mask);
    EXPECT_EQ(tcmu::kOpPad, constants.op_pad);
    EXPECT_EQ(tcmu::kOpCommand, constants.op_cmd);
    EXPECT_EQ(tcmu::kResponseSenseSize, constants.sense_size);
}

// A 16 KiB map: the ring spans bytes 128 to 1151, and data buffers start at 4096, above the ring.
constexpr size_t kMapSize = 16384;
constexpr uint32_t kRingOffset = 128;
constexpr uint32_t kRingSize = 1024;
constexpr uint64_t kDataOffset = 4096;

// A shared area laid out by the kernel's side: mailbox, ring, data. Entries are queued at
// the head; data buffers are handed out from the data area.
class KernelRing {
public:
    // 16384 / 8 = 2048 zeroed words give an 8-byte aligned map. start is passed to
    // kernel_tcmu_init; the first test uses kRingSize - 64 = 960 so that the queued pad reaches
    // the ring's end.
    explicit KernelRing(uint16_t flags, uint32_t start = 0) : m_words(kMapSize / 8, 0) {
        kernel_tcmu_init(Map(), flags, kRingOffset, kRingSize, start);
    }

    uint8_t* Map() { return reinterpret_cast<uint8_t*>(m_words.data()); }
    uint32_t Head() { return kernel_tcmu_head(Map()); }
    uint32_t Tail() { return kernel_tcmu_tail(Map()); }
    uint8_t UserFlags(uint32_t position) { return kernel_tcmu_uflags(Map(), position); }
    uint8_t Status(uint32_t position) { return kernel_tcmu_status(Map(), position); }
    uint32_t ReadLength(uint32_t position) { return kernel_tcmu_read_len(Map(), position); }
    std::string Sense(uint32_t position) {
        return std::string(reinterpret_cast<const char*>(kernel_tcmu_sense(Map(), position)),
                           kernel_tcmu_read_constants().sense_size);
    }

    uint32_t Queue(unsigned op, uint32_t length) { return kernel_tcmu_queue(Map(), op, length); }

    // A command with its CDB and buffers (their contents are what a write carries).
    uint32_t Command(const std::vector<uint8_t>& cdb, const std::vector<std::string>& buffers) {
        // Queues the command entry with room for count iovecs, then copies each buffer into the
        // data area and points iovec i at it. Base and length are also kept per position, because
        // the response later overwrites the request's iovec list.
        const uint32_t count = static_cast<uint32_t>(buffers.size());
        const uint32_t position = kernel_tcmu_queue_command(Map(), cdb.data(), cdb.size(), count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t base = Data(buffers[i]);
            kernel_tcmu_request_iov(Map(), position, i, base, buffers[i].size());
            m_buffers[position].push_back({base, buffers[i].size()});
        }
        return position;
    }

    // What buffer index of the command at position holds now (the response has taken
    // the place of the request's buffer list by then, so the fixture keeps it).
    std::string Buffer(uint32_t position, size_t index) {
        // at() throws for an unknown position or index, so a test asking about a command it never
        // queued fails loudly.
        const auto [base, length] = m_buffers.at(position).at(index);
        return std::string(reinterpret_cast<const char*>(Map() + base), length);
    }

    // A buffer of the data area holding bytes; its offset.
    uint64_t Data(const std::string& bytes) {
        // Bump allocation with a 64-byte gap after each buffer and no reuse. For example, "abc" at
        // 4096 moves the next buffer to 4096 + 3 + 64 = 4163.
        uint64_t offset = m_data;
        std::memcpy(Map() + offset, bytes.data(), bytes.size());
        m_data += bytes.size() + 64;
        return offset;
    }

private:
    std::vector<uint64_t> m_words;  // 8-byte aligned, as the kernel's map is
    std::map<uint32_t, std::vector<std::pair<uint64_t, size_t>>> m_buffers;  // by command position
    uint64_t m_data = kDataOffset;
};

// What the answerer was handed for one command, copied so tests can inspect it after the walk.
struct Seen {
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> dataOut;
    uint32_t dataInRoom;
};

// Answers INQUIRY with 20 bytes 'A'..'T', anything else with a check condition.
zymsim::TcmuAnswer Answer(const tcmu::RingCommand& command, std::vector<Seen>& seen) {
    // The CDB is copied out of the map, so the record does not depend on the command object
    // outliving the callback.
    seen.push_back({std::vector<uint8_t>(command.cdb, command.cdb + command.cdbLength), command.dataOut,
                    command.dataInRoom});
    zymsim::TcmuAnswer answer;
    if (command.cdb[0] == 0x12) {
        for (char c = 'A'; c <= 'T'; ++c) {
            answer.dataIn.push_back(static_cast<uint8_t>(c));
        }
    } else {
        // A check condition with 18 bytes of fixed sense: key 5, additional length 10, additional
        // code 0x24.
        answer.status = 2;
        answer.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0};
    }
    return answer;
}

// Read once at static initialisation; the tests only compare against these values.
const kernel_tcmu_constants kKernel = kernel_tcmu_read_constants();

// seen is captured by reference, so it must outlive every walk that uses the returned answerer.
tcmu::CommandAnswerer Recorder(std::vector<Seen>& seen) {
    return [&seen](const tcmu::RingCommand& command) { return Answer(command, seen); };
}

}  // namespace

// The ring starts at 960, and the 64-byte pad reaches 1024, the ring's end, so the inquiry wraps
// to position 0. Its two buffers give 10 + 26 = 36 bytes of room, the write's two buffers give 7
// bytes of data-out, and the management entry is never passed to the device.
TEST(TcmuRing, AnswersAcrossTheRingEndAsTheKernelReadsIt) {
    // A pad entry fills the ring's last 64 bytes; the commands follow from its start.
    KernelRing ring(static_cast<uint16_t>(kKernel.cap_read_len), kRingSize - 64);
    const uint32_t pad = ring.Queue(kKernel.op_pad, 64);
    const uint32_t inquiry =
        ring.Command({0x12, 0, 0, 0, 36, 0}, {std::string(10, '.'), std::string(26, '.')});
    const uint32_t write = ring.Command({0x2A, 0, 0, 0, 0, 1, 0, 0, 1, 0}, {"abc", "defg"});
    const uint32_t management = ring.Queue(kKernel.op_tmr, 32);
    ASSERT_EQ(inquiry, 0u) << "the fixture wraps";
    std::vector<Seen> seen;

    ASSERT_TRUE(tcmu::AnswerRingEntries(ring.Map(), kMapSize, Recorder(seen)));

    // Equal tail and head mean all four entries were consumed, the pad and the management entry
    // included.
    EXPECT_EQ(ring.Tail(), ring.Head());
    ASSERT_EQ(seen.size(), 2u) << "only the two commands reach the device";
    EXPECT_EQ(seen[0].cdb, (std::vector<uint8_t>{0x12, 0, 0, 0, 36, 0}));
    EXPECT_EQ(seen[0].dataInRoom, 36u);
    EXPECT_TRUE(seen[0].dataOut.empty());
    EXPECT_EQ(seen[1].cdb.size(), 10u);
    EXPECT_EQ(std::string(seen[1].dataOut.begin(), seen[1].dataOut.end()), "abcdefg");
    EXPECT_EQ(seen[1].dataInRoom, 0u);

    EXPECT_EQ(ring.Status(inquiry), 0);
    // The 20 answer bytes fill buffer 0 (10) and the first 10 of buffer 1, leaving its last 16
    // dots. The read length is reported because cap_read_len was set in the mailbox flags.
    EXPECT_EQ(ring.ReadLength(inquiry), 20u);
    EXPECT_EQ(ring.UserFlags(inquiry), kKernel.uflag_read_len);
    EXPECT_EQ(ring.Sense(inquiry), std::string(kKernel.sense_size, '\0'));
    EXPECT_EQ(ring.Buffer(inquiry, 0), "ABCDEFGHIJ");
    EXPECT_EQ(ring.Buffer(inquiry, 1), std::string("KLMNOPQRST").append(16, '.'));

    const std::string sense = ring.Sense(write);
    EXPECT_EQ(ring.Status(write), 2);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[12], 0x24);
    // Sense past the 18 bytes the answer gave is zero up to sense_size, so no stale bytes remain.
    EXPECT_EQ(sense.substr(18), std::string(kKernel.sense_size - 18, '\0'));
    EXPECT_EQ(ring.UserFlags(write), 0) << "a write reports no read length";
    EXPECT_EQ(ring.Buffer(write, 0), "abc") << "a write's buffers stay as they were";

    EXPECT_EQ(ring.UserFlags(management), kKernel.uflag_unknown_op);
    EXPECT_EQ(ring.UserFlags(pad), 0);
}

// Mailbox flags 0 withhold the read-length capability. The data is still copied, but the flag and
// read_len stay 0.
TEST(TcmuRing, ReadLengthOnlyWhenTheKernelTakesIt) {
    KernelRing ring(0);
    const uint32_t inquiry = ring.Command({0x12, 0, 0, 0, 36, 0}, {std::string(36, '.')});
    std::vector<Seen> seen;
    ASSERT_TRUE(tcmu::AnswerRingEntries(ring.Map(), kMapSize, Recorder(seen)));
    EXPECT_EQ(ring.UserFlags(inquiry), 0);
    EXPECT_EQ(ring.ReadLength(inquiry), 0u);
    EXPECT_EQ(ring.Buffer(inquiry, 0), std::string("ABCDEFGHIJKLMNOPQRST").append(16, '.'));
    // Nothing queued: nothing to tell the kernel.
    EXPECT_FALSE(tcmu::AnswerRingEntries(ring.Map(), kMapSize, Recorder(seen)));
    EXPECT_EQ(seen.size(), 1u);
}

// Each case corrupts only the first command, pointing its CDB or iovec outside the 16384-byte map
// or giving it too many iovecs. The walk must mark it unknown, leave its buffer untouched and
// still answer the second command.
TEST(TcmuRing, CommandsPointingOutsideTheMapFailWithoutTouchingIt) {
    struct Case {
        const char* what;
        uint64_t cdbOffset;  // 0: where the fixture put it
        uint32_t iovCount;   // 0: one
        uint64_t base;       // 0: where the fixture put it
        uint64_t length;
    };
    const Case cases[] = {
        {"CDB past the end", kMapSize - 4, 0, 0, 36},
        {"CDB far away", ~uint64_t{0}, 0, 0, 36},
        {"buffer past the end", 0, 0, kMapSize, 36},
        {"buffer length wrapping", 0, 0, kMapSize - 8, ~uint64_t{0}},
        {"more buffers than the entry holds", 0, 1000000, 0, 36},
    };
    for (const Case& c : cases) {
        KernelRing ring(static_cast<uint16_t>(kKernel.cap_read_len));
        const uint32_t spoilt = ring.Command({0x12, 0, 0, 0, 36, 0}, {std::string(36, '.')});
        const uint32_t next = ring.Command({0x12, 0, 0, 0, 36, 0}, {std::string(36, '.')});
        uint64_t base = 0;
        uint64_t length = 0;
        // The fixture's own iovec base is read before it is overwritten, so cases with base 0 keep
        // a valid base.
        kernel_tcmu_iov(ring.Map(), spoilt, 0, &base, &length);
        const uint64_t cdbOffset =
            c.cdbOffset != 0 ? c.cdbOffset : kernel_tcmu_cdb_offset(ring.Map(), spoilt);
        kernel_tcmu_request(ring.Map(), spoilt, cdbOffset, c.iovCount != 0 ? c.iovCount : 1);
        // In the wrapping case, base kMapSize - 8 plus length ~0 overflows 64 bits, so a bounds
        // check that adds base and length would wrap round.
        kernel_tcmu_request_iov(ring.Map(), spoilt, 0, c.base != 0 ? c.base : base, c.length);
        std::vector<Seen> seen;

        ASSERT_TRUE(tcmu::AnswerRingEntries(ring.Map(), kMapSize, Recorder(seen))) << c.what;

        EXPECT_EQ(ring.UserFlags(spoilt), kKernel.uflag_unknown_op) << c.what;
        EXPECT_EQ(ring.ReadLength(next), 20u) << c.what << ": the next command is still answered";
        EXPECT_EQ(seen.size(), 1u) << c.what;
        EXPECT_EQ(ring.Buffer(spoilt, 0), std::string(36, '.'))
            << c.what << ": the command's own buffer is left alone";
        EXPECT_EQ(ring.Tail(), ring.Head()) << c.what;
    }
}

TEST(TcmuRing, CommandEntryShorterThanItsResponseLeavesTheNextAlone) {
    KernelRing ring(static_cast<uint16_t>(kKernel.cap_read_len));
    // 64 bytes: the response (status, read length, 96 bytes of sense) does not fit.
    const uint32_t shortEntry = ring.Queue(kKernel.op_cmd, 64);
    // The CDB sits in the data area and the entry has no iovecs, so only the entry's 64-byte
    // length makes it unanswerable.
    kernel_tcmu_request(ring.Map(), shortEntry, ring.Data(std::string("\x12\0\0\0\x24\0", 6)), 0);
    const uint32_t next = ring.Command({0x12, 0, 0, 0, 36, 0}, {std::string(36, '.')});
    // The next command directly follows at 64, so any response written past the short entry would
    // land on it.
    ASSERT_EQ(next, 64u);
    std::vector<Seen> seen;

    ASSERT_TRUE(tcmu::AnswerRingEntries(ring.Map(), kMapSize, Recorder(seen)));

    EXPECT_EQ(ring.UserFlags(shortEntry), kKernel.uflag_unknown_op);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(ring.UserFlags(next), kKernel.uflag_read_len);
    EXPECT_EQ(ring.ReadLength(next), 20u);
    EXPECT_EQ(ring.Tail(), ring.Head());
}

// Each case makes the walk return false before asking anything, with the tail left at 0. A
// zero-length entry would never advance the tail. A ring at 16384 - 512 with 1024 bytes runs past
// the map, and a ring of size 0 holds no entries.
TEST(TcmuRing, BrokenMailboxOrEmptyEntryEndsTheWalk) {
    struct Case {
        const char* what;
        uint32_t ringOffset;
        uint32_t ringSize;
        uint32_t entryLength;
    };
    const Case cases[] = {
        {"entry of length 0", kRingOffset, kRingSize, 0},
        {"ring past the map's end", kMapSize - 512, kRingSize, 64},
        {"ring of size 0", kRingOffset, 0, 64},
    };
    for (const Case& c : cases) {
        KernelRing ring(0);
        ring.Queue(kKernel.op_cmd, 64);
        // The entry queued at position 0 gets its length rewritten, and the mailbox's ring offset
        // and size are replaced, after queuing.
        kernel_tcmu_set_length(ring.Map(), 0, c.entryLength);
        kernel_tcmu_set_ring(ring.Map(), c.ringOffset, c.ringSize);
        int asked = 0;
        EXPECT_FALSE(tcmu::AnswerRingEntries(ring.Map(), kMapSize, [&](const tcmu::RingCommand&) {
            ++asked;
            return zymsim::TcmuAnswer{};
        })) << c.what;
        EXPECT_EQ(asked, 0) << c.what;
        EXPECT_EQ(ring.Tail(), 0u) << c.what;
    }
}
