/*
 * Reads a received HTTP request held as text: method kind, path, loose fields, headers, content
 * length and decoded form values, plus a static test of whether a byte buffer is a complete GET or
 * POST. Accessors read through Lookup and share FindField and ContentLengthOf, so IsComplete
 * judges Content-Length the same way a built request does. Only GET and POST are recognised;
 * anything else is kOther and has an empty path.
 */
#include "HttpRequest.h"

#include <climits>
#include <cstring>

#include "CStrUtil.h"

namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view SkipSpace(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && IsSpace(s[i])) {
        ++i;
    }
    return s.substr(i);
}

// The GET prefix includes its space but POST's does not, so "POSTER /" also counts as POST.
int MethodKindOf(std::string_view text) {
    if (text.starts_with("GET ")) {
        return HttpRequest::kGet;
    }
    if (text.starts_with("POST")) {
        return HttpRequest::kPost;
    }
    return HttpRequest::kOther;
}

// Text up to the first NUL, never past length.
std::string_view CText(const char* data, size_t length) {
    const void* nul = std::memchr(data, '\0', length);
    return std::string_view(data, nul ? static_cast<const char*>(nul) - data : length);
}

// Searches the whole text, head and body alike, with no word-boundary check, so "XContent-Length:
// 5" matches "Content-Length". The first occurrence followed by '=' or ':' ends the search, even
// when its value turns out empty.
bool FindField(std::string_view text, std::string_view name, std::string_view delimiters, size_t capacity,
               std::string& value) {
    value.clear();
    if (name.empty() || capacity == 0) {
        return false;
    }
    // Occurrences overlap: for "AA" in "AAA=1" the match is at offset 1.
    for (size_t pos = text.find(name); pos != std::string_view::npos; pos = text.find(name, pos + 1)) {
        const size_t after = pos + name.size();
        if (after >= text.size() || (text[after] != '=' && text[after] != ':')) {
            continue;
        }
        // SkipSpace also crosses CR and LF: for name "a" and delimiters "&", "a=\r\nb&c" yields
        // "b".
        std::string_view rest = SkipSpace(text.substr(after + 1));
        rest = rest.substr(0, rest.find_first_of(delimiters));
        // Capacity counts a terminator, so capacity 8 keeps at most 7 characters.
        rest = rest.substr(0, capacity - 1);
        value.assign(rest);
        return !value.empty();
    }
    return false;
}

// Decimal conversion with optional sign; saturates instead of overflowing, negatives count as 0.
long ParseLength(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    long result = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int digit = s[i] - '0';
        // Stops at LONG_MAX instead of overflowing; later digits are ignored.
        if (result > (LONG_MAX - digit) / 10) {
            result = LONG_MAX;
            break;
        }
        result = result * 10 + digit;
    }
    // No digits gives 0, and parsing stops at the first non-digit: "12abc" gives 12.
    return negative ? 0 : result;
}

long ContentLengthOf(std::string_view text) {
    std::string value;
    // A missing or empty Content-Length counts as 0, so a POST without one is complete at its
    // blank line.
    if (!FindField(text, "Content-Length", "\r\n", HttpRequest::kContentLengthCapacity, value)) {
        return 0;
    }
    return ParseLength(value);
}

// Only these escapes decode; upper-case hexadecimal only.
char Unescape(char hi, char lo) {
    struct Escape {
        char hi, lo, c;
    };
    static constexpr Escape kTable[] = {
        {'2', '1', '!'},  {'2', '3', '#'},  {'2', '4', '$'}, {'2', '5', '%'}, {'2', '6', '&'},
        {'2', '7', '\''}, {'2', '8', '('},  {'2', '9', ')'}, {'2', 'B', '+'}, {'2', 'C', ','},
        {'2', 'D', '-'},  {'2', 'E', '.'},  {'2', 'F', '/'}, {'3', 'A', ':'}, {'3', 'B', ';'},
        {'3', 'C', '<'},  {'3', 'D', '='},  {'3', 'E', '>'}, {'3', 'F', '?'}, {'4', '0', '@'},
        {'5', 'B', '['},  {'5', 'C', '\\'}, {'5', 'D', ']'}, {'5', 'E', '^'}, {'7', 'B', '{'},
        {'7', 'C', '|'},  {'7', 'D', '}'},  {'7', 'E', '~'},
    };
    for (const Escape& e : kTable) {
        if (e.hi == hi && e.lo == lo) {
            return e.c;
        }
    }
    // Any other pair, lower-case hex included, yields NUL, which GetFormValue drops: "%2f"
    // vanishes.
    return '\0';
}

}  // namespace

