// Where the mail client's replies end: at the last line of each reply, whatever pieces the
// bytes come in, with the bytes after a reply kept for the next one.
#include "SmtpReplyReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "ByteStream.h"

namespace {

using Outcome = SmtpReplyReader::Outcome;

// A piece that is a silence: the wait for it ends with nothing readable.
const char* const kSilence = "";

// A peer that hands out exactly the pieces it was given, one per read. Once the pieces run
// out it either hangs up or stays silent for good.
class PieceStream : public platform::ByteStream {
public:
    PieceStream(std::vector<std::string> pieces, bool hangUpAtEnd)
        : m_pieces(pieces.begin(), pieces.end()), m_hangUpAtEnd(hangUpAtEnd) {}

    long Read(void* buffer, size_t capacity) override {
        // Counts every call, including those that return 0 or -1, so a test can tell how many
        // reads the reader made.
        ++reads;
        // An empty front piece is a silence; Read never consumes it and only WaitReadable moves
        // past it.
        if (m_pieces.empty() || m_pieces.front().empty()) {
            // With no pieces left, 0 means the peer hung up and -1 means nothing to read yet. A
            // silence at the front also gives -1, even when the peer will hang up later.
            return m_pieces.empty() && m_hangUpAtEnd ? 0 : -1;
        }
        std::string& piece = m_pieces.front();
        // A piece longer than the buffer is handed out over several reads. Example: capacity 4 and
        // piece "250 ok\r\n" copies "250 " and leaves "ok\r\n" at the front for the next call.
        size_t n = std::min(capacity, piece.size());
        std::memcpy(buffer, piece.data(), n);
        piece.erase(0, n);
        // The piece is dropped only once it is used up, so two pieces never come back in one read.
        if (piece.empty()) {
            m_pieces.pop_front();
        }
        return long(n);
    }
    // Reaching a silence consumes it and reports 0, a wait that found nothing. Otherwise it
    // reports 1 while pieces remain or a hang-up is due, so the next Read sees data or 0. It
    // reports 0 for good once a silent peer runs out, which is how the cases that never end time
    // out.
    int WaitReadable(int timeoutMs) override {
        // The largest timeout asked for is kept so the shape test can check it against the timeout
        // it passed in.
        longestWaitMs = std::max(longestWaitMs, timeoutMs);
        if (!m_pieces.empty() && m_pieces.front().empty()) {
            m_pieces.pop_front();
            return 0;
        }
        return !m_pieces.empty() || m_hangUpAtEnd ? 1 : 0;
    }
    // Writes are taken whole and the other hooks describe an idle stream with no socket. Close
    // drops any pieces not yet read.
    long Write(const void*, size_t length) override { return long(length); }
    bool PeerSpokeOrLeft() override { return false; }
    bool WouldBlock() const override { return false; }
    bool WantsWrite() const override { return false; }
    bool SetIoTimeouts(int) override { return true; }
    platform::SocketHandle Socket() const override { return platform::kInvalidSocket; }
    void Close() override { m_pieces.clear(); }

