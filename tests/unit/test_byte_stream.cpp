// The byte stream's shared behaviour and its memory carrier, and the HTTP answer writer on top.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ByteStream.h"
#include "HttpConnection.h"
#include "MemoryStream.h"
#include "WriteOnlyStream.h"

namespace {

// A carrier whose writes take at most the given counts, one per call; -1 fails the call.
class ScriptedWrites : public WriteOnlyStream {
public:
    // Each Write call uses up the next limit. With no limits left, or with a negative one, the
    // call returns -1.
    explicit ScriptedWrites(std::vector<long> limits) : m_limits(std::move(limits)) {}

    long Write(const void* data, size_t length) override {
        if (m_next == m_limits.size() || m_limits[m_next] < 0) {
            return -1;
        }
        // A limit of 0 makes the call return 0 and write nothing, which WriteAll takes as a stall.
        size_t count = std::min(length, static_cast<size_t>(m_limits[m_next++]));
        written.append(static_cast<const char*>(data), count);
        return static_cast<long>(count);
    }
    std::string written;

private:
    std::vector<long> m_limits;
    size_t m_next = 0;
};

// WriteAll calls Write again after each short count. With {2,1,3}, three calls send 6 bytes. A
// failure after some bytes went out returns that count, 4, not -1. Only a failure before anything
// was sent gives -1. A zero write stops the loop with 3.
TEST(ByteStream, WriteAllRepeatsShortWritesAndCountsWhatWentOut) {
    const struct {
        const char* what;
        std::vector<long> limits;
        long result;
        const char* written;
    } cases[] = {
        {"one write", {10}, 6, "abcdef"},         {"short writes", {2, 1, 3}, 6, "abcdef"},
        {"fails after some", {4, -1}, 4, "abcd"}, {"fails at once", {-1}, -1, ""},
        {"stalls after some", {3, 0}, 3, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedWrites stream(c.limits);
        EXPECT_EQ(stream.WriteAll("abcdef", 6), c.result);
        EXPECT_EQ(stream.written, c.written);
    }
    // With no limits, any Write call would return -1. The 0 result therefore shows that a
    // zero-length WriteAll ends before calling Write.
    ScriptedWrites nothing({});
    EXPECT_EQ(nothing.WriteAll("", 0), 0);
}

// Gives the bytes read as text, or the count in angle brackets: "<0>" for the end of the stream,
// "<-1>" for a failed read.
std::string ReadSome(platform::ByteStream& stream) {
    char buffer[64];
    long count = stream.Read(buffer, sizeof buffer);
    if (count > 0) {
        return std::string(buffer, static_cast<size_t>(count));
    }
    // Not "<" + ...: GCC 12 at -O3 warns of an overlap in that insert (-Wrestrict).
    return std::string("<").append(std::to_string(count)).append(">");
}

TEST(MemoryStream, CarriesBytesBothWaysAndEndsWhenOneSideCloses) {
    // A memory pair has no socket handle. WaitReadable(0) is 0 while nothing is queued and 1 once
    // bytes wait. PeerSpokeOrLeft turns true when unread bytes wait or the other side has closed.
    auto [left, right] = platform::MakeMemoryStreamPair();
    EXPECT_EQ(left->Socket(), platform::kInvalidSocket);
    EXPECT_EQ(left->WaitReadable(0), 0);
    EXPECT_FALSE(left->PeerSpokeOrLeft());

    ASSERT_EQ(left->WriteAll("hello", 5), 5);
    ASSERT_EQ(right->WriteAll("back", 4), 4);
    EXPECT_EQ(right->WaitReadable(0), 1);
    EXPECT_TRUE(right->PeerSpokeOrLeft());
    EXPECT_EQ(ReadSome(*right), "hello");
    EXPECT_EQ(ReadSome(*left), "back");

    // What was written before the close is still read, then the end of the stream.
    ASSERT_EQ(left->WriteAll("last", 4), 4);
    left->Close();
    // After the peer closes, the queued bytes are read first, and only then does Read return 0. A
    // write towards the closed side returns -1, and so does a read on the closed side itself.
    EXPECT_EQ(ReadSome(*right), "last");
    EXPECT_EQ(ReadSome(*right), "<0>");
    EXPECT_TRUE(right->PeerSpokeOrLeft());
    EXPECT_EQ(right->Write("x", 1), -1);
    EXPECT_EQ(left->Read(nullptr, 0), -1);
}

TEST(MemoryStream, ReadGivesUpAfterItsTimeout) {
    auto [left, right] = platform::MakeMemoryStreamPair();
    // With a 50 ms timeout, a read on an empty queue returns -1 and sets WouldBlock. The next
    // successful read clears it.
    ASSERT_TRUE(right->SetIoTimeouts(50));
    EXPECT_EQ(right->Read(nullptr, 0), -1);
    EXPECT_TRUE(right->WouldBlock());
    ASSERT_EQ(left->WriteAll("x", 1), 1);
    EXPECT_EQ(ReadSome(*right), "x");
    EXPECT_FALSE(right->WouldBlock());
}

// An answer is not sent to a client that spoke again or went away since its request.
TEST(HttpAnswer, NothingGoesToAClientThatMovedOn) {
    const struct {
        const char* what;
        const char* clientSent;
        bool clientClosed;
        long result;
        const char* clientGets;
    } cases[] = {
        {"waiting client", "", false, 8, "HTTP/1.1"},
        {"client spoke again", "GET / HTTP/1.1\r\n", false, -1, ""},
        {"client went away", "", true, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [server, client] = platform::MakeMemoryStreamPair();
        // The timeout makes the read loop below end with -1 once the queue is empty, instead of
        // waiting for more bytes.
        ASSERT_TRUE(client->SetIoTimeouts(50));
        std::string sent = c.clientSent;
        ASSERT_EQ(client->WriteAll(sent.data(), sent.size()), static_cast<long>(sent.size()));
        if (c.clientClosed) {
            client->Close();
        }
        // The answer goes out, 8 bytes, only while the client side is quiet. Bytes waiting from
        // the client, or a closed client, give -1 with nothing sent.
        EXPECT_EQ(SendWithReadabilityCheck(*server, "HTTP/1.1", 8), c.result);
        // A client that closed its end cannot be read back, so only the open cases check what
        // arrived.
        if (!c.clientClosed) {
            std::string got;
            char buffer[16];
            long count;
            while ((count = client->Read(buffer, sizeof buffer)) > 0) {
                got.append(buffer, static_cast<size_t>(count));
            }
            EXPECT_EQ(got, c.clientGets);
        }
    }
}

}  // namespace
