// IPv4 addresses as dotted-quad text, the four bytes in network order (first number
// first), as controller records and settings items store them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Exactly four decimal numbers 0-255 joined by dots, none with a leading zero (the rules
// of inet_pton for AF_INET). False, with bytes untouched, for anything else.
bool ParseIpv4Text(std::string_view text, uint8_t (&bytes)[4]);
// "a.b.c.d" of four bytes in network order.
std::string FormatIpv4Text(const uint8_t* bytes);
