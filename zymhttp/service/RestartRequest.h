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

// While one lives on a thread, restart requests made on that thread are held and made only
// by Release (or at its end): the site holds them while it answers the post that asked for
// the restart, so the restart does not cut that answer off.
class CHeldRestartRequests {
public:
    CHeldRestartRequests();
    ~CHeldRestartRequests() { Release(); }
    CHeldRestartRequests(const CHeldRestartRequests&) = delete;
    CHeldRestartRequests& operator=(const CHeldRestartRequests&) = delete;

    // Makes the requests held so far, and stops holding.
    void Release();

private:
    bool m_holding = true;
};
