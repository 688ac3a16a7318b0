/*
 * Locale-independent ASCII string helpers for the settings parser and for output text. They pick a
 * delimited token, skip white space, check or read decimal numbers with overflow guards, compare
 * names without case, escape text for HTML or script strings, and convert bytes to and from hex.
 * Every function is stateless and works only on the bytes it is given.
 */
#include "CStrUtil.h"

#include <climits>
#include <cstring>

namespace {

// The C locale's white-space set, spelled out so a locale change cannot alter parsing.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char ToLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Skips leading white space, then takes text up to the first delimiter and keeps at most capacity
// - 1 chars, leaving room for the terminator the char* overload writes. ("  Port=25", " =", 128)
// gives "Port". With empty delims the whole rest is taken, and capacity 1 gives "".
std::string CStrUtil::GetToken(std::string_view src, std::string_view delims, size_t capacity) {
    size_t start = 0;
    while (start < src.size() && IsSpace(src[start])) {
        start++;
    }
    if (start == src.size() || capacity == 0) {
        return std::string();
    }
    std::string_view rest = src.substr(start);
    std::string_view token = rest.substr(0, rest.find_first_of(delims));
    return std::string(token.substr(0, capacity - 1));
}

// dest must hold capacity bytes. The token is at most capacity - 1 long, so the terminator always
// fits. A null src or delims counts as empty.
size_t CStrUtil::GetToken(char* dest, const char* src, const char* delims, size_t capacity) {
    if (dest == nullptr || capacity == 0) {
        return 0;
    }
    std::string token = GetToken(src != nullptr ? std::string_view(src) : std::string_view(),
                                 delims != nullptr ? std::string_view(delims) : std::string_view(), capacity);
    memcpy(dest, token.data(), token.size());
    dest[token.size()] = '\0';
    return token.size();
}

// Returns nullptr both for null input and for text that is empty or all white space, so callers
// need only the one check.
const char* CStrUtil::SkipWhiteSpace(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    while (IsSpace(*text)) {
        text++;
    }
    return *text != '\0' ? text : nullptr;
}

// Signs and spaces are rejected, and empty text reads as 0, so it passes when min <= 0. With max
// 255 and "256": after "25", digit 6 gives (255 - 6) / 10 = 24, and 25 > 24 fails. "255" passes,
// since (255 - 5) / 10 = 25 is not below 25.
bool CStrUtil::IsNumberInRange(std::string_view text, long min, long max) {
    if (max < 0 || min > max) {
        return false;  // the digits-only text is never negative
    }
    long value = 0;
    for (char c : text) {
        if (!IsDigit(c)) {
            return false;
        }
        int digit = c - '0';
        // Stop as soon as the value passes max; this also keeps value * 10 from overflowing.
        if (max - digit < 0 || value > (max - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    return value >= min;
}

// Only A to Z are folded, so bytes outside ASCII must match exactly.
bool CStrUtil::EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (ToLower(a[i]) != ToLower(b[i])) {
            return false;
        }
    }
    return true;
}

// Reads optional white space, an optional sign, then digits up to the first non-digit. Text with
// no digits gives 0, and trailing text is ignored.
long CStrUtil::DecimalValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        i++;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    // Accumulate in unsigned so LONG_MIN's magnitude fits; clamp instead of overflowing.
    unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1 : LONG_MAX;
    unsigned long magnitude = 0;
    for (; i < text.size() && IsDigit(text[i]); i++) {
        unsigned long digit = static_cast<unsigned long>(text[i] - '0');
        if (magnitude > (limit - digit) / 10) {
            return negative ? LONG_MIN : LONG_MAX;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) {
        return static_cast<long>(magnitude);
    }
    // Negating the magnitude of LONG_MIN as a long would overflow, so that one value is returned
    // directly.
    return magnitude == limit ? LONG_MIN : -static_cast<long>(magnitude);
}

// Replaces the five characters that are special in HTML text and quoted attributes. Every other
// byte is passed through as it is.
std::string CStrUtil::HtmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Every byte except letters, digits and " .-_:/" becomes \xHH with upper-case digits, so a '"'
// becomes \x22. Each byte above 0x7F is escaped on its own. strchr would match the terminating
// NUL, hence the c != '\0' test.
std::string CStrUtil::ScriptStringEscape(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                     (c != '\0' && std::strchr(" .-_:/", c) != nullptr);
        if (plain) {
            escaped += c;
        } else {
            escaped += "\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

// Two lower-case digits per byte, high nibble first: {0x0A, 0xFF} gives "0aff".
std::string CStrUtil::HexText(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

// Accepts either letter case: "0aFF" gives {0x0A, 0xFF}. An odd length or any non-hex char returns
// false with bytes left empty, never partly filled.
bool CStrUtil::ParseHex(std::string_view text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (text.size() % 2 != 0) {
        return false;
    }
    auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = digit(text[i]);
        int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}
