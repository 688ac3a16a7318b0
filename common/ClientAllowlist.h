// Which client addresses may talk to the service's listening ports: the [GENERAL]
// AllowedClients setting, a list of IPv4 addresses and networks ("a.b.c.d" or
// "a.b.c.d/n") separated by commas, semicolons or blanks. An empty setting admits anyone,
// as the service always did.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ClientNetwork {
    uint32_t address = 0;  // host byte order, host bits cleared
    int prefixLength = 32;
};

class ClientAllowlist {
public:
    // An entry that does not parse is left out and named in Rejected(). Leaving an entry
    // out can only narrow the list, except when none is left: a setting that has entries
    // but no usable one admits loopback only, so a typing error never opens the ports.
    static ClientAllowlist Parse(std::string_view setting);

    // peerNetworkOrder: the address as the sockets report it (network byte order).
    bool Admits(uint32_t peerNetworkOrder) const;
    // True when the list is empty (anyone) or names an address outside 127.0.0.0/8.
    bool AdmitsOtherHosts() const;
    bool AdmitsAnyone() const { return m_anyone; }
    const std::vector<ClientNetwork>& Networks() const { return m_networks; }
    // The entries left out, each with the reason, for the log.
    const std::vector<std::string>& Rejected() const { return m_rejected; }
    // True when no entry was usable and the list fell back to loopback.
    bool FellBackToLoopback() const { return m_fellBack; }
    // "anyone", or the networks as "a.b.c.d/n" joined by ", ".
    std::string Describe() const;

private:
    bool m_anyone = true;
    bool m_fellBack = false;
    std::vector<ClientNetwork> m_networks;
    std::vector<std::string> m_rejected;
};
