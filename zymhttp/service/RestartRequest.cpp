#include "RestartRequest.h"

#include <atomic>

#include "ServiceWake.h"

namespace {
// Requests are counted; the request is set while `served` is behind `requested`.
std::atomic<uint64_t> g_requested{0};
std::atomic<uint64_t> g_served{0};
// Requests held on this thread, and whether it holds them.
thread_local bool t_holding = false;
thread_local int t_held = 0;
}  // namespace

void SetRestartRequest() {
    if (t_holding) {
        ++t_held;
        return;
    }
    ++g_requested;
    WakeServiceLoop();
}

CHeldRestartRequests::CHeldRestartRequests() {
    t_holding = true;
    t_held = 0;
}

void CHeldRestartRequests::Release() {
    if (!m_holding) {
        return;
    }
    m_holding = false;
    t_holding = false;
    if (t_held > 0) {
        t_held = 0;
        SetRestartRequest();
    }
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
