// The monitoring paths' building blocks: the Prometheus text format, histograms, JSON,
// the UTF-8 repair of controller texts, which requests the monitoring paths take, and
// the names states and mail outcomes get.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ControllerSnapshot.h"
#include "Exposition.h"
#include "Instruments.h"
#include "JsonWriter.h"
#include "MonitoringRequests.h"
#include "ServiceCounters.h"
#include "Utf8Text.h"

namespace {

using metrics::CExposition;
using metrics::MetricType;

// A valid UTF-8 sequence is kept; any other byte is taken as Latin-1 and written as two bytes, so
// 0xE9 becomes C3 A9.
TEST(Utf8Text, KeepsWellFormedSequencesAndReadsEveryOtherByteAsLatin1) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                            // valid two-byte sequence kept
        {"caf\xE9", "caf\xC3\xA9"},                                // Latin-1 e-acute encoded
        {"\xF0\x9F\x92\xBE", "\xF0\x9F\x92\xBE"},                  // valid four-byte sequence kept
        {"\xC0\x80", "\xC3\x80\xC2\x80"},                          // overlong NUL: two Latin-1 bytes
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},              // a surrogate is not UTF-8
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // past U+10FFFF
        {"\xE2\x82", "\xC3\xA2\xC2\x82"},                          // cut short at the end
        {std::string("a\0b", 3), std::string("a\0b", 3)},          // NUL is valid UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Overlong forms, surrogates, values past U+10FFFF and a cut-off sequence all fall back to
        // Latin-1 byte by byte.
        EXPECT_EQ(metrics::ToValidUtf8(c.bytes), c.expected);
    }
}

// Backslash, double quote and line feed are escaped, as the Prometheus text format asks; a tab
// passes through, and the value is repaired to UTF-8 first.
TEST(Exposition, LabelValuesEscapeBackslashQuoteAndLineFeed) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {R"(C:\disk)", R"(C:\\disk)"},
        {R"(say "hi")", R"(say \"hi\")"},
        {"two\nlines", R"(two\nlines)"},
        {"tab\tstays", "tab\tstays"},
        {"\\\"\n", R"(\\\"\n)"},
        {"Temp\xB0", "Temp\xC2\xB0"},  // a Latin-1 degree sign from the controller
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(metrics::EscapeLabelValue(c.value), c.expected);
    }
    // HELP text escapes backslash and line feed but leaves the double quote alone.
    EXPECT_EQ(metrics::EscapeHelp("a \\ b\nc \"q\""), "a \\\\ b\\nc \"q\"");
}

