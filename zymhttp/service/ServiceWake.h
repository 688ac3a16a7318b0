// Wakes the service run loop between its once-a-second turns: a stop or a restart
// request is acted on at once, not at the next turn.
#pragma once

#include <chrono>
#include <functional>

// Called after changing what a waiter's condition reads (the run flag, the restart
// request), so a waiter that has just found it false still sees the change.
void WakeServiceLoop();

// Waits until `woken` is true or `deadline` has come; returns `woken`'s last answer.
// `woken` is checked on every wake-up and before the first wait.
bool WaitForServiceWake(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& woken);
