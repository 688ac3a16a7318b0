#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// One HTTP request as received on a configuration or proxy connection.
//
// The request keeps every received byte, but the lookups treat it as C text:
// they see the bytes up to the first NUL only. IsComplete() works on the raw
// bytes of a connection buffer that is still filling up; only its
// Content-Length lookup stops at a NUL, so it agrees with GetContentLength().
class HttpRequest {
public:
    HttpRequest(const char* data, size_t length);  // keeps a terminated copy of the received bytes

    enum MethodKind { kGet = 1, kPost = 2, kOther = 3 };

    // kGet for text starting "GET ", kPost for "POST", kOther otherwise (case-sensitive).
    int GetMethodKind() const;

    // Request target after the method, leading white space skipped, up to the first blank
    // or the end of the text. Empty for kOther.
    std::string GetPath() const;  // at most 254 chars

    // Field lookup: first occurrence of name (case-sensitive, anywhere) immediately followed by '=' or
    // ':'; value after leading white space up to a delimiter or end, cut to capacity-1. Absent or empty
    // -> false (value "").
    bool GetField(std::string_view name, std::string_view delimiters, size_t capacity,
                  std::string& value) const;

    // Header lookup by the rules of HTTP, unlike GetField: only the lines of the request head
    // (after the request line, before the blank line) are searched, the name must start its
    // line and is matched without regard to case. The value without surrounding white space;
    // false when no such header line is present.
    bool GetHeader(std::string_view name, std::string& value) const;

    long GetContentLength() const;  // "Content-Length", "\r\n", capacity 128; 0 when absent

    // Form value: field lookup with "&" then decoding ('+' -> blank, escapes from the 28-row table,
    // anything else/lower-case/cut-short escape -> nothing). Result at most capacity-1 (255) chars.
    // True when found non-empty.
    bool GetFormValue(std::string_view name, std::string& value, size_t capacity = 256) const;

    // All received bytes, NULs included; c_str() gives the text the lookups see.
    const std::string& GetText() const;

    // Request-complete test on raw received bytes (GET: ends in CRLFCRLF; POST: has CRLFCRLF and body
    // bytes >= content length; other: never). All searches confined to the bytes given (they may contain
    // NULs, are not terminated).
    static bool IsComplete(const char* data, size_t length);

    // The sending client's address as text, for the log; empty when the server did not say.
    void SetClientAddress(std::string address) { client_ = std::move(address); }
    const std::string& ClientAddress() const { return client_; }

    static constexpr size_t kMaxPathLength = 254;
    static constexpr size_t kContentLengthCapacity = 128;

private:
    std::string_view Lookup() const { return std::string_view(text_.c_str()); }

    std::string text_;
    std::string client_;
};
