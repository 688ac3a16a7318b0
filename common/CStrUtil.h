// Small stateless text helpers shared by the configuration parser and the HTTP code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CStrUtil {
public:
    // Copies src up to its first delimiter (leading white space skipped), cut to capacity-1 chars.
    // Returns the length; 0 for empty/all-blank src.
    static size_t GetToken(char* dest, const char* src, const char* delims, size_t capacity);
    static std::string GetToken(std::string_view src, std::string_view delims, size_t capacity);

    // First non-white-space char, or nullptr when text is empty or all white space.
    static const char* SkipWhiteSpace(const char* text);

    // True when every char is a decimal digit and value within [min,max]; empty text has value 0.
    static bool IsNumberInRange(std::string_view text, long min, long max);

    static bool EqualsNoCase(std::string_view a, std::string_view b);

    // C-style decimal conversion (atol-like: leading blanks, optional sign, digits to first non-digit;
    // 0 when none). Saturates at LONG_MIN/LONG_MAX instead of overflowing.
    static long DecimalValue(std::string_view text);
    // Escapes &, <, >, " and ' so a value can stand in HTML element text and in quoted
    // attributes without changing the page's structure.
    static std::string HtmlEscape(std::string_view text);
    // Writes every character but letters, digits, blanks and . - _ : / as \xHH, so a value
    // can stand inside a quoted script string (either quote) without ending the string or
    // the script element.
    static std::string ScriptStringEscape(std::string_view text);
    // Two lower-case hex digits per byte.
    static std::string HexText(const uint8_t* bytes, size_t length);
    // Pairs of hex digits (either case) into bytes; false (bytes empty) for anything else.
    static bool ParseHex(std::string_view text, std::vector<uint8_t>& bytes);
};