    int reads = 0;
    int longestWaitMs = 0;

private:
    std::deque<std::string> m_pieces;
    bool m_hangUpAtEnd;
};

// The result one reader.Read call must give; reply is "" for a timeout or a lost connection, so
// the reader must clear the string it was handed.
struct Expected {
    Outcome outcome;
    std::string reply;
};

struct ShapeCase {
    const char* what;
    std::vector<std::string> pieces;
    bool hangUpAtEnd;
    // The most bytes one reply may keep.
    size_t limit;
    std::vector<Expected> replies;  // one read each, in order
};

// Passed to every Read and used as the upper bound on longestWaitMs.
constexpr int kTimeoutMs = 2000;

std::vector<ShapeCase> ShapeCases() {
    const Expected bye = {Outcome::kReply, "221 bye\r\n"};
    const Expected timedOut = {Outcome::kTimedOut, ""};
    const Expected lost = {Outcome::kConnectionLost, ""};
    // Example: with limit 9, "cut at the limit, its rest dropped" keeps "250-aaaaa" (9 bytes). It
    // then discards the rest of that reply, up to and including "250 b\r\n", so the next Read
    // returns "221 bye\r\n". In "given up on", the late "250 b\r\n" belongs to the reply that
    // timed out, so it too is dropped.
    return {
        {"one line", {"250 ok\r\n"}, false, 64, {{Outcome::kReply, "250 ok\r\n"}, timedOut}},
        {"lines of one reply",
         {"250-fake.test\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n"},
         false,
         64,
         {{Outcome::kReply, "250-fake.test\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n"}}},
        {"code alone", {"354\r\n", "221 bye\r\n"}, false, 64, {{Outcome::kReply, "354\r\n"}, bye}},
        {"code alone ends a reply of several lines",
         {"250-a\r\n250\r\n"},
         false,
         64,
         {{Outcome::kReply, "250-a\r\n250\r\n"}}},
        {"two replies in one read",
         {"334 VXNlcm5hbWU6\r\n221 bye\r\n"},
         false,
         64,
         {{Outcome::kReply, "334 VXNlcm5hbWU6\r\n"}, bye}},
        {"the next reply begins in the same read",
         {"250 a\r\n22", "1 bye\r\n"},
         false,
         64,
         {{Outcome::kReply, "250 a\r\n"}, bye}},
        {"a silence inside a reply",
         {"250-a\r\n", "250-b", "\r\n250 c\r\n"},
         false,
         64,
         {{Outcome::kReply, "250-a\r\n250-b\r\n250 c\r\n"}}},
        {"bare line feeds", {"250-a\n250 b\n"}, false, 64, {{Outcome::kReply, "250-a\n250 b\n"}}},
        {"a line that is no reply line ends it",
         {"hello\r\n", "221 bye\r\n"},
         false,
         64,
         {{Outcome::kReply, "hello\r\n"}, bye}},
        {"never ends", {"250-a\r\n250 the last line never ends"}, false, 64, {timedOut}},
        {"only continuation lines", {"250-a\r\n250-b\r\n"}, false, 64, {timedOut}},
        {"hangs up mid-reply", {"250-a\r\n25"}, true, 64, {lost}},
        {"hangs up before a word", {}, true, 64, {lost}},
        {"hangs up after a whole reply",
         {"554 go away\r\n"},
         true,
         64,
         {{Outcome::kReply, "554 go away\r\n"}, lost}},
        {"cut at the limit, its rest dropped",
         {"250-aaaaaaaa\r\n250 b\r\n221 bye\r\n"},
         false,
         9,
         {{Outcome::kReply, "250-aaaaa"}, bye}},
        {"cut at the limit, its rest arriving later",
         {"250-aaaaaaaa", "aa\r\n250 b", "\r\n221 bye\r\n"},
         false,
         9,
         {{Outcome::kReply, "250-aaaaa"}, bye}},
        {"exactly the limit",
         {"250 abc\r\n", "221 bye\r\n"},
         false,
         9,
         {{Outcome::kReply, "250 abc\r\n"}, bye}},
        {"given up on, its late rest dropped",
         {"250-a\r\n", kSilence, "250 b\r\n221 bye\r\n"},
         false,
         64,
         {timedOut, bye}},
        {"nothing in time, then a reply", {kSilence, "221 bye\r\n"}, false, 64, {timedOut, bye}},
    };
}

TEST(SmtpReplies, EndAtTheLastLineOfEachReply) {
    for (const ShapeCase& c : ShapeCases()) {
        SCOPED_TRACE(c.what);
        // A fresh stream and reader per case, so bytes kept in one case cannot reach the next.
        PieceStream stream(c.pieces, c.hangUpAtEnd);
        SmtpReplyReader reader;
        for (size_t i = 0; i < c.replies.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "read " << i);
            // The string is filled beforehand to show that Read replaces the text rather than
            // appending to it.
            std::string reply = "left from before";
            EXPECT_EQ(reader.Read(stream, reply, c.limit, kTimeoutMs), c.replies[i].outcome);
            EXPECT_EQ(reply, c.replies[i].reply);
        }
        // However it waited, it never asked for more than the reply limit.
        EXPECT_LE(stream.longestWaitMs, kTimeoutMs);
    }
}

