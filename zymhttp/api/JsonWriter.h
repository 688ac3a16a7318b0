// A small writer of JSON text (RFC 8259). Strings are taken as bytes, made valid UTF-8
// and escaped, so whatever a controller sends, the output is valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace api {

// The bytes as one JSON string, quotes included: quote, backslash and every control
// character escaped (\n, \t and the like by their short forms, the rest as \u00XX).
std::string JsonString(std::string_view bytes);

// Builds one value. Calls must nest properly: Key only directly inside an object, one
// value after each Key. The writer adds the commas.
class CJsonWriter {
public:
    CJsonWriter& BeginObject();
    CJsonWriter& EndObject();
    CJsonWriter& BeginArray();
    CJsonWriter& EndArray();
    CJsonWriter& Key(std::string_view name);
    CJsonWriter& String(std::string_view bytes);
    // Finite numbers in their shortest exact form; NaN and infinities as null.
    CJsonWriter& Number(double value);
    CJsonWriter& Integer(int64_t value);
    CJsonWriter& Bool(bool value);
    CJsonWriter& Null();

    // Key then value, for the common case.
    CJsonWriter& Field(std::string_view name, std::string_view value) { return Key(name).String(value); }
    CJsonWriter& Field(std::string_view name, const char* value) { return Key(name).String(value); }
    CJsonWriter& Field(std::string_view name, int64_t value) { return Key(name).Integer(value); }
    CJsonWriter& Field(std::string_view name, int value) { return Key(name).Integer(value); }
    CJsonWriter& Field(std::string_view name, bool value) { return Key(name).Bool(value); }
    CJsonWriter& Field(std::string_view name, double value) { return Key(name).Number(value); }

    const std::string& Text() const { return m_text; }

private:
    void BeforeValue();

    std::string m_text;
    std::vector<bool> m_firstInScope{true};
    bool m_afterKey = false;
};

}  // namespace api
