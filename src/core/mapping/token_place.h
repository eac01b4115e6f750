// Where a token stands in the source: the unit step at the front of a token XPath, which
// names the file's unit, and the occurrence of a token on its line that covers a column. The
// mapping writes the XPaths and the tokens; the export, the reading measures and the heat
// pages find them again through these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

// The unit step of a token XPath: up to and including the first "]" outside a string
// literal. The whole text when there is none.
std::string unitStep(std::string_view xpath);
// The values of the string literals of that step, in order and joined: the file path of
// //src:unit[@filename='a/B.java'], or of a concat() of literals as xpathLiteral writes them.
// A literal never closed runs to the end of the text.
std::string unitStepLiterals(std::string_view xpath);

// Whether a stored token is a token of the code: present, not empty and not "WHITESPACE"
// (the token of a blank or of a place outside the unit text).
bool isToken(const std::optional<std::string>& token);

// The leftmost occurrence of `token` in `text` whose span holds `column` (0-based, in code
// points), or nothing.
std::optional<std::size_t> occurrenceAt(std::u32string_view text, std::u32string_view token, std::size_t column);

// Where the export marks `token` for a fixation at column index `column` (0-based, in code
// points) of `line`, a unit text line without marks: the 0-based position of the leftmost
// occurrence whose span holds the column. Nothing when none does.
std::optional<std::size_t> findMarkRun(std::string_view line, std::string_view token, std::size_t column);

// The byte offset in `line` of the position `code_points` characters in, counting code points
// as the marking does (a byte that is not part of well-formed UTF-8 counts as one); the
// line's length when it has fewer.
std::size_t codePointOffset(std::string_view line, std::size_t code_points);

}  // namespace velmor
