// The process-wide restart request: set by whoever changes how the server listens,
// taken by the service run loop, which then restarts the server.
#pragma once

void SetRestartRequest();
// True when a restart was requested; clears the request.
bool TakeRestartRequest();
