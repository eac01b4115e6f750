/*
 * Checks the CSV writer and reader against literal text: which cells get quotes, how numbers round
 * to fixed decimals and how text splits into rows. The read test builds its first input with
 * appendRow, so both sides must agree on quoting.
 */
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
    // Only a comma, a double quote, LF or CR brings quotes; outer spaces and a leading equals sign
    // do not.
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
    // A row without cells still writes its line break, the second of the two that end the expected
    // text.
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
    // These ties are exact in binary and go to the even digit: 2.5 gives 2, 3.5 gives 4.
    EXPECT_EQ(csv::fixed(2.5, 0), "2");
    EXPECT_EQ(csv::fixed(3.5, 0), "4");
    EXPECT_EQ(csv::fixed(0.125, 2), "0.12");
}

// What is written reads back; a spreadsheet's byte-order mark and CR LF are taken in stride, and
// each row knows the line it begins on.
TEST(Csv, ReadRowsAsWritten) {
    std::string text;
    csv::appendRow(text, {"a", "b,c", "say \"hi\""});
    csv::appendRow(text, {"two\nlines", ""});
    csv::appendRow(text, {"last"});
    const auto rows = csv::readRows("\xEF\xBB\xBF" + text);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"a", "b,c", "say \"hi\""}));
    EXPECT_EQ(rows[1].cells, (std::vector<std::string>{"two\nlines", ""}));
    EXPECT_EQ(rows[2].line, 4u);

    const auto crlf = csv::readRows("x,y\r\n\r\n1,2\r\n3,\"4\"");
    ASSERT_EQ(crlf.size(), 3u);
    EXPECT_EQ(crlf[0].cells, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(crlf[1].line, 3u);
    EXPECT_EQ(crlf[1].cells, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(crlf[2].cells, (std::vector<std::string>{"3", "4"}));
    EXPECT_TRUE(csv::readRows("").empty());
    // A quote still open at the end of the text is an error, not a last cell.
    EXPECT_THROW(csv::readRows("a\n\"b\nc"), VelmorError);
}

}  // namespace
}  // namespace velmor
