// Process signals the programs care about: stop requests and broken connections.
#pragma once

namespace platform {

// A peer that goes away must fail a send, not end the process.
void IgnoreBrokenPipes();

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it starts later,
// so that WaitForStopSignal can take them.
void BlockStopSignals();

// Waits until SIGTERM or SIGINT arrives; returns the signal number.
int WaitForStopSignal();

}  // namespace platform
