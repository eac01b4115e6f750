// The rules for the maximum gap of a fixation run, as the command line and the window read it.
#include "fixation/fixation_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace velmor;

namespace {

// One text and what reading it must give: the gap, or the exact message that refuses it. The
// problem decides which, so the {} in a refused row is a filler, not an expected absence of a cut.
struct GapCase {
    std::string text;
    std::optional<std::int64_t> max_gap;  // absent: no cut
    std::string problem;                  // empty: the text is read
};

// Takes the reader as a function pointer so that the option and the field share one loop. The name
// goes to the reader and comes back at the start of its messages, so it must match the one in the
// cases.
void expectReadings(const std::vector<GapCase>& cases, MaxGapReading (*read)(std::string_view, const std::string&),
                    const std::string& name) {
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const MaxGapReading r = read(c.text, name);
        EXPECT_EQ(r.problem, c.problem);
        if (c.problem.empty()) {
            EXPECT_EQ(r.max_gap, c.max_gap);
        }
    }
}

// The option is read strictly: blanks around the number, a decimal point and the empty text are
// refused, while a plus sign and leading zeros pass. "-5" counts as a whole number and is refused
// for its size.
TEST(MaxGapOption, IsNoneOrAWholeNumberOfAtLeastOne) {
    expectReadings({{"75", 75, ""},
                    {"1", 1, ""},
                    {"+200", 200, ""},
                    {"0075", 75, ""},
                    {"none", std::nullopt, ""},
                    {"None", std::nullopt, ""},
                    {"9223372036854775807", 9223372036854775807, ""},
                    {"0", {}, "--max-gap must be at least 1"},
                    {"-5", {}, "--max-gap must be at least 1"},
                    {"1.5", {}, "--max-gap expects a whole number of milliseconds or none, not \"1.5\""},
                    {"", {}, "--max-gap expects a whole number of milliseconds or none, not \"\""},
                    {" 75", {}, "--max-gap expects a whole number of milliseconds or none, not \" 75\""},
                    {"0x10", {}, "--max-gap expects a whole number of milliseconds or none, not \"0x10\""},
                    {"75ms", {}, "--max-gap expects a whole number of milliseconds or none, not \"75ms\""},
                    {"nothing", {}, "--max-gap expects a whole number of milliseconds or none, not \"nothing\""},
                    {"99999999999999999999", {}, "--max-gap: the number 99999999999999999999 is too large"}},
                   readMaxGapOption, "--max-gap");
}

// The fraction is dropped before the lower bound applies: "75.9" gives 75, while "0.9" becomes 0
// and is refused as below 1. The word none has no meaning here; a blank field takes its place.
TEST(MaxGapField, IsReadLikeTheOtherFieldsAndBlankMeansNoCut) {
    const std::string name = "Maximum gap (milliseconds)";
    expectReadings({{"75", 75, ""},
                    {"  120 ", 120, ""},
                    {"+75", 75, ""},
                    {"75.9", 75, ""},
                    {"1.0", 1, ""},
                    {"5.", 5, ""},
                    {"", std::nullopt, ""},
                    {"   ", std::nullopt, ""},
                    {"\t", std::nullopt, ""},
                    {"0", {}, name + " must be at least 1"},
                    {"0.9", {}, name + " must be at least 1"},
                    {".5", {}, name + " must be at least 1"},
                    {"-1", {}, name + " must be at least 1"},
                    {"-0.5", {}, name + " must be at least 1"},
                    {"abc", {}, name + " holds \"abc\", which is not a number"},
                    {"7 5", {}, name + " holds \"7 5\", which is not a number"},
                    {".", {}, name + " holds \".\", which is not a number"},
                    {"1e3", {}, name + " holds \"1e3\", which is not a number"},
                    {"none", {}, name + " holds \"none\", which is not a number"},
                    {" 99999999999999999999 ", {}, name + " holds 99999999999999999999, which is too large"}},
                   readMaxGapField, name);
}

// Truncation goes towards zero, so " -7.8 " gives -7 rather than -8. A blank is an error here,
// unlike in the maximum gap field. INT64_MIN still fits, while one past the largest value does
// not.
TEST(FieldInteger, KeepsTheIntegerPartOfADecimalNumber) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> value;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"42", 42, ""},
        {" -7.8 ", -7, ""},
        {"-.5", 0, ""},
        {"-9223372036854775808", INT64_MIN, ""},
        {"9223372036854775808", std::nullopt, "holds 9223372036854775808, which is too large"},
        {"", std::nullopt, "is empty"},
        {"  ", std::nullopt, "is empty"},
        {"4,5", std::nullopt, "holds \"4,5\", which is not a number"},
        {"+-1", std::nullopt, "holds \"+-1\", which is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // Declared inside the loop so that no message survives from the text before. The call has
        // to come first, as it fills the string that is compared next.
        std::string problem;
        EXPECT_EQ(readFieldInteger(c.text, problem), c.value);
        EXPECT_EQ(problem, c.problem);
    }
}

}  // namespace
