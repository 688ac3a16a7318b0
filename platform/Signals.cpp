/*
 * Handles SIGTERM and SIGINT synchronously: BlockStopSignals must run before other threads start,
 * so that they inherit the mask. After that, WaitForStopSignal takes a pending signal through
 * sigwait rather than through a handler.
 */
#include "Signals.h"

#include <pthread.h>

#include <csignal>

namespace platform {

namespace {
sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}
}  // namespace

void IgnoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

void BlockStopSignals() {
    sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int WaitForStopSignal() {
    sigset_t signals = StopSignals();
    int signal = 0;
    sigwait(&signals, &signal);
    return signal;
}

}  // namespace platform
