/*
 * Turns the AllowedClients text into a list of IPv4 networks and answers whether a peer address
 * lies in one of them. Parse splits the text into entries, ParseEntry turns each into a masked
 * host-order address and a prefix length, and entries that fail are kept as text with their
 * reason. Admits, AdmitsOtherHosts and Describe only read the networks Parse built, and m_anyone
 * is set only when the text held no entry at all.
 */
#include "ClientAllowlist.h"

#include <charconv>

#include "Ipv4Text.h"

namespace {

constexpr uint32_t kLoopbackNetwork = 0x7F000000;  // 127.0.0.0/8
constexpr int kLoopbackPrefix = 8;

// Shifting a 32-bit value by 32 is undefined, so a zero length is handled apart; 24 gives
// 0xFFFFFF00 and 8 gives 0xFF000000.
uint32_t MaskOf(int prefixLength) {
    return prefixLength == 0 ? 0 : ~uint32_t{0} << (32 - prefixLength);
}

bool IsSeparator(char c) {
    return c == ',' || c == ';' || c == ' ' || c == '\t';
}

// One entry; false with a reason when it is not an address or a network.
bool ParseEntry(std::string_view entry, ClientNetwork& network, std::string& reason) {
    std::string_view addressText = entry;
    int prefixLength = 32;
    size_t slash = entry.find('/');
    if (slash != std::string_view::npos) {
        addressText = entry.substr(0, slash);
        std::string_view lengthText = entry.substr(slash + 1);
        const char* end = lengthText.data() + lengthText.size();
        auto [stop, error] = std::from_chars(lengthText.data(), end, prefixLength);
        if (lengthText.empty() || error != std::errc() || stop != end || prefixLength < 0 ||
            prefixLength > 32) {
            reason = "the network length after '/' must be 0 to 32";
            return false;
        }
    }
    uint8_t bytes[4];
    if (!ParseIpv4Text(addressText, bytes)) {
        reason = "not an IPv4 address (host names are not looked up)";
        return false;
    }
    uint32_t address =
        uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    network.address = address & MaskOf(prefixLength);
    network.prefixLength = prefixLength;
    return true;
}

bool Contains(const ClientNetwork& network, uint32_t hostOrder) {
    return (hostOrder & MaskOf(network.prefixLength)) == network.address;
}

}  // namespace

ClientAllowlist ClientAllowlist::Parse(std::string_view setting) {
    ClientAllowlist list;
    bool anyEntry = false;
    size_t position = 0;
    while (position < setting.size()) {
        // Runs of separators are stepped over one character at a time, so ", ," between two
        // entries yields no empty entry.
        if (IsSeparator(setting[position])) {
            ++position;
            continue;
        }
        size_t end = position;
        while (end < setting.size() && !IsSeparator(setting[end])) {
            ++end;
        }
        std::string_view entry = setting.substr(position, end - position);
        position = end;
        anyEntry = true;
        ClientNetwork network;
        std::string reason;
        if (ParseEntry(entry, network, reason)) {
            list.m_networks.push_back(network);
        } else {
            list.m_rejected.push_back(std::string(entry) + ": " + reason);
        }
    }
    // Only a setting with at least one entry and none usable falls back; a blank setting leaves
    // the list empty, and the next line then admits anyone.
    if (anyEntry && list.m_networks.empty()) {
        list.m_networks.push_back({kLoopbackNetwork, kLoopbackPrefix});
        list.m_fellBack = true;
    }
    list.m_anyone = list.m_networks.empty();
    return list;
}

bool ClientAllowlist::Admits(uint32_t peerNetworkOrder) const {
    if (m_anyone) {
        return true;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(&peerNetworkOrder);
    uint32_t hostOrder =
        uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    for (const ClientNetwork& network : m_networks) {
        if (Contains(network, hostOrder)) {
            return true;
        }
    }
    return false;
}

bool ClientAllowlist::AdmitsOtherHosts() const {
    if (m_anyone) {
        return true;
    }
    for (const ClientNetwork& network : m_networks) {
        // A network wider than loopback's, or one that lies outside it, reaches other hosts.
        if (network.prefixLength < kLoopbackPrefix ||
            (network.address & MaskOf(kLoopbackPrefix)) != kLoopbackNetwork) {
            return true;
        }
    }
    return false;
}

std::string ClientAllowlist::Describe() const {
    if (m_anyone) {
        return "anyone";
    }
    std::string text;
    for (const ClientNetwork& network : m_networks) {
        // The stored address is in host order, so taking the high byte first rebuilds the
        // network-order bytes FormatIpv4Text expects.
        uint8_t bytes[4] = {
            static_cast<uint8_t>(network.address >> 24), static_cast<uint8_t>(network.address >> 16),
            static_cast<uint8_t>(network.address >> 8), static_cast<uint8_t>(network.address)};
        if (!text.empty()) {
            text += ", ";
        }
        text += FormatIpv4Text(bytes) + "/" + std::to_string(network.prefixLength);
    }
    return text;
}