// Whole numbers have no decimal point, large values switch to an exponent, and infinities and NaN
// use the words the Prometheus text format reads.
TEST(Exposition, SampleValuesAreShortestExactOrSpecialWords) {
    struct Case {
        double value;
        const char* expected;
    };
    const Case cases[] = {
        {0, "0"},
        {1, "1"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1.04, "1.04"},
        {8001595736064, "8001595736064"},
        {1e21, "1e+21"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
        {std::nan(""), "NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(metrics::FormatSampleValue(c.value), c.expected);
    }
}

TEST(Exposition, NamesFollowThePrometheusRules) {
    // A metric name may contain a colon but may not start with a digit; a hyphen, space or
    // non-ASCII byte is refused.
    for (const char* good : {"zym_controller_up", "a", "_x", "ns:rule_1"}) {
        EXPECT_TRUE(metrics::IsValidMetricName(good)) << good;
    }
    for (const char* bad : {"", "1x", "zym-up", "zym up", "zym_\xC3\xA9"}) {
        EXPECT_FALSE(metrics::IsValidMetricName(bad)) << bad;
    }
    for (const char* good : {"controller", "_a", "slot2"}) {
        EXPECT_TRUE(metrics::IsValidLabelName(good)) << good;
    }
    // A label name may not contain a colon, and names starting with two underscores are reserved.
    for (const char* bad : {"", "2slot", "a:b", "__name__", "a-b"}) {
        EXPECT_FALSE(metrics::IsValidLabelName(bad)) << bad;
    }
}

TEST(Exposition, OneFamilyPerNameWithItsSamplesTogetherInDeclarationOrder) {
    // Families appear in the order they were declared, with all samples of a family together, and
    // a declared family with no samples is left out.
    CExposition page;
    ASSERT_TRUE(page.Declare("zym_b_total", MetricType::kCounter, "B things."));
    ASSERT_TRUE(page.Declare("zym_a", MetricType::kGauge, "A\nthing."));
    ASSERT_TRUE(page.Declare("zym_empty", MetricType::kGauge, "Never written."));
    // Declaring again: agreeing is fine, disagreeing is refused and changes nothing.
    EXPECT_TRUE(page.Declare("zym_a", MetricType::kGauge, "A\nthing."));
    // A changed type is refused and the first declaration stays.
    EXPECT_FALSE(page.Declare("zym_a", MetricType::kCounter, "A\nthing."));
    EXPECT_FALSE(page.Declare("zym-bad", MetricType::kGauge, "x"));
    // Samples of the two families interleaved still come out under their own family.
    EXPECT_TRUE(page.Add("zym_a", {{"controller", "0"}}, 1));
    EXPECT_TRUE(page.Add("zym_b_total", {}, 3));
    EXPECT_TRUE(page.Add("zym_a", {{"controller", "1"}, {"name", "x\"y"}}, 0.5));
    EXPECT_FALSE(page.Add("zym_undeclared", {}, 1));
    EXPECT_FALSE(page.Add("zym_a", {{"bad-label", "1"}}, 1));
    // "le" is refused because histogram bucket lines add it themselves.
    EXPECT_FALSE(page.Add("zym_a", {{"le", "1"}}, 1));  // reserved for histogram buckets
    EXPECT_EQ(page.Text(),
              "# HELP zym_b_total B things.\n"
              "# TYPE zym_b_total counter\n"
              "zym_b_total 3\n"
              "# HELP zym_a A\\nthing.\n"
              "# TYPE zym_a gauge\n"
              "zym_a{controller=\"0\"} 1\n"
              "zym_a{controller=\"1\",name=\"x\\\"y\"} 0.5\n");
}

TEST(Histogram, AnObservationCountsInTheFirstBucketItDoesNotExceed) {
    // Each count is per bucket, not cumulative; the last one holds values above the top bound.
    // Trace: 0.05 and 0.1 fall in 0.1 (a bound includes its value), 0.1000001 and 0.5 in 0.5, none
    // in 1, and 2.0 above.
    metrics::CHistogram histogram({0.5, 0.1, 1});  // bounds given out of order are sorted
    for (double value : {0.05, 0.1, 0.1000001, 0.5, 2.0, std::nan("")}) {
        histogram.Observe(value);
    }
    metrics::HistogramValues values = histogram.Values();
    EXPECT_EQ(values.upperBounds, (std::vector<double>{0.1, 0.5, 1}));
    EXPECT_EQ(values.bucketCounts, (std::vector<uint64_t>{2, 2, 0, 1}));  // NaN left out
    EXPECT_EQ(values.count, 5u);
    // NaN is left out of both the count and the sum.
    EXPECT_DOUBLE_EQ(values.sum, 0.05 + 0.1 + 0.1000001 + 0.5 + 2.0);
}

// Trace: 0.125 and 0.25 give 2 up to 0.25, 0.375 and 0.5 bring it to 4, 1 stays at 4, and "+Inf"
// includes 2.0 for 5. The sum 0.125 + 0.25 + 0.375 + 0.5 + 2 is 3.25.
TEST(Histogram, IsWrittenAsCumulativeBucketsThenSumAndCount) {
    // Values a double holds exactly, so the sum is exact too.
    metrics::CHistogram histogram({0.25, 0.5, 1});
    for (double value : {0.125, 0.25, 0.375, 0.5, 2.0}) {
        histogram.Observe(value);
    }
    CExposition page;
    page.Declare("zym_seconds", MetricType::kHistogram, "Durations.");
    // A histogram family takes whole histograms only; "le" goes after the sample's own labels.
    EXPECT_FALSE(page.Add("zym_seconds", {}, 1));  // a histogram takes whole histograms only
    ASSERT_TRUE(page.AddHistogram("zym_seconds", {{"controller", "0"}}, histogram.Values()));
    EXPECT_EQ(page.Text(),
              "# HELP zym_seconds Durations.\n"
              "# TYPE zym_seconds histogram\n"
              "zym_seconds_bucket{controller=\"0\",le=\"0.25\"} 2\n"
              "zym_seconds_bucket{controller=\"0\",le=\"0.5\"} 4\n"
              "zym_seconds_bucket{controller=\"0\",le=\"1\"} 4\n"
              "zym_seconds_bucket{controller=\"0\",le=\"+Inf\"} 5\n"
              "zym_seconds_sum{controller=\"0\"} 3.25\n"
              "zym_seconds_count{controller=\"0\"} 5\n");
}

TEST(Histogram, LatencyBucketsAscendFromAMillisecondToTenSeconds) {
    // Only the ends and the order are fixed here, not the bounds in between.
    std::vector<double> buckets = metrics::LatencyBuckets();
    ASSERT_FALSE(buckets.empty());
    EXPECT_DOUBLE_EQ(buckets.front(), 0.001);
    EXPECT_DOUBLE_EQ(buckets.back(), 10);
    EXPECT_TRUE(std::is_sorted(buckets.begin(), buckets.end()));
}

TEST(Json, StringsEscapeQuotesBackslashesAndEveryControlCharacter) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("\0\x01\x1F\x7F", 4), R"("\u0000\u0001\u001f\u007f")"},
        {"caf\xE9", "\"caf\xC3\xA9\""},        // Latin-1 from a controller becomes UTF-8
        {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},  // valid UTF-8 stays
        {"</script>", R"("</script>")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(api::JsonString(c.bytes), c.expected);
    }
}

