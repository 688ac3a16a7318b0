/*
 * Builds the Prometheus text format. Declare records a family's type and help text and remembers
 * the order of declaration. Add and AddHistogram check names and labels, then render their sample
 * lines right away into the family's sample text. Text joins the families in declaration order,
 * each behind its HELP and TYPE lines. The free helpers check names and escape text.
 */
#include "Exposition.h"

#include <array>
#include <charconv>
#include <cmath>

#include "Utf8Text.h"

namespace metrics {

namespace {

// Letters and underscore are allowed anywhere, the colon only where the caller allows it, and
// digits everywhere but first.
bool NameCharacter(char c, bool first, bool colonAllowed) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    return letter || (colonAllowed && c == ':') || (!first && digit);
}

bool ValidName(std::string_view name, bool colonAllowed) {
    if (name.empty()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (!NameCharacter(name[i], i == 0, colonAllowed)) {
            return false;
        }
    }
    return true;
}

// "le" comes after the caller's labels; with no labels and no le, no braces are written. Example:
// code=200 and le "0.5" give {code="200",le="0.5"}.
void AppendLabels(std::string& line, const Labels& labels, const std::string* le = nullptr) {
    if (labels.empty() && le == nullptr) {
        return;
    }
    line.push_back('{');
    bool first = true;
    auto append = [&](const std::string& name, const std::string& value) {
        if (!first) {
            line.push_back(',');
        }
        first = false;
        line.append(name).append("=\"").append(EscapeLabelValue(value)).push_back('"');
    };
    for (const auto& [name, value] : labels) {
        append(name, value);
    }
    if (le != nullptr) {
        append("le", *le);
    }
    line.push_back('}');
}

// One line: name, labels, blank, value, line feed, e.g. requests_total{code="200"} 3.
void AppendSample(std::string& out, const std::string& name, const Labels& labels, double value,
                  const std::string* le = nullptr) {
    out.append(name);
    AppendLabels(out, labels, le);
    out.push_back(' ');
    out.append(FormatSampleValue(value));
    out.push_back('\n');
}

bool LabelsValid(const Labels& labels) {
    for (const auto& label : labels) {
        // "le" is refused because AddHistogram adds its own "le" label to every bucket; the same
        // check holds for counters and gauges.
        if (!IsValidLabelName(label.first) || label.first == "le") {
            return false;
        }
    }
    return true;
}

const char* TypeName(MetricType type) {
    switch (type) {
        case MetricType::kCounter:
            return "counter";
        case MetricType::kGauge:
            return "gauge";
        case MetricType::kHistogram:
            return "histogram";
    }
    // Reached only for a value outside the enumerators.
    return "untyped";
}

}  // namespace

bool IsValidMetricName(std::string_view name) {
    return ValidName(name, true);
}

bool IsValidLabelName(std::string_view name) {
    return ValidName(name, false) && name.substr(0, 2) != "__";
}

std::string EscapeLabelValue(std::string_view value) {
    std::string text;
    // The text is first made valid UTF-8, then escaped. The double quote is escaped because the
    // value sits inside quotes; EscapeHelp leaves quotes alone.
    for (char c : ToValidUtf8(value)) {
        switch (c) {
            case '\\':
                text.append("\\\\");
                break;
            case '"':
                text.append("\\\"");
                break;
            case '\n':
                text.append("\\n");
                break;
            default:
                text.push_back(c);
        }
    }
    return text;
}

std::string EscapeHelp(std::string_view help) {
    std::string text;
    for (char c : ToValidUtf8(help)) {
        if (c == '\\') {
            text.append("\\\\");
        } else if (c == '\n') {
            text.append("\\n");
        } else {
            text.push_back(c);
        }
    }
    return text;
}

std::string FormatSampleValue(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    std::array<char, 32> text{};
    // to_chars without a precision gives the shortest text that reads back as the same double,
    // e.g. 0.1 gives "0.1" and 1 gives "1"; 32 characters hold any such text.
    auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

bool CExposition::Declare(const std::string& name, MetricType type, const std::string& help) {
    if (!IsValidMetricName(name)) {
        return false;
    }
    auto found = m_families.find(name);
    // A repeated name adds nothing to m_order, so Text writes each family once.
    if (found != m_families.end()) {
        return found->second.type == type && found->second.help == help;
    }
    m_families.emplace(name, Family{type, help, {}});
    m_order.push_back(name);
    return true;
}

CExposition::Family* CExposition::Find(const std::string& name, bool histogram) {
    auto found = m_families.find(name);
    // A family is returned only when its histogram kind matches the caller's, so Add cannot write
    // into a histogram and AddHistogram cannot write into a counter or gauge.
    if (found == m_families.end() || (found->second.type == MetricType::kHistogram) != histogram) {
        return nullptr;
    }
    return &found->second;
}

bool CExposition::Add(const std::string& name, const Labels& labels, double value) {
    Family* family = Find(name, false);
    if (family == nullptr || !LabelsValid(labels)) {
        return false;
    }
    AppendSample(family->samples, name, labels, value);
    return true;
}

bool CExposition::AddHistogram(const std::string& name, const Labels& labels, const HistogramValues& values) {
    Family* family = Find(name, true);
    if (family == nullptr || !LabelsValid(labels) ||
        values.bucketCounts.size() != values.upperBounds.size() + 1) {
        return false;
    }
    uint64_t cumulative = 0;
    const std::string bucket = name + "_bucket";
    // Buckets are written cumulative: bounds {0.1, 0.5} with counts {2, 3, 1} give le="0.1" 2 and
    // le="0.5" 5.
    for (size_t i = 0; i < values.upperBounds.size(); ++i) {
        cumulative += values.bucketCounts[i];
        std::string le = FormatSampleValue(values.upperBounds[i]);
        AppendSample(family->samples, bucket, labels, static_cast<double>(cumulative), &le);
    }
    const std::string infinity = "+Inf";
    // The +Inf bucket takes values.count, so it matches the _count line even if the per-bucket
    // counts add up differently.
    AppendSample(family->samples, bucket, labels, static_cast<double>(values.count), &infinity);
    AppendSample(family->samples, name + "_sum", labels, values.sum);
    AppendSample(family->samples, name + "_count", labels, static_cast<double>(values.count));
    return true;
}

std::string CExposition::Text() const {
    std::string text;
    for (const std::string& name : m_order) {
        // The lookup always succeeds, because every name in m_order was added by Declare.
        const Family& family = m_families.find(name)->second;
        // Families without samples are left out, HELP and TYPE lines included.
        if (family.samples.empty()) {
            continue;
        }
        text.append("# HELP ").append(name).append(" ").append(EscapeHelp(family.help)).append("\n");
        text.append("# TYPE ").append(name).append(" ").append(TypeName(family.type)).append("\n");
        text.append(family.samples);
    }
    return text;
}

}  // namespace metrics
