// The service run loop and the restart request: when the request is cleared and what
// happens to one made while a restart runs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "CZymHttpProxyServer.h"
#include "CZymHttpService.h"
#include "RestartRequest.h"
#include "ServiceHost.h"

namespace {

// A server that only records its restarts and what the request looked like meanwhile.
class RecordingServer : public CZymHttpProxyServer {
public:
    int Start() override { return 1; }
    int Stop() override { return 1; }
    int Restart() override {
        std::unique_lock<std::mutex> lock(m_lock);
        bool pendingDuringRestart = PendingRestartRequest() != 0;
        if (requestDuringFirstRestart && restarts == 0) {
            SetRestartRequest();  // as a settings form saved while the server restarts
        }
        pendingDuring.push_back(pendingDuringRestart);
        ++restarts;
        m_changed.notify_all();
        return 1;
    }

    // Waits until `count` restarts happened; false after a generous bound.
    bool WaitForRestarts(int count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return restarts >= count; });
    }

    bool requestDuringFirstRestart = false;
    int restarts = 0;                 // guarded by m_lock
    std::vector<bool> pendingDuring;  // guarded by m_lock
    std::mutex m_lock;

private:
    std::condition_variable m_changed;
};

class LoopService : public CZymHttpService {
public:
    explicit LoopService(CZymHttpProxyServer& server) : CZymHttpService("ZymHttpSrvTest", server) {}
    void Begin() { m_running = 1; }
    void End() { EndRunLoop(); }
};

// Runs the service loop on a thread of its own; the loop is ended when it goes.
class RunningLoop {
public:
    explicit RunningLoop(LoopService& service) : m_service(service) {
        m_service.Begin();
        m_thread = std::thread([this] {
            m_service.Run();
            std::lock_guard<std::mutex> lock(m_lock);
            m_returned = true;
            m_changed.notify_all();
        });
    }
    ~RunningLoop() {
        m_service.End();
        m_thread.join();
    }
    // Waits, looking every few milliseconds, until `done` is true while the loop runs;
    // false when the loop returned first or after a generous bound.
    template <typename Predicate>
    bool WaitFor(Predicate done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return m_returned; }) ||
                std::chrono::steady_clock::now() > deadline) {
                return false;
            }
        }
        return true;
    }
    bool WaitUntilRunning() {
        return WaitFor([this] { return m_service.GetCurrentState() == platform::kServiceRunning; });
    }
    // Ends the loop; returns how long Run took to return after the stop request.
    std::chrono::steady_clock::duration Stop() {
        auto requested = std::chrono::steady_clock::now();
        m_service.End();
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_returned; });
        return std::chrono::steady_clock::now() - requested;
    }

private:
    LoopService& m_service;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_returned = false;
    std::thread m_thread;
};

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

TEST(ServiceLoop, RestartRequestIsClearedOnlyAfterTheRestart) {
    struct Case {
        const char* name;
        bool requestDuringRestart;
        int expectedRestarts;
    } cases[] = {
        {"one request, one restart", false, 1},
        {"a request made during the restart restarts again", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TakeRestartRequest();
        RecordingServer server;
        server.requestDuringFirstRestart = c.requestDuringRestart;
        LoopService service(server);
        service.Begin();
        std::thread loop([&] { service.Run(); });
        SetRestartRequest();
        bool restarted = server.WaitForRestarts(c.expectedRestarts);
        service.End();
        loop.join();
        std::lock_guard<std::mutex> lock(server.m_lock);
        ASSERT_TRUE(restarted) << "waited 20 s for " << c.expectedRestarts << " restart(s), saw "
                               << server.restarts;
        EXPECT_EQ(server.restarts, c.expectedRestarts) << "a request was served twice";
        for (size_t i = 0; i < server.pendingDuring.size(); ++i) {
            EXPECT_TRUE(server.pendingDuring[i])
                << "restart " << i << " ran with the request already cleared";
        }
        EXPECT_EQ(PendingRestartRequest(), 0u) << "the request was left set after its restart";
    }
}

// The loop waits a second between its steps; a stop or a restart request must not wait
// for the end of that second. Each figure is a sum over several rounds, so one slow
// wake-up on a loaded machine does not decide it; a loop that waits out its second takes
// at least a second per round.
TEST(ServiceLoop, StopAndRestartRequestsWakeTheLoopAtOnce) {
    constexpr int kRounds = 5;
    const double kBoundSeconds = kRounds * 0.5;

    double stopSeconds = 0;
    for (int round = 0; round < kRounds; ++round) {
        RecordingServer server;
        LoopService service(server);
        RunningLoop loop(service);
        ASSERT_TRUE(loop.WaitUntilRunning()) << "waited 20 s for the loop to report running";
        stopSeconds += Seconds(loop.Stop());
    }
    EXPECT_LT(stopSeconds, kBoundSeconds) << kRounds << " stops took " << stopSeconds << " s to end the loop";

    TakeRestartRequest();
    RecordingServer server;
    LoopService service(server);
    RunningLoop loop(service);
    ASSERT_TRUE(loop.WaitUntilRunning()) << "waited 20 s for the loop to report running";
    auto began = std::chrono::steady_clock::now();
    for (int round = 1; round <= kRounds; ++round) {
        SetRestartRequest();
        ASSERT_TRUE(server.WaitForRestarts(round)) << "waited 20 s for restart " << round;
    }
    double restartSeconds = Seconds(std::chrono::steady_clock::now() - began);
    EXPECT_LT(restartSeconds, kBoundSeconds)
        << kRounds << " restart requests took " << restartSeconds << " s to be served";
}

// The state value steps once per second the loop has run, however often it is woken.
TEST(ServiceLoop, StateValueStepsPerSecondNotPerWakeUp) {
    TakeRestartRequest();
    RecordingServer server;
    LoopService service(server);
    const long start = service.GetStateValue();
    auto began = std::chrono::steady_clock::now();
    constexpr int kWakeUps = 20;
    {
        RunningLoop loop(service);
        ASSERT_TRUE(loop.WaitUntilRunning()) << "waited 20 s for the loop to report running";
        // Restart requests wake the loop many times within its first second.
        for (int wakeUp = 1; wakeUp <= kWakeUps; ++wakeUp) {
            SetRestartRequest();
            ASSERT_TRUE(server.WaitForRestarts(wakeUp)) << "waited 20 s for restart " << wakeUp;
        }
        ASSERT_TRUE(loop.WaitFor([&] { return service.GetStateValue() >= start + 2; }))
            << "waited 20 s for two steps, saw " << service.GetStateValue() - start;
    }
    double elapsed = Seconds(std::chrono::steady_clock::now() - began);
    long steps = service.GetStateValue() - start;
    EXPECT_LE(steps, static_cast<long>(elapsed))
        << steps << " steps in " << elapsed << " s, with " << kWakeUps << " wake-ups";
}

}  // namespace