HttpRequest::HttpRequest(const char* data, size_t length) : text_(data ? std::string(data, length) : "") {}

int HttpRequest::GetMethodKind() const {
    return MethodKindOf(Lookup());
}

std::string HttpRequest::GetPath() const {
    std::string_view text = Lookup();
    size_t skip = 0;
    switch (GetMethodKind()) {
        case kGet:
            skip = 4;  // "GET "
            break;
        case kPost:
            skip = 5;  // "POST" and the separator after it
            break;
        default:
            return "";
    }
    if (text.size() <= skip) {
        return "";
    }
    std::string_view path = SkipSpace(text.substr(skip));
    // The path ends at the next space: "GET /a b HTTP/1.1" gives "/a".
    path = path.substr(0, path.find(' '));
    return std::string(path.substr(0, kMaxPathLength));
}

bool HttpRequest::GetField(std::string_view name, std::string_view delimiters, size_t capacity,
                           std::string& value) const {
    return FindField(Lookup(), name, delimiters, capacity, value);
}

// Only lines after the request line and before the first blank line are searched; the name matches
// case-insensitively but must be followed directly by ':', and the first match wins with its value
// trimmed of surrounding whitespace.
bool HttpRequest::GetHeader(std::string_view name, std::string& value) const {
    value.clear();
    std::string_view text = Lookup();
    size_t headEnd = text.find(kBlankLine);
    std::string_view head = text.substr(0, headEnd == std::string_view::npos ? text.size() : headEnd);
    size_t lineStart = head.find("\r\n");
    while (lineStart != std::string_view::npos) {
        lineStart += 2;
        size_t lineEnd = head.find("\r\n", lineStart);
        std::string_view line =
            head.substr(lineStart, lineEnd == std::string_view::npos ? head.npos : lineEnd - lineStart);
        if (line.size() > name.size() && line[name.size()] == ':' &&
            CStrUtil::EqualsNoCase(line.substr(0, name.size()), name)) {
            std::string_view rest = SkipSpace(line.substr(name.size() + 1));
            while (!rest.empty() && IsSpace(rest.back())) {
                rest.remove_suffix(1);
            }
            value.assign(rest);
            return true;
        }
        lineStart = lineEnd;
    }
    return false;
}

long HttpRequest::GetContentLength() const {
    return ContentLengthOf(Lookup());
}

// Capacity limits the raw value before decoding; '+' becomes a space. Returns whether the field
// was found, even if decoding leaves the value empty.
bool HttpRequest::GetFormValue(std::string_view name, std::string& value, size_t capacity) const {
    std::string raw;
    const bool found = GetField(name, "&", capacity, raw);
    value.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
            value.push_back(' ');
        } else if (raw[i] == '%') {
            // A '%' with fewer than two characters after it ends decoding: "a%4" gives "a".
            if (raw.size() - i < 3) {
                break;  // escape cut short by the end of the value
            }
            if (const char c = Unescape(raw[i + 1], raw[i + 2])) {
                value.push_back(c);
            }
            // Unknown escapes still consume both characters: "%zz1" gives "1".
            i += 2;
        } else {
            value.push_back(raw[i]);
        }
    }
    return found;
}

const std::string& HttpRequest::GetText() const {
    return text_;
}

// A GET passes only while the buffer ends with the blank line, so a body or a pipelined request
// after it fails the test; a POST passes once the bytes after its first blank line reach
// Content-Length.
bool HttpRequest::IsComplete(const char* data, size_t length) {
    if (data == nullptr) {
        return false;
    }
    const std::string_view raw(data, length);
    switch (MethodKindOf(raw)) {
        case kGet:
            return raw.ends_with(kBlankLine);
        case kPost: {
            const size_t blank = raw.find(kBlankLine);
            if (blank == std::string_view::npos) {
                return false;
            }
            // With "Content-Length: 3" and "ab" after the blank line, body is 2 and the test fails
            // until one more byte arrives.
            const size_t body = length - (blank + kBlankLine.size());
            // The length is looked up as the request built from these bytes would see it.
            return static_cast<unsigned long>(ContentLengthOf(CText(data, length))) <= body;
        }
        default:
            return false;
    }
}
