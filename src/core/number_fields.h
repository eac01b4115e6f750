// The one rule by which both front ends read a whole number the user typed: a field of the
// window or an option of the command line. It is the rule the Fixation tab has always read its
// fields by: blanks around the number, an optional sign, decimal digits and an optional fractional part, which
// is cut off toward zero ("4.9" reads as 4, "-0.5" as 0). A field may also take words (auto,
// none), in any case, and each field has a range, which its help text states.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// What a whole-number field or option takes.
struct NumberField {
    std::int64_t least = std::numeric_limits<std::int64_t>::min();
    std::int64_t greatest = std::numeric_limits<std::int64_t>::max();
    // Words taken besides numbers, in lower case, read in any case ("auto", "none").
    std::vector<std::string> words;
    // The word an empty (or blank) text stands for, or "" when an empty text is refused.
    std::string blank;
};

// What a text reads as: a number within the field's range, or one of its words (in lower
// case), or neither, with the reason.
struct NumberReading {
    enum class Problem { None, Empty, NotANumber, OutOfRange };
    Problem kind = Problem::None;
    std::optional<std::int64_t> number;
    std::string word;
    // Why the text is refused: "no number is given", "\"abc\" is not a number" (", auto or
    // none" added for a field with words), "2000 is out of range (0 to 1000)". Empty when read.
    std::string problem;

    bool read() const { return problem.empty(); }
    // The value as the command line hands it on: the number in plain decimal, or the word.
    std::string canonical() const;
};

NumberReading readNumberField(std::string_view text, const NumberField& field);

// The field's range as help texts give it: "0 to 1000".
std::string rangeText(const NumberField& field);

// True when `text`, blanks around it left out, is `word` in any case.
bool isWordInAnyCase(std::string_view text, std::string_view word);

// The largest value a fixation filter parameter or the maximum gap takes: far beyond any
// meaningful sample count, pixel distance or millisecond count, and far from where a filter's
// sums of indices could overflow.
inline constexpr std::int64_t kLargestParameter = 1'000'000'000;

}  // namespace velmor