// Every way of splitting a reply of several lines, and the reply after it, in two reads, and
// one byte per read: the same two replies.
TEST(SmtpReplies, AnySplitAssemblesTheSameReplies) {
    const std::string first = "250-fake.test\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME\r\n";
    const std::string second = "221 2.0.0 bye\r\n";
    const std::string wire = first + second;
    std::vector<std::vector<std::string>> splits;
    // A wire of n bytes gives the n-1 two-piece splits with at from 1 to n-1, so neither piece is
    // empty; an empty piece would act as a silence.
    for (size_t at = 1; at < wire.size(); ++at) {
        splits.push_back({wire.substr(0, at), wire.substr(at)});
    }
    // One more split with one byte per piece.
    std::vector<std::string> bytes;
    for (char c : wire) {
        bytes.emplace_back(1, c);
    }
    splits.push_back(bytes);
    for (const std::vector<std::string>& pieces : splits) {
        SCOPED_TRACE(testing::Message()
                     << "first piece " << pieces.front().size() << " of " << pieces.size());
        // hangUpAtEnd is true, so once both replies are read the third Read meets a 0 read and
        // reports kConnectionLost.
        PieceStream stream(pieces, true);
        SmtpReplyReader reader;
        std::string reply;
        ASSERT_EQ(reader.Read(stream, reply, 4096, kTimeoutMs), Outcome::kReply);
        EXPECT_EQ(reply, first);
        ASSERT_EQ(reader.Read(stream, reply, 4096, kTimeoutMs), Outcome::kReply);
        EXPECT_EQ(reply, second);
        EXPECT_EQ(reader.Read(stream, reply, 4096, kTimeoutMs), Outcome::kConnectionLost);
        // The count holds only if the reader reads each piece once and makes no further stream
        // read while a whole reply already sits in its buffer.
        EXPECT_EQ(stream.reads, int(pieces.size()) + 1) << "one read per piece and one for the hang-up";
    }
}

// A new connection starts clean: no byte kept from the old one, nothing of it dropped.
TEST(SmtpReplies, ResetForgetsTheOldConnection) {
    const struct {
        const char* what;
        std::vector<std::string> oldPieces;
        // The number of Read calls made on the old stream before Reset.
        int oldReads;
    } cases[] = {
        {"a reply kept", {"250 a\r\n250 kept\r\n"}, 1},
        {"a reply given up on", {"250-given up", kSilence}, 1},
        {"a reply cut at the limit", {"250-longer than the limit\r\n"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SmtpReplyReader reader;
        std::string reply;
        // The old peer stays silent at its end, so bytes kept from it can only come back through
        // the reader.
        PieceStream old(c.oldPieces, false);
        for (int i = 0; i < c.oldReads; ++i) {
            (void)reader.Read(old, reply, 16, kTimeoutMs);
        }
        // Reset must drop the kept bytes and any pending discard of a reply that was given up on
        // or cut. Otherwise "220 hello" would be preceded by the old "250 kept\r\n" or swallowed
        // as the rest of the old reply.
        reader.Reset();
        PieceStream fresh({"220 hello\r\n"}, false);
        // A limit of 16 fits "220 hello\r\n" (11 bytes), so this reply is not cut.
        ASSERT_EQ(reader.Read(fresh, reply, 16, kTimeoutMs), Outcome::kReply);
        EXPECT_EQ(reply, "220 hello\r\n");
    }
}

}  // namespace
