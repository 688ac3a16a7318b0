// Checks of the values the settings forms post. Each returns an empty text for a value that
// may be stored, otherwise why it may not, worded to follow "was refused: " on the answer page.
// None of them accepts an empty value; the handlers decide what an empty field means.
#pragma once

#include <string>
#include <string_view>

namespace formcheck {

// Four numbers 0-255 joined by dots, without leading zeros ("10.0.0.1").
std::string Ipv4Address(std::string_view text);
// One part of an IPv4 address: a number from 0 to 255.
std::string AddressPart(std::string_view text);
// A TCP or UDP port: a number from 1 to 65535.
std::string Port(std::string_view text);
// A host name as RFC 1123 allows it: labels of 1 to 63 letters, digits and hyphens, neither
// starting nor ending with a hyphen, joined by dots, at most 253 characters; all-numeric
// labels throughout would read as an address and are refused.
std::string HostName(std::string_view text);
// An IPv4 address or a host name.
std::string HostOrAddress(std::string_view text);
// A mail address: exactly one @ with text on both sides, the part after it a host name or
// address, and no blanks or angle brackets (they would break the mail commands).
std::string MailAddress(std::string_view text);
// An event notification level: 0 (none) to 4 (all events).
std::string Level(std::string_view text);
// The mail connection's security mode: NONE, TLS or STARTTLS, in any case.
std::string MailSecurityMode(std::string_view text);
// A decimal number from min to max.
std::string Number(std::string_view text, long min, long max);

}  // namespace formcheck
