#include "RestartRequest.h"

#include <atomic>

#include "ServiceWake.h"

namespace {
// Requests are counted; the request is set while `served` is behind `requested`.
std::atomic<uint64_t> g_requested{0};
std::atomic<uint64_t> g_served{0};
}  // namespace

void SetRestartRequest() {
    ++g_requested;
    WakeServiceLoop();
}

bool TakeRestartRequest() {
    uint64_t requested = g_requested.load();
    return g_served.exchange(requested) != requested;
}

uint64_t PendingRestartRequest() {
    uint64_t requested = g_requested.load();
    return g_served.load() != requested ? requested : 0;
}

void FinishRestartRequest(uint64_t mark) {
    uint64_t served = g_served.load();
    while (served < mark && !g_served.compare_exchange_weak(served, mark)) {
    }
}
