// The reason phrase of an HTTP status line (RFC 9110), for the answers this system writes
// itself: the monitoring paths of the service and the simulator's web manager.
#pragma once

// "Not Found" for 404; "Error" for a status this table does not name.
const char* HttpReasonPhrase(int status);
