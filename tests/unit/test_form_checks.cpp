// What each kind of settings-form value accepts and refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "FormValueChecks.h"

namespace {

// One row of the table: a label used only in the failure trace, the check to run, the input, and
// whether the check must accept it. A check reports acceptance by returning an empty reason string
// and refusal by returning a non-empty one.
struct Case {
    const char* kind;
    std::function<std::string(std::string_view)> check;
    std::string value;
    bool accepted;
};

// Fixes the bounds of formcheck::Number at 10 and 20 so that it fits the one-argument check that
// Case holds. The rows below show both bounds are inclusive: "10" and "20" pass, while "9" and
// "21" are refused.
std::string NumberFrom10To20(std::string_view text) {
    return formcheck::Number(text, 10, 20);
}

TEST(FormValueChecks, AcceptsAndRefusesPerKind) {
    // These short aliases keep each table row on one line. Each one converts into Case::check's
    // std::function when the rows are built.
    const auto address = formcheck::Ipv4Address;
    const auto part = formcheck::AddressPart;
    const auto port = formcheck::Port;
    const auto host = formcheck::HostName;
    const auto server = formcheck::HostOrAddress;
    const auto mail = formcheck::MailAddress;
    const auto level = formcheck::Level;
    // This is the longest label the host rows accept. Four of them joined by three dots make
    // 4*63+3 = 255 characters, which is refused. Three of them plus a 61-character label make
    // 3*63+61+3 = 253 characters, which is accepted.
    const std::string kLabel63(63, 'a');
    const Case cases[] = {
        {"address", address, "0.0.0.0", true},
        {"address", address, "192.168.1.10", true},
        {"address", address, "255.255.255.255", true},
        {"address", address, "256.1.1.1", false},
        {"address", address, "1.2.3", false},
        {"address", address, "1.2.3.4.5", false},
        {"address", address, "01.2.3.4", false},
        {"address", address, "1.2.3.4 ", false},
        {"address", address, "", false},
        {"part", part, "0", true},
        {"part", part, "255", true},
        {"part", part, "007", true},
        {"part", part, "256", false},
        {"part", part, "300", false},
        {"part", part, "-1", false},
        {"part", part, "x", false},
        {"part", part, "", false},
        {"port", port, "1", true},
        {"port", port, "65535", true},
        {"port", port, "081", true},
        {"port", port, "0", false},
        {"port", port, "65536", false},
        {"port", port, "abc", false},
        {"port", port, "8o81", false},
        {"port", port, " 81", false},
        {"port", port, "", false},
        {"host", host, "mail.example.net", true},
        {"host", host, "localhost", true},
        {"host", host, "3com.example", true},
        {"host", host, "a-b.c", true},
        {"host", host, std::string(63, 'a') + ".net", true},
        {"host", host, std::string(64, 'a') + ".net", false},
        {"host", host, kLabel63 + "." + kLabel63 + "." + kLabel63 + "." + std::string(61, 'b'), true},  // 253
        {"host", host, kLabel63 + "." + kLabel63 + "." + kLabel63 + "." + kLabel63, false},             // 255
        {"host", host, "-a.example", false},
        {"host", host, "a-.example", false},
        {"host", host, "a..example", false},
        {"host", host, "a.example.", false},
        {"host", host, "a_b.example", false},
        {"host", host, "mail example", false},
        {"host", host, "300.1.1.1", false},
        {"host", host, "", false},
        {"server", server, "10.0.0.1", true},
        {"server", server, "mail.example", true},
        {"server", server, "10.0.0.256", false},
        {"server", server, "mail/x", false},
        {"mail", mail, "a@b", true},
        {"mail", mail, "raid.admin+alerts@example.net", true},
        {"mail", mail, "root@10.0.0.1", true},
        {"mail", mail, "bad@@example", false},
        {"mail", mail, "a@b@c", false},
        {"mail", mail, "@example.net", false},
        {"mail", mail, "admin@", false},
        {"mail", mail, "admin", false},
        {"mail", mail, "ad min@example.net", false},
        {"mail", mail, "admin@exa mple.net", false},
        {"mail", mail, "<admin@example.net>", false},
        {"mail", mail, "admin@example..net", false},
        {"mail", mail, "", false},
        {"level", level, "0", true},
        {"level", level, "4", true},
        {"level", level, "5", false},
        {"level", level, "9", false},
        {"level", level, "-1", false},
        {"level", level, "two", false},
        {"level", level, "", false},
        {"number", NumberFrom10To20, "10", true},
        {"number", NumberFrom10To20, "20", true},
        {"number", NumberFrom10To20, "9", false},
        {"number", NumberFrom10To20, "21", false},
        {"number", NumberFrom10To20, "1e1", false},
    };
    // EXPECT is used rather than ASSERT, so one failing row does not hide the rows after it.
    for (const Case& c : cases) {
        // The value is quoted in the trace, so an empty string or a trailing blank can be seen in
        // the failure output.
        SCOPED_TRACE(std::string(c.kind) + " \"" + c.value + "\"");
        std::string reason = c.check(c.value);
        // This test only checks whether a reason is empty. The exact wording is pinned down in the
        // next test.
        if (c.accepted) {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_NE(reason, "");
        }
    }
}

// The reason is what the answer page shows after "was refused: ".
TEST(FormValueChecks, ReasonsSayWhatIsExpected) {
    // Each refusal reason names the form of value that is expected, not only the fact that the
    // value is wrong.
    EXPECT_EQ(formcheck::Port("abc"), "a port is a number from 1 to 65535");
    EXPECT_EQ(formcheck::AddressPart("300"), "an address part is a number from 0 to 255");
    EXPECT_EQ(formcheck::MailAddress("bad@@example"),
              "a mail address has one @ with text on both sides and no blanks or angle brackets");
    // "a@b_c" passes the check on the @ and blanks, so the reason comes from the second stage,
    // which checks the part after the @ as a host name or an IPv4 address.
    EXPECT_EQ(formcheck::MailAddress("a@b_c"),
              "the part after the @ is neither a host name nor an IPv4 address");
    EXPECT_EQ(formcheck::Level("7"), "a notification level is a number from 0 to 4");
    // Number gives two different reasons: one for text that does not parse as a number, and one
    // for a number outside the range. The second reason is built from the bounds passed in, 1 and
    // 2 here.
    EXPECT_EQ(formcheck::Number("x", 1, 2), "it is not a number");
    EXPECT_EQ(formcheck::Number("3", 1, 2), "it is not a number from 1 to 2");
}

}  // namespace
