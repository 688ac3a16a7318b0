// The host's own IPv4 addresses.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Adapter IPv4 addresses in dotted form, in the order the system reports them; false
// when the system query failed (addresses then stays empty).
bool GetAdapterIPv4Addresses(std::vector<std::string>& addresses);

}  // namespace platform
