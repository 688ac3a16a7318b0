/*
 * Writes JSON text into a single string. JsonString first makes the bytes valid UTF-8 through
 * metrics::ToValidUtf8 and then escapes them. CJsonWriter appends every piece to m_text and keeps
 * a stack, m_firstInScope, with one flag for each open object or array plus one for the top level,
 * so BeforeValue knows when a comma is due. m_afterKey marks that a key has just been written, so
 * the next value joins it with no comma.
 */
#include "JsonWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "Utf8Text.h"

namespace api {

std::string JsonString(std::string_view bytes) {
    std::string text = "\"";
    for (char c : metrics::ToValidUtf8(bytes)) {
        switch (c) {
            case '"':
                text.append("\\\"");
                break;
            case '\\':
                text.append("\\\\");
                break;
            case '\n':
                text.append("\\n");
                break;
            case '\r':
                text.append("\\r");
                break;
            case '\t':
                text.append("\\t");
                break;
            case '\b':
                text.append("\\b");
                break;
            case '\f':
                text.append("\\f");
                break;
            default:
                // The cast makes bytes of 0x80 and above, which are negative where char is signed,
                // count as text and not as control bytes; DEL is escaped too, though JSON does not
                // require it.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned char>(c));
                    text.append(escape);
                } else {
                    text.push_back(c);
                }
        }
    }
    text.push_back('"');
    return text;
}

// Example: for {"a":1,"b":2}, Key a is first in scope and gets no comma; the 1 follows a key and
// gets none; Key b gets a comma. Each value writer must call this before appending.
void CJsonWriter::BeforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_firstInScope.back()) {
        m_text.push_back(',');
    }
    m_firstInScope.back() = false;
}

CJsonWriter& CJsonWriter::BeginObject() {
    BeforeValue();
    m_text.push_back('{');
    m_firstInScope.push_back(true);
    return *this;
}

CJsonWriter& CJsonWriter::EndObject() {
    // Pops with no check that the scope is an object; proper nesting is the caller's rule.
    m_firstInScope.pop_back();
    m_text.push_back('}');
    return *this;
}

CJsonWriter& CJsonWriter::BeginArray() {
    BeforeValue();
    m_text.push_back('[');
    m_firstInScope.push_back(true);
    return *this;
}

CJsonWriter& CJsonWriter::EndArray() {
    m_firstInScope.pop_back();
    m_text.push_back(']');
    return *this;
}

CJsonWriter& CJsonWriter::Key(std::string_view name) {
    BeforeValue();
    m_text.append(JsonString(name)).push_back(':');
    m_afterKey = true;
    return *this;
}

CJsonWriter& CJsonWriter::String(std::string_view bytes) {
    BeforeValue();
    m_text.append(JsonString(bytes));
    return *this;
}

// std::to_chars with no format gives the shortest text that reads back to the same double, such as
// 0.1 for 0.1, and 32 bytes holds any such form.
CJsonWriter& CJsonWriter::Number(double value) {
    if (!std::isfinite(value)) {
        return Null();
    }
    BeforeValue();
    std::array<char, 32> text{};
    auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    m_text.append(text.data(), result.ptr);
    return *this;
}

CJsonWriter& CJsonWriter::Integer(int64_t value) {
    BeforeValue();
    m_text.append(std::to_string(value));
    return *this;
}

CJsonWriter& CJsonWriter::Bool(bool value) {
    BeforeValue();
    m_text.append(value ? "true" : "false");
    return *this;
}

CJsonWriter& CJsonWriter::Null() {
    BeforeValue();
    m_text.append("null");
    return *this;
}

}  // namespace api
