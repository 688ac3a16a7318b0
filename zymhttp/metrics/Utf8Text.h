// Controller texts are bytes: mostly ASCII, sometimes Latin-1, never promised to be UTF-8.
// Everything this service writes as UTF-8 (metrics, JSON) passes through here first.
#pragma once

#include <string>
#include <string_view>

namespace metrics {

// The bytes as valid UTF-8: well-formed UTF-8 sequences are kept, every other byte is read
// as a Latin-1 character and encoded (0xE9 becomes U+00E9). Overlong forms, surrogates and
// code points above U+10FFFF count as ill-formed. Never fails; ASCII comes out unchanged.
std::string ToValidUtf8(std::string_view bytes);

}  // namespace metrics
