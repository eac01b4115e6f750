#include "terminal_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor {
namespace {

TEST(TerminalTable, PrintableTextAndWidth) {
    EXPECT_EQ(terminal::printable("P\x1b[2J\n1\x7f"), "P?[2J?1?");
    EXPECT_EQ(terminal::printable("Zoë"), "Zoë");
    struct Case {
        std::string text;
        std::size_t width;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"abc", 3},
        {"Zoë", 3},            // two bytes, one character
        {"\xe2\x82\xac", 1},   // three bytes
        {"\xf0\x9f\x98\x80", 1},
        {"a\x80", 2},          // a byte that continues nothing shows as one
        {"\xc3", 1},           // a character cut short
    };
    for (const auto& c : cases) EXPECT_EQ(terminal::displayWidth(c.text), c.width) << c.text;
}

TEST(TerminalTable, ColumnsUnderTheHeader) {
    const std::string text = terminal::tableText({{"id", "name", "n"}, {"7", "Zoë", "12"}, {"1234", "-", "3"}},
                                                 {true, false, true});
    EXPECT_EQ(text,
              "  id  name   n\n"
              "   7  Zoë   12\n"
              "1234  -      3\n");
    // A left-aligned last column leaves no blanks at the line's end.
    EXPECT_EQ(terminal::tableText({{"a", "long"}, {"b", "x"}}, {false, false}), "a  long\nb  x\n");
}

}  // namespace
}  // namespace velmor
