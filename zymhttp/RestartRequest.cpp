/*
 * Holds one atomic flag; taking it reads and clears it together.
 */
#include "RestartRequest.h"

#include <atomic>

namespace {
std::atomic<bool> g_restartRequested{false};
}

void SetRestartRequest() {
    g_restartRequested = true;
}
bool TakeRestartRequest() {
    return g_restartRequested.exchange(false);
}