// The writer tracks per level whether a value has already been written, so a comma goes only
// between members or elements, and NaN becomes null because JSON has no NaN.
TEST(Json, WriterPutsCommasBetweenMembersAndElementsOnly) {
    api::CJsonWriter json;
    json.BeginObject()
        .Field("a", 1)
        .Key("list")
        .BeginArray()
        .Integer(-2)
        .BeginObject()
        .EndObject()
        .Null()
        .Number(0.25)
        .Number(std::nan(""))
        .EndArray()
        .Field("ok", true)
        .Key("empty")
        .BeginArray()
        .EndArray()
        .EndObject();
    EXPECT_EQ(json.Text(), R"({"a":1,"list":[-2,{},null,0.25,null],"ok":true,"empty":[]})");
}

// Takes the bytes received so far. kComplete once a monitoring request's head, and any body it
// declares, is in; kWaitMore while the bytes could still become one; kNotClaimed otherwise. Any
// upper-case method is taken.
TEST(MonitoringRequests, ClaimsTheMonitoringPathsWhateverTheMethodAndLeavesTheSiteAlone) {
    using api::ClaimMonitoringRequest;
    struct Case {
        std::string bytes;
        RequestClaim expected;
    };
    const Case cases[] = {
        // Monitoring paths: complete once the head (and any declared body) is in.
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", RequestClaim::kComplete},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", RequestClaim::kComplete},
        {"DELETE /api/v1/controllers HTTP/1.1\r\n\r\n", RequestClaim::kComplete},
        {"GET /api/v1/controllers/0/events?x=1 HTTP/1.1\r\n\r\n", RequestClaim::kComplete},
        {"GET /metrics HTTP/1.1\n\n", RequestClaim::kComplete},  // bare line feeds get an answer too
        {"GET /metrics\r\n", RequestClaim::kComplete},           // no version: no head follows
        {"PUT /metrics HTTP/1.1\r\nContent-Length: 4\r\n\r\nab", RequestClaim::kWaitMore},
        {"PUT /metrics HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", RequestClaim::kComplete},
        {"PUT /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", RequestClaim::kComplete},
        {"PUT /metrics HTTP/1.1\r\nContent-Length: x\r\n\r\n", RequestClaim::kComplete},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n", RequestClaim::kWaitMore},
        // Still arriving and could yet be one.
        {"HEA", RequestClaim::kWaitMore},
        {"HEAD /me", RequestClaim::kWaitMore},
        {"PUT /api", RequestClaim::kWaitMore},
        {"GET /", RequestClaim::kWaitMore},
        // Not (or no longer possibly) theirs: the gate's own tests decide, as before.
        {"GET /title.htm HTTP/1.1\r\n\r\n", RequestClaim::kNotClaimed},
        {"PUT / HTTP/1.1\r\n\r\n", RequestClaim::kNotClaimed},
        {"HEAD /metricsx HTTP/1.1\r\n\r\n", RequestClaim::kNotClaimed},
        {"GET /apix HTTP/1.1\r\n\r\n", RequestClaim::kNotClaimed},
        {"GET /METRICS HTTP/1.1\r\n\r\n", RequestClaim::kNotClaimed},
        {"PUT /x", RequestClaim::kNotClaimed},
        {"get /metrics HTTP/1.1\r\n\r\n", RequestClaim::kNotClaimed},
        {"\x16\x03\x01", RequestClaim::kNotClaimed},
        {"", RequestClaim::kWaitMore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Method and path are matched case-sensitively, and the path must end or go on with a
        // slash or query after /metrics or /api.
        EXPECT_EQ(ClaimMonitoringRequest(c.bytes.data(), c.bytes.size()), c.expected);
    }
}

