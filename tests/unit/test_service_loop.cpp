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
    void End() { m_running = 0; }
};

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

}  // namespace
