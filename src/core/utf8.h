// UTF-8 text as code points and back. Positions in source lines count code points, so the
// token rules and the marking of the export work on lines decoded here.
#pragma once

#include <string>
#include <string_view>

namespace velmor::utf8 {

// A byte that is not part of well-formed UTF-8 decodes to this value plus the byte: above
// the Unicode range, so it equals no character, and encoding gives the byte back.
inline constexpr char32_t kRawByte = 0x110000;

// The code points of `text`; decoding and then encoding gives back the same bytes.
std::u32string decode(std::string_view text);

// `text` as UTF-8.
std::string encode(std::u32string_view text);

}  // namespace velmor::utf8
