// A controller that stops answering: callers queued behind its failed transaction are
// turned away at once, one probe at a time still reaches it, and any reply ends that.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "CBaseControllerInfo.h"
#include "FakeFirmware.h"
#include "TransactionGate.h"

namespace {

using namespace zymresult;
using Entry = CTransactionGate::Entry;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(10);

const char* Name(Entry entry) {
    switch (entry) {
        case Entry::kRun:
            return "run";
        case Entry::kProbe:
            return "probe";
        case Entry::kRefused:
            return "refused";
    }
    return "?";
}

void WaitForWaiting(const CTransactionGate& gate, int count) {
    auto deadline = Clock::now() + kBound;
    while (gate.Waiting() != count && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(gate.Waiting(), count) << "callers queued behind the running transaction";
}

Entry Await(std::future<Entry>& entry) {
    EXPECT_EQ(entry.wait_for(kBound), std::future_status::ready) << "a queued caller was never let go";
    return entry.get();
}

TEST(TransactionGateTest, QueuedCallersAreTurnedAwayWhenTheTransactionTimesOut) {
    for (int timeout : {kTransportNoReply, kTransportNotWritten}) {
        SCOPED_TRACE(timeout);
        CTransactionGate gate;
        ASSERT_EQ(gate.Enter(), Entry::kRun);
        auto second = std::async(std::launch::async, [&] { return gate.Enter(); });
        auto third = std::async(std::launch::async, [&] { return gate.Enter(); });
        WaitForWaiting(gate, 2);
        gate.Leave(timeout);
        EXPECT_STREQ(Name(Await(second)), "refused");
        EXPECT_STREQ(Name(Await(third)), "refused");
        EXPECT_TRUE(gate.Unresponsive());

        // One probe goes through; while it runs everybody else is turned away at once.
        ASSERT_STREQ(Name(gate.Enter()), "probe");
        EXPECT_STREQ(Name(gate.Enter()), "refused");
        gate.Leave(7);
        EXPECT_FALSE(gate.Unresponsive());
        ASSERT_STREQ(Name(gate.Enter()), "run");
        gate.Leave(7);
    }
}

TEST(TransactionGateTest, QueuedCallersWaitBehindATransactionThatGotAnAnswer) {
    // A failure that is not a timeout (a read error, a refused resend) says the controller
    // is there: callers keep their turn.
    for (int result : {0, 300, kTransportReadFailed, kTransportFailed}) {
        SCOPED_TRACE(result);
        CTransactionGate gate;
        ASSERT_EQ(gate.Enter(), Entry::kRun);
        auto second = std::async(std::launch::async, [&] { return gate.Enter(); });
        WaitForWaiting(gate, 1);
        gate.Leave(result);
        EXPECT_STREQ(Name(Await(second)), "run");
        EXPECT_FALSE(gate.Unresponsive());
        gate.Leave(result);
    }
}

// Under a steady load nobody waits behind an open-ended run of later callers: the queue is
// served oldest first.
TEST(TransactionGateTest, QueuedCallersGoInInTheOrderTheyCame) {
    constexpr int kCallers = 8;
    CTransactionGate gate;
    ASSERT_EQ(gate.Enter(), Entry::kRun);
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::future<Entry>> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.push_back(std::async(std::launch::async, [&, i] {
            Entry entry = gate.Enter();
            {
                std::lock_guard<std::mutex> guard(orderLock);
                order.push_back(i);
            }
            gate.Leave(0);
            return entry;
        }));
        WaitForWaiting(gate, i + 1);
    }
    gate.Leave(0);
    for (auto& caller : callers) {
        EXPECT_STREQ(Name(Await(caller)), "run");
    }
    std::vector<int> expected(kCallers);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

// A caller that comes back for its next transaction the moment it leaves (a worker with a
// queue of requests) goes in after the caller already waiting, not before it: otherwise a
// steady stream of such callers keeps a waiting one out for as long as the stream lasts.
TEST(TransactionGateTest, AReturningCallerGoesInAfterTheOneThatWaits) {
    CTransactionGate gate;
    std::mutex orderLock;
    std::vector<std::string> order;
    auto note = [&](const char* who) {
        std::lock_guard<std::mutex> guard(orderLock);
        order.push_back(who);
    };
    ASSERT_EQ(gate.Enter(), Entry::kRun);
    auto waiter = std::async(std::launch::async, [&] {
        Entry entry = gate.Enter();
        note("waiting caller");
        gate.Leave(0);
        return entry;
    });
    WaitForWaiting(gate, 1);
    gate.Leave(0);
    ASSERT_EQ(gate.Enter(), Entry::kRun);  // straight back, before the waiting one could run
    note("returning caller");
    gate.Leave(0);
    EXPECT_STREQ(Name(Await(waiter)), "run");
    EXPECT_EQ(order, (std::vector<std::string>{"waiting caller", "returning caller"}));
}

TEST(TransactionGateTest, MarkFollowsTheLastTransaction) {
    struct Case {
        int result;
        bool unresponsiveBefore;
        bool unresponsiveAfter;
    } cases[] = {
        {kTransportNoReply, false, true},
        {kTransportNotWritten, false, true},
        {kTransportReadFailed, true, true},
        {kTransportReadFailed, false, false},
        {kTransportFailed, true, true},
        {0, true, false},
        {64, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.result << " after " << c.unresponsiveBefore);
        CTransactionGate gate;
        if (c.unresponsiveBefore) {
            gate.Enter();
            gate.Leave(kTransportNoReply);
        }
        Entry entry = gate.Enter();
        EXPECT_EQ(entry, c.unresponsiveBefore ? Entry::kProbe : Entry::kRun);
        gate.Leave(c.result);
        EXPECT_EQ(gate.Unresponsive(), c.unresponsiveAfter);
    }
}

// The library over a firmware that can fall silent.
TEST(TransactionGateTest, LibraryProbesWithAShortBudgetAndRecovers) {
    bool silent = false;
    std::vector<SentCommand> sent;
    auto controller = std::make_shared<CBaseControllerInfo>();
    // What identification found is checked through the operations the tests call.
    (void)controller->Attach(std::make_unique<FakeFirmwareTransport>(
        [&](uint8_t command, const std::vector<uint8_t>&) {
            if (silent) {
                return FirmwareAnswer::Transport(kTransportNoReply);
            }
            return command == zym::kCmdSystemInfo ? FirmwareAnswer::Payload(std::vector<uint8_t>(256, 0))
                                                  : FirmwareAnswer::Payload({1, 2, 3});
        },
        &sent));
    auto send = [&](uint8_t command) {
        sent.clear();
        std::vector<uint8_t> reply(16);
        int length = 0;
        return controller->SendCommand(command, nullptr, 0, reply.data(), static_cast<int>(reply.size()),
                                       length);
    };

    silent = true;
    // The first transaction has the whole budget.
    EXPECT_EQ(send(0x20), kNoReply);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].timeoutMs, 60000u);
    // Then probes, each with at most the probe budget.
    struct Probe {
        uint8_t command;
        uint32_t timeoutMs;
    } probes[] = {{0x20, CTransactionGate::kProbeBudgetMs}, {0x23, 3000}};
    for (const Probe& p : probes) {
        SCOPED_TRACE(int(p.command));
        EXPECT_EQ(send(p.command), kNoReply);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].timeoutMs, p.timeoutMs);
    }
    // The controller answers again: the probe notices, and the next transaction has the
    // whole budget once more.
    silent = false;
    EXPECT_EQ(send(0x20), kOk);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].timeoutMs, CTransactionGate::kProbeBudgetMs);
    EXPECT_EQ(send(0x20), kOk);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].timeoutMs, 60000u);
}

TEST(TunnelAnswerTest, OnlyAnHttpResponseReachesTheBrowser) {
    std::string garbage;
    for (int i = 0; i < 64; ++i) {
        garbage.push_back(static_cast<char>(0xA5 ^ i));
    }
    struct Case {
        std::string answer;
        int result;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", kOk},
        {"HTTP/", kOk},
        {"E", 'E'},
        {"M", 'M'},
        {"", kBadReply},
        {"HTTP", kBadReply},
        {"http/1.1 200 OK\r\n\r\n", kBadReply},
        {"<html></html>", kBadReply},
        {garbage, kBadReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(TunnelAnswerResult(reinterpret_cast<const uint8_t*>(c.answer.data()),
                                     static_cast<int>(c.answer.size())),
                  c.result);
    }
    EXPECT_EQ(TunnelAnswerResult(nullptr, 5), kBadReply);
}

}  // namespace
