/*
 * Checks text posted by the settings forms, returning an empty string for a value that may be
 * stored and a reason otherwise. Number underlies the range checks for address parts, ports and
 * levels, which swap its reason for their own wording. HostName splits the text at dots and checks
 * each label. HostOrAddress tries the IPv4 parser and HostName, and MailAddress uses HostOrAddress
 * for the part after its @.
 */
#include "FormValueChecks.h"

#include <cstdint>

#include "CStrUtil.h"
#include "Ipv4Text.h"

namespace formcheck {

namespace {

constexpr size_t kHostNameMax = 253;
constexpr size_t kLabelMax = 63;

// Tests ASCII ranges only, so the result never depends on the locale.
bool IsLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsAllDigits(std::string_view text) {
    // Empty text does not count as all digits, so an empty value fails every numeric check.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsLabel(std::string_view label) {
    if (label.empty() || label.size() > kLabelMax || label.front() == '-' || label.back() == '-') {
        return false;
    }
    for (char c : label) {
        if (!IsLetterOrDigit(c) && c != '-') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string Number(std::string_view text, long min, long max) {
    // Only plain digits pass, so signs, blanks and decimal points are refused before the range is
    // looked at.
    if (!IsAllDigits(text)) {
        return "it is not a number";
    }
    if (!CStrUtil::IsNumberInRange(text, min, max)) {
        return "it is not a number from " + std::to_string(min) + " to " + std::to_string(max);
    }
    return {};
}

std::string Ipv4Address(std::string_view text) {
    uint8_t bytes[4];
    // The parsed bytes are not kept; only whether ParseIpv4Text accepts the text matters.
    if (!ParseIpv4Text(text, bytes)) {
        return "an IPv4 address is four numbers from 0 to 255 joined by dots";
    }
    return {};
}

std::string AddressPart(std::string_view text) {
    return Number(text, 0, 255).empty() ? "" : "an address part is a number from 0 to 255";
}

std::string Port(std::string_view text) {
    return Number(text, 1, 65535).empty() ? "" : "a port is a number from 1 to 65535";
}

std::string HostName(std::string_view text) {
    const std::string reason =
        "a host name is made of letters, digits and hyphens in parts of 1 to 63 characters joined by dots";
    if (text.empty() || text.size() > kHostNameMax) {
        return reason;
    }
    bool allNumeric = true;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find('.', start);
        // When no dot is left, substr with npos takes the rest of the text. A leading, trailing or
        // doubled dot yields an empty label, which IsLabel refuses.
        std::string_view label = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!IsLabel(label)) {
            return reason;
        }
        allNumeric = allNumeric && IsAllDigits(label);
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (allNumeric) {
        return "it is neither an IPv4 address nor a host name";
    }
    return {};
}

std::string HostOrAddress(std::string_view text) {
    // An address is tried first; the reasons from both checks are dropped in favor of one joint
    // reason.
    if (Ipv4Address(text).empty() || HostName(text).empty()) {
        return {};
    }
    return "it is neither an IPv4 address nor a host name";
}

std::string MailAddress(std::string_view text) {
    const std::string reason =
        "a mail address has one @ with text on both sides and no blanks or angle brackets";
    size_t at = text.find('@');
    // Example: "a@b@c" fails for its second @, "@host" for having nothing before it, and "a b@c"
    // for its blank.
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size() ||
        text.find('@', at + 1) != std::string_view::npos ||
        text.find_first_of(" \t<>") != std::string_view::npos) {
        return reason;
    }
    if (!HostOrAddress(text.substr(at + 1)).empty()) {
        return "the part after the @ is neither a host name nor an IPv4 address";
    }
    return {};
}

std::string Level(std::string_view text) {
    return Number(text, 0, 4).empty() ? "" : "a notification level is a number from 0 to 4";
}

std::string MailSecurityMode(std::string_view text) {
    // Matching ignores case, so "starttls" passes.
    for (const char* mode : {"NONE", "TLS", "STARTTLS"}) {
        if (CStrUtil::EqualsNoCase(text, mode)) {
            return "";
        }
    }
    return "the connection security is one of NONE, TLS and STARTTLS";
}

}  // namespace formcheck
