#include "measures/csv.h"

#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmor {
namespace {

TEST(Csv, QuotesOnlyCellsThatNeedIt) {
    struct Case {
        std::string text, written;
    };
    const Case cases[] = {
        {"", ""},
        {"name", "name"},
        {"NA", "NA"},
        {"=SUM(A1)", "=SUM(A1)"},
        {" spaced ", " spaced "},
        {",", "\",\""},
        {"\"", "\"\"\"\""},
        {"a\"b,c", "\"a\"\"b,c\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"naïve", "naïve"},
    };
    for (const auto& c : cases) EXPECT_EQ(csv::cell(c.text), c.written) << c.text;

    std::string out;
    csv::appendRow(out, {"a", ",", ""});
    csv::appendRow(out, {});
    EXPECT_EQ(out, "a,\",\",\n\n");
}

TEST(Csv, FixedRoundsAsPrintf) {
    const std::pair<double, std::string> cases[] = {
        {0.0, "0.0000"}, {1.0, "1.0000"}, {0.12345, "0.1235"}, {0.5, "0.5000"},
        {2.5, "2.5000"}, {0.00005, "0.0001"}, {1.0 / 3.0, "0.3333"}, {-0.25, "-0.2500"}, {1234567.0, "1234567.0000"},
    };
    for (const auto& [value, text] : cases) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.4f", value);
        EXPECT_EQ(csv::fixed(value, 4), expected) << value;
        EXPECT_EQ(csv::fixed(value, 4), text) << value;
    }
    EXPECT_EQ(csv::fixed(2.5, 0), "2");
    EXPECT_EQ(csv::fixed(3.5, 0), "4");
    EXPECT_EQ(csv::fixed(0.125, 2), "0.12");
}


}  // namespace
}  // namespace velmor