// The report text is matched against the given list, in lower case with spaces as underscores and
// anything from the parenthesis on dropped; "Incompleted" and "Unkonwn" are matched as they stand,
// and text not in that list, or empty, gives "unknown".
TEST(ControllerSnapshot, ReportStateTextsBecomeLowerCaseStateNames) {
    struct Case {
        const char* text;
        const std::vector<std::string>& states;
        const char* expected;
    };
    const Case cases[] = {
        {"Normal", VolumeStates(), "normal"},
        {"Rebuilding( 12.5%)", VolumeStates(), "rebuilding"},
        {"Need Init", VolumeStates(), "need_init"},
        {"Locked", VolumeStates(), "locked"},
        {"Incompleted", RaidSetStates(), "incomplete"},
        {"Unkonwn", RaidSetStates(), "unknown"},
        {"Degraded", RaidSetStates(), "degraded"},
        {"Locked", RaidSetStates(), "unknown"},  // not a RAID set state
        {"", VolumeStates(), "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StateName(c.text, c.states), c.expected);
    }
    // Each state list starts with "normal".
    for (const auto* states : {&RaidSetStates(), &VolumeStates(), &DriveStates()}) {
        EXPECT_EQ(states->front(), "normal");
    }
}

// Every stage before login, and a failure to reach the recipient stage, counts as connect_failed;
// later stages count as send_failed; an empty stage means the mail settings were missing.
TEST(ServiceCounters, MailFailuresAreNamedAfterTheStageTheSessionStoppedAt) {
    using metrics::MailResult;
    struct Case {
        const char* stage;
        MailResult expected;
        const char* name;
    };
    const Case cases[] = {
        {"resolve", MailResult::kConnectFailed, "connect_failed"},
        {"connect", MailResult::kConnectFailed, "connect_failed"},
        {"TLS handshake", MailResult::kConnectFailed, "connect_failed"},
        {"greeting", MailResult::kConnectFailed, "connect_failed"},
        {"STARTTLS", MailResult::kConnectFailed, "connect_failed"},
        {"recipient", MailResult::kSendFailed, "send_failed"},
        {"login", MailResult::kLoginFailed, "login_failed"},
        {"sender", MailResult::kSendFailed, "send_failed"},
        {"data", MailResult::kSendFailed, "send_failed"},
        {"", MailResult::kSettingsMissing, "settings_missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        EXPECT_EQ(metrics::MailFailureResult(c.stage), c.expected);
        // The name given to each result is checked as well as the result.
        EXPECT_STREQ(metrics::MailResultName(metrics::MailFailureResult(c.stage)), c.name);
    }
    EXPECT_STREQ(metrics::MailResultName(MailResult::kSent), "sent");
}

}  // namespace
