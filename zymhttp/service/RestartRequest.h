// The process-wide restart request: set by whoever changes how the server listens,
// taken by the service run loop, which then restarts the server.
#pragma once

#include <cstdint>

void SetRestartRequest();
// True when a restart was requested; clears the request.
bool TakeRestartRequest();

// The run loop's side. A request stays set while the restart it asked for runs and is
// cleared when that restart is over; one made while it ran stays set for the next turn,
// so a setting saved during a restart is never left unapplied.
// Zero when nothing is requested, otherwise a mark for FinishRestartRequest.
uint64_t PendingRestartRequest();
// Clears the requests up to `mark` (from PendingRestartRequest), not later ones.
void FinishRestartRequest(uint64_t mark);
