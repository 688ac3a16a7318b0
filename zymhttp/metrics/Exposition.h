// The Prometheus text format, version 0.0.4: families of samples written with their HELP
// and TYPE lines, label values escaped, every family under one name once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace metrics {

// Content-Type of a scrape answer.
inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::vector<std::pair<std::string, std::string>>;

enum class MetricType { kCounter, kGauge, kHistogram };

// A histogram as it is written: counts per bucket (not cumulative), the last one for
// observations above every bound.
struct HistogramValues {
    std::vector<double> upperBounds;     // ascending, +Inf not included
    std::vector<uint64_t> bucketCounts;  // upperBounds.size() + 1 entries
    double sum = 0;
    uint64_t count = 0;
};

// [a-zA-Z_:][a-zA-Z0-9_:]*
bool IsValidMetricName(std::string_view name);
// [a-zA-Z_][a-zA-Z0-9_]*, and not starting with the reserved "__".
bool IsValidLabelName(std::string_view name);
// A label value inside its quotes: backslash, double quote and line feed escaped, the
// rest made valid UTF-8.
std::string EscapeLabelValue(std::string_view value);
// A HELP text: backslash and line feed escaped.
std::string EscapeHelp(std::string_view help);
// The shortest text that reads back as the same double; "+Inf", "-Inf", "NaN".
std::string FormatSampleValue(double value);

class CExposition {
public:
    // Opens the family; declaring a name again keeps the first declaration and returns
    // whether it agrees. False as well for a name that is not valid.
    bool Declare(const std::string& name, MetricType type, const std::string& help);
    // A sample of a declared counter or gauge family. False (nothing added) for an
    // undeclared or histogram family, or a label name that is not valid.
    bool Add(const std::string& name, const Labels& labels, double value);
    // The series of a declared histogram family: its buckets with "le", sum and count.
    bool AddHistogram(const std::string& name, const Labels& labels, const HistogramValues& values);

    // Every family with samples, in the order declared.
    std::string Text() const;

private:
    struct Family {
        MetricType type;
        std::string help;
        std::string samples;  // sample lines, each ending in a line feed
    };
    Family* Find(const std::string& name, bool histogram);

    std::vector<std::string> m_order;
    std::map<std::string, Family, std::less<>> m_families;
};

}  // namespace metrics
