#include "ServiceWake.h"

#include <condition_variable>
#include <mutex>

namespace {
// One loop per process waits here; the lock only orders a change against a waiter's check.
std::mutex g_wakeLock;
std::condition_variable g_wake;
}  // namespace

void WakeServiceLoop() {
    {
        // Taking the lock once means a waiter is either before its check (and will see the
        // change) or already waiting (and gets the notification).
        std::lock_guard<std::mutex> guard(g_wakeLock);
    }
    g_wake.notify_all();
}

bool WaitForServiceWake(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& woken) {
    std::unique_lock<std::mutex> lock(g_wakeLock);
    return g_wake.wait_until(lock, deadline, woken);
}
