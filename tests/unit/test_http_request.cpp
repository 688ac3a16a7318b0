/*
 * Tests of the request parser over raw received bytes: the method kind, the path, field lookup by
 * name in headers and body alike, the content length, form-value decoding with its escape table
 * and size caps, and the completeness check run before a request is handed on. Each request is
 * built from exactly the given bytes, so embedded NULs, truncated input and a null pointer with
 * zero length are tried alongside ordinary text. Each table row runs under SCOPED_TRACE, so a
 * failure names its input.
 */
#include "HttpRequest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;  // "..."s keeps embedded NULs

// Passes data and size rather than a C string, so NULs built with the s suffix reach the parser
// instead of cutting the input short.
HttpRequest Make(const std::string& bytes) {
    return HttpRequest(bytes.data(), bytes.size());
}

// Copies into a buffer of exactly the given size, with no terminator, so that
// AddressSanitizer reports any read past the received bytes.
bool CompleteExact(const std::string& bytes) {
    auto buffer = std::make_unique<char[]>(bytes.size());
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return HttpRequest::IsComplete(buffer.get(), bytes.size());
}

// The caller's headers must each end in \r\n; the added \r\n is the blank line, so the body
// follows it directly. For example, Content-Length 40 with 40 'b' bytes is complete, and with 39
// it is not.
std::string PostWithBody(const std::string& headers, const std::string& body) {
    return "POST /GENCFG HTTP/1.1\r\nHost: 10.0.0.1:81\r\n" + headers + "\r\n" + body;
}

// GET needs its trailing blank, so "GET" alone is other, while POST is recognized by its four
// letters alone, so "POST" and "POSTX" both count. The match is case-sensitive and must start at
// the first byte.
TEST(HttpRequestTest, MethodKind) {
    struct Case {
        std::string text;
        int kind;
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\n\r\n", HttpRequest::kGet},
        {"GET ", HttpRequest::kGet},
        {"POST /GENCFG HTTP/1.1\r\n", HttpRequest::kPost},
        {"POST", HttpRequest::kPost},
        {"POSTX", HttpRequest::kPost},
        {"GET", HttpRequest::kOther},
        {"GET/ HTTP/1.1", HttpRequest::kOther},
        {"get / HTTP/1.1", HttpRequest::kOther},
        {"Post /x HTTP/1.1", HttpRequest::kOther},
        {"HEAD / HTTP/1.1\r\n\r\n", HttpRequest::kOther},
        {"PUT / HTTP/1.1", HttpRequest::kOther},
        {" GET / HTTP/1.1", HttpRequest::kOther},
        {"", HttpRequest::kOther},
        {"GET\0 / HTTP/1.1"s, HttpRequest::kOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Make(c.text).GetMethodKind(), c.kind);
    }
}

// The path starts after the method and any white space, ends at the first blank or NUL but not at
// a tab or line end, and is capped at 254 characters. A 301-character path comes back as its first
// 254.
TEST(HttpRequestTest, Path) {
    const std::string long_path = std::string("/").append(300, 'a');
    // One slash plus 253 letters is exactly the 254-character cap, so adding one more letter still
    // yields path_254.
    const std::string path_254 = std::string("/").append(253, 'b');
    struct Case {
        std::string text;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"GET /GENCFG.HTM HTTP/1.1\r\n\r\n", "/GENCFG.HTM"},
        {"GET /GenCfg.htm?x=1 HTTP/1.1\r\n\r\n", "/GenCfg.htm?x=1"},
        {"GET / HTTP/1.1\r\n\r\n", "/"},
        {"GET /nospace", "/nospace"},
        // Only a blank ends the path; line ends do not.
        {"GET /x\r\nHost: a\r\n\r\n", "/x\r\nHost:"},
        {"GET    /lead HTTP/1.1", "/lead"},
        {"GET \t\r\n/ws HTTP/1.1", "/ws"},
        {"GET /a\tb HTTP/1.1", "/a\tb"},
        {"POST /MAILCFG HTTP/1.1\r\n", "/MAILCFG"},
        // Any one character after POST is skipped.
        {"POSTX/odd HTTP/1.1", "/odd"},
        {"POST   /lead HTTP/1.1", "/lead"},
        {"GET ", ""},
        {"GET  ", ""},
        {"POST", ""},
        {"POST ", ""},
        {"HEAD /x HTTP/1.1\r\n\r\n", ""},
        {"GET " + long_path + " HTTP/1.1", long_path.substr(0, 254)},
        {"GET " + long_path, long_path.substr(0, 254)},
        {"GET " + path_254 + " HTTP/1.1", path_254},
        {"GET " + path_254 + "c HTTP/1.1", path_254},
        {"GET /a\0b HTTP/1.1"s, "/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Make(c.text).GetPath(), c.path);
    }
}

