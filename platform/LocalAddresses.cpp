/*
 * Lists the host's IPv4 interface addresses as dotted text through getifaddrs, skipping entries
 * that have no address or another family.
 */
#include "LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace platform {

bool GetAdapterIPv4Addresses(std::vector<std::string>& addresses) {
    addresses.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // An address inet_ntop cannot format is skipped; the list is freed once the walk ends.
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr) {
            addresses.emplace_back(text);
        }
    }
    freeifaddrs(list);
    return true;
}

}  // namespace platform