// A name matches only where '=' or ':' follows it, at the first such place, even inside a longer
// name. With name "AA", "AAA=1" skips the match at offset 0 (followed by 'A') and takes the one at
// offset 1. The value runs to the first delimiter or NUL, and capacity counts a terminator: 4
// keeps "abc", while 1 leaves nothing and reports not found.
TEST(HttpRequestTest, FieldLookup) {
    struct Case {
        std::string text;
        std::string name;
        std::string delimiters;
        size_t capacity;
        bool found;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nHost: example\r\n\r\n", "Host", "\r\n", 64, true, "example"},
        {"Host:example\r\n", "Host", "\r\n", 64, true, "example"},
        // Occurrences not followed by '=' or ':' are skipped.
        {"X-Host-Name: a\r\nHost: b\r\n", "Host", "\r\n", 64, true, "b"},
        {"HostHost=1", "Host", "&", 64, true, "1"},
        {"AAA=1", "AA", "&", 64, true, "1"},
        // The name may sit inside a longer name.
        {"X-Host: a\r\nHost: b\r\n", "Host", "\r\n", 64, true, "a"},
        {"host: a\r\n", "Host", "\r\n", 64, false, ""},
        {"Host a\r\n", "Host", "\r\n", 64, false, ""},
        {"Host", "Host", "\r\n", 64, false, ""},
        {"Other: a\r\n", "Host", "\r\n", 64, false, ""},
        {"A=1", "", "&", 64, false, ""},
        // Headers and body alike.
        {"POST /x HTTP/1.1\r\n\r\nA=1&B=2", "B", "&", 64, true, "2"},
        {"A=1;2,3", "A", ";,", 64, true, "1"},
        {"A=1&2", "A", "", 64, true, "1&2"},
        {"A=1 2\r\n", "A", "\r\n", 64, true, "1 2"},
        {"A=&B=1", "A", "&", 64, false, ""},
        {"A=   ", "A", "&", 64, false, ""},
        // Leading white space is skipped before the delimiters apply.
        {"A:\r\n  b\r\nC: d", "A", "\r\n", 64, true, "b"},
        {"A= \t x", "A", "&", 64, true, "x"},
        {"A=abcdef", "A", "&", 4, true, "abc"},
        {"A=abc", "A", "&", 4, true, "abc"},
        {"A=abcd", "A", "&", 5, true, "abcd"},
        {"A=abcdef", "A", "&", 1, false, ""},
        {"A=abcdef", "A", "&", 0, false, ""},
        {"A=1\0B=2"s, "A", "&", 64, true, "1"},
        {"A=1\0B=2"s, "B", "&", 64, false, ""},
        {"A=1\0\r\n"s, "A", "\r\n", 64, true, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text '" + c.text + "' name '" + c.name + "'");
        // Starting from a stale value shows that a failed lookup clears it, since every not-found
        // row expects the empty string.
        std::string value = "stale";
        EXPECT_EQ(Make(c.text).GetField(c.name, c.delimiters, c.capacity, value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

// The earlier MA1 is followed by '+', not '=' or ':', so the lookup passes over it and lands on
// the real field.
TEST(HttpRequestTest, FieldNameInsideEarlierValue) {
    // The sender name holds the text MA1 ahead of the field MA1 itself.
    const HttpRequest request = Make(
        "POST /MAILCFG HTTP/1.1\r\nContent-Length: 52\r\n\r\n"
        "SENDER=MA1+alerts%40host&MA1=ops%40example.com&MA2=");
    std::string value;
    EXPECT_TRUE(request.GetField("MA1", "&", 256, value));
    EXPECT_EQ(value, "ops%40example.com");
    // GetFormValue finds the name the same way but decodes '+' to a blank and the listed
    // %-escapes; an empty value such as MA2's counts as absent.
    EXPECT_TRUE(request.GetFormValue("MA1", value));
    EXPECT_EQ(value, "ops@example.com");
    EXPECT_TRUE(request.GetFormValue("SENDER", value));
    EXPECT_EQ(value, "MA1 alerts@host");
    EXPECT_FALSE(request.GetFormValue("MA2", value));
}

// Digits after an optional '+' are read up to the first non-digit. Anything above LONG_MAX clamps
// to LONG_MAX, and negative or non-numeric text gives 0. Only the exact-case name is recognized,
// and leading white space, line ends included, is skipped.
TEST(HttpRequestTest, ContentLength) {
    const std::string max = std::to_string(LONG_MAX);
    std::string above_max = max;
    // Raising the last digit by one gives a number just past LONG_MAX, which must clamp rather
    // than wrap.
    above_max.back() = static_cast<char>(above_max.back() + 1);  // LONG_MAX ends in 7
    struct Case {
        std::string text;
        long length;
    };
    const std::vector<Case> cases = {
        {"POST /x HTTP/1.1\r\nContent-Length: 40\r\n\r\n", 40},
        {"POST /x HTTP/1.1\r\n\r\n", 0},
        {"POST /x HTTP/1.1\r\ncontent-length: 40\r\n\r\n", 0},
        {"POST /x HTTP/1.1\r\nCONTENT-LENGTH: 40\r\n\r\n", 0},
        {"Content-Length:40\r\n", 40},
        {"Content-Length=7", 7},
        {"Content-Length: 12abc\r\n", 12},
        {"Content-Length: abc\r\n", 0},
        {"Content-Length: +8\r\n", 8},
        {"Content-Length: -5\r\n", 0},
        {"Content-Length: 0\r\n", 0},
        {"Content-Length: " + max + "\r\n", LONG_MAX},
        {"Content-Length: " + above_max + "\r\n", LONG_MAX},
        {"Content-Length: 99999999999999999999999999999999\r\n", LONG_MAX},
        {"Content-Length: -99999999999999999999999999999999\r\n", 0},
        // Capacity 128 keeps 127 characters: the last digit is cut off.
        {"Content-Length: " + std::string(125, '0') + "12\r\n", 12},
        {"Content-Length: " + std::string(126, '0') + "12\r\n", 1},
        {"X-Content-Length-Hint: 5\r\nContent-Length: 6\r\n", 6},
        {"Content-Length:\r\n40\r\n", 40},
        {"Content-Length: 3\0\r\nContent-Length: 9\r\n"s, 3},
        {"X: \0\r\nContent-Length: 9\r\n"s, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Make(c.text).GetContentLength(), c.length);
    }
}

// Only escapes in the table decode; any other escape drops its characters. This covers lowercase
// hex such as %2f, an invalid one such as %G1, and one cut short by the end or by '&'. Leading
// blanks are skipped, a literal blank inside stays, and '+' becomes a blank.
TEST(HttpRequestTest, FormValueDecoding) {
    struct Case {
        std::string body;
        bool found;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"V=a+b%2Fc%20d", true, "a b/cd"},
        {"V=plain", true, "plain"},
        {"V=%2f", true, ""},
        {"V=x%7by", true, "xy"},
        {"V=%20%22%60%0A%0D%7F", true, ""},
        {"V=%G1x", true, "x"},
        {"V=+", true, " "},
        {"V=++a", true, "  a"},
        {"V=ab%2", true, "ab"},
        {"V=ab%", true, "ab"},
        {"V=ab%2&W=1", true, "ab"},
        // The second '%' is taken as part of the first escape.
        {"V=%%21", true, "1"},
        // A decoded '%' is not decoded again.
        {"V=%2521", true, "%21"},
        {"V=%2B", true, "+"},
        {"V=%26x&W=1", true, "&x"},
        {"V=a&W=b", true, "a"},
        {"W=b&V=c", true, "c"},
        {"V=  x+y", true, "x y"},
        {"V=a b", true, "a b"},
        {"V=", false, ""},
        {"V=&W=1", false, ""},
        {"W=1", false, ""},
        {"V=ab\0cd"s, true, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The body follows the blank line directly, so each row's text is the whole form.
        const HttpRequest request = Make("POST /GENCFG HTTP/1.1\r\n\r\n" + c.body);
        std::string value = "stale";
        EXPECT_EQ(request.GetFormValue("V", value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

// Each value is wrapped in angle brackets, so a dropped escape shows as "<>" rather than as an
// empty value, which would count as absent.
TEST(HttpRequestTest, FormValueEscapeTable) {
    struct Row {
        const char* escape;
        char c;
    };
    const Row rows[] = {
        {"21", '!'},  {"23", '#'}, {"24", '$'}, {"25", '%'}, {"26", '&'}, {"27", '\''}, {"28", '('},
        {"29", ')'},  {"2B", '+'}, {"2C", ','}, {"2D", '-'}, {"2E", '.'}, {"2F", '/'},  {"3A", ':'},
        {"3B", ';'},  {"3C", '<'}, {"3D", '='}, {"3E", '>'}, {"3F", '?'}, {"40", '@'},  {"5B", '['},
        {"5C", '\\'}, {"5D", ']'}, {"5E", '^'}, {"7B", '{'}, {"7C", '|'}, {"7D", '}'},  {"7E", '~'},
    };
    // The row count checked here and the decoded count below together prove that each row matched
    // exactly one of the 22 × 22 = 484 escapes tried.
    ASSERT_EQ(std::size(rows), 28u);
    // Every two-character escape over hex digits of both cases: only table rows decode.
    const std::string digits = "0123456789ABCDEFabcdef";
    int decoded = 0;
    for (char hi : digits) {
        for (char lo : digits) {
            const std::string escape{hi, lo};
            std::string expected = "<>";
            for (const Row& row : rows) {
                if (escape == row.escape) {
                    expected = std::string("<") + row.c + ">";
                    ++decoded;
                }
            }
            SCOPED_TRACE("%" + escape);
            const HttpRequest request = Make("POST /x HTTP/1.1\r\n\r\nV=<%" + escape + ">&W=1");
            std::string value;
            EXPECT_TRUE(request.GetFormValue("V", value));
            EXPECT_EQ(value, expected);
        }
    }
    // Rows are spelled in uppercase hex, so a lowercase spelling of the same escape finds no row
    // and expects "<>". A total of 28 shows that no row was missed or matched twice.
    EXPECT_EQ(decoded, 28);
}

// Without a capacity argument the raw value is cut to 255 characters, so 300 'x' become 255.
TEST(HttpRequestTest, FormValueCapacity) {
    std::string value;
    const HttpRequest long_value = Make("POST /x HTTP/1.1\r\n\r\nV=" + std::string(300, 'x') + "&W=1");
    EXPECT_TRUE(long_value.GetFormValue("V", value));
    EXPECT_EQ(value, std::string(255, 'x'));

    // The raw value is cut to 255 characters before decoding, so an escape
    // straddling the cut is dropped.
    const HttpRequest straddling = Make("POST /x HTTP/1.1\r\n\r\nV=" + std::string(253, 'x') + "%21");
    // 253 'x' plus "%21" is 256 raw characters; the cut leaves a dangling "%2", which is dropped.
    EXPECT_TRUE(straddling.GetFormValue("V", value));
    EXPECT_EQ(value, std::string(253, 'x'));

    // 252 plus 3 is exactly 255, so the escape survives whole and decodes.
    const HttpRequest fits = Make("POST /x HTTP/1.1\r\n\r\nV=" + std::string(252, 'x') + "%21");
    EXPECT_TRUE(fits.GetFormValue("V", value));
    EXPECT_EQ(value, std::string(252, 'x') + "!");

    // With capacity 7 the raw "a+b%21cd" is cut to six characters, "a+b%21", giving "a b!". With 6
    // it is cut to "a+b%2", and the broken escape is dropped.
    const HttpRequest small = Make("POST /x HTTP/1.1\r\n\r\nV=a+b%21cd");
    EXPECT_TRUE(small.GetFormValue("V", value, 7));
    EXPECT_EQ(value, "a b!");
    EXPECT_TRUE(small.GetFormValue("V", value, 6));
    EXPECT_EQ(value, "a b");
}

// GetText returns every stored byte, NULs included, while field lookup stops at the first NUL, so
// the Host after it is not found.
TEST(HttpRequestTest, TextKeepsAllBytes) {
    const std::string bytes = "GET /a HTTP/1.1\r\n\0Host: x\r\n\r\n"s;
    const HttpRequest request = Make(bytes);
    EXPECT_EQ(request.GetText(), bytes);
    EXPECT_STREQ(request.GetText().c_str(), "GET /a HTTP/1.1\r\n");
    std::string value;
    EXPECT_FALSE(request.GetField("Host", "\r\n", 64, value));

    // Only the given bytes are copied.
    const HttpRequest prefix("GET /abc HTTP/1.1", 8);
    // Eight bytes end right after "abc", so the path ends with the text rather than at a blank.
    EXPECT_EQ(prefix.GetText(), "GET /abc");
    EXPECT_EQ(prefix.GetPath(), "/abc");

    // A null pointer with zero length is accepted and reads as an empty request through every
    // accessor.
    const HttpRequest empty(nullptr, 0);
    EXPECT_EQ(empty.GetText(), "");
    EXPECT_EQ(empty.GetMethodKind(), HttpRequest::kOther);
    EXPECT_EQ(empty.GetPath(), "");
    EXPECT_EQ(empty.GetContentLength(), 0);
}

// A GET is complete when its last four bytes are \r\n\r\n. A POST needs that blank line plus at
// least Content-Length body bytes after it, with extra bytes allowed. Any other method, a
// lowercase spelling or empty input is never complete. An absent, zero, negative or wrongly cased
// length awaits no body, while an overflowing one clamps to LONG_MAX and is never met.
TEST(HttpRequestTest, IsComplete) {
    const std::string body40(40, 'b');
    struct Case {
        std::string bytes;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: a\r\n", false},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r", false},
        {"GET / HTTP/1.1\r\n\r\nX", false},
        {"GET / HTTP/1.1\r\n\r\n\r\n", true},
        {"GET / HTTP/1.1\n\n", false},
        {"GET \r\n\r\n", true},
        {"GET ", false},
        // A GET body is not waited for; only the last four bytes count.
        {"GET / HTTP/1.1\r\nContent-Length: 10\r\n\r\n", true},
        {PostWithBody("Content-Length: 40\r\n", body40.substr(0, 39)), false},
        {PostWithBody("Content-Length: 40\r\n", body40), true},
        {PostWithBody("Content-Length: 40\r\n", body40 + "x"), true},
        {PostWithBody("Content-Length: 40\r\n", ""), false},
        {PostWithBody("content-length: 40\r\n", ""), true},
        {PostWithBody("", ""), true},
        {PostWithBody("Content-Length: 0\r\n", ""), true},
        {PostWithBody("Content-Length: -5\r\n", ""), true},
        {PostWithBody("Content-Length: 99999999999999999999999\r\n", body40), false},
        {"POST /x HTTP/1.1\r\nContent-Length: 0\r\n", false},
        {"POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r", false},
        {"POST", false},
        // The length is looked up in headers and body alike.
        {"POST /x HTTP/1.1\r\n\r\nA=1&Content-Length=99", false},
        {"POST /x HTTP/1.1\r\n\r\nA=1&Content-Length=2", true},
        {"HEAD / HTTP/1.1\r\n\r\n", false},
        {"get / HTTP/1.1\r\n\r\n", false},
        {"PUT /x HTTP/1.1\r\nContent-Length: 1\r\n\r\nab", false},
        {"", false},
        // Body bytes may be NULs; they are counted all the same.
        {PostWithBody("Content-Length: 4\r\n", "a\0b\0"s), true},
        {PostWithBody("Content-Length: 5\r\n", "a\0b\0"s), false},
        // A NUL ahead of the blank line does not hide it.
        {"POST /x\0 HTTP/1.1\r\n\r\n"s, true},
        {"GET /x\0 HTTP/1.1\r\n\r\n"s, true},
        // The length lookup sees the text up to the first NUL, as the request does.
        {"POST /x HTTP/1.1\r\nX: \0\r\nContent-Length: 10\r\n\r\n"s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(CompleteExact(c.bytes), c.complete);
    }
}

TEST(HttpRequestTest, IsCompleteStopsAtGivenLength) {
    // Bytes beyond the count belong to the next read and must not be looked at.
    const std::string get = "GET / HTTP/1.1\r\n\r\n";
    EXPECT_FALSE(HttpRequest::IsComplete(get.data(), get.size() - 1));
    EXPECT_TRUE(HttpRequest::IsComplete(get.data(), get.size()));

    const std::string post = PostWithBody("Content-Length: 2\r\n", "ab");
    EXPECT_FALSE(HttpRequest::IsComplete(post.data(), post.size() - 1));
    EXPECT_TRUE(HttpRequest::IsComplete(post.data(), post.size()));

    // Digits past the count are not part of the length: 16 body bytes against "1", not "12345".
    const std::string digits = "POST /x HTTP/1.1\r\n\r\nContent-Length=12345";
    // find locates the first "2345", the tail of the number, so the count ends right after the
    // number's leading '1'.
    const size_t cut = digits.find("2345");
    EXPECT_TRUE(HttpRequest::IsComplete(digits.data(), cut));
    EXPECT_FALSE(HttpRequest::IsComplete(digits.data(), digits.size()));

    // A null pointer with zero length is incomplete rather than an error, matching the
    // empty-string row above.
    EXPECT_FALSE(HttpRequest::IsComplete(nullptr, 0));
}

}  // namespace
