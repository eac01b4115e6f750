// The rules of a correction: the band rule, the near-miss rules, the band of a recorded line
// from its samples, and the settings texts.
#include "fixation/drift_correction.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace velmor::correction {
namespace {

// Lines 1..7; tabs at a stop of 4.
const std::vector<std::string> kLines = {
    "int a = b;\n",      // 1
    "\n",                // 2 blank
    "    return x;\n",   // 3
    "  \t \n",           // 4 blank (blanks and a tab)
    "\tfoo(bar);\n",     // 5 a tab, then text from screen column 5
    "x   y\n",           // 6
    "/*   */\n",         // 7
};

struct BandCase {
    const char* what;
    std::int64_t line;
    double y;
    double top;  // of the recorded line's band
    double offset;
    std::int64_t expected_line;
};

TEST(CorrectionBandRule, MovesByTheBandsBetweenYAndYMinusOffset) {
    const UnitText text(kLines, 4);
    const BandCase cases[] = {
        {"no offset keeps the recorded line", 3, 110, 100, 0, 3},
        {"down to the top edge of the band stays", 3, 110, 100, 10, 3},
        {"one pixel above the band is the line above", 3, 110, 100, 11, 2},
        {"up to just below the bottom edge stays", 3, 110, 100, -9.5, 3},
        {"the bottom edge belongs to the next band", 3, 110, 100, -10, 4},
        {"two lines up", 3, 110, 100, 40, 1},
        {"above the first line stays", 1, 110, 100, 25, 1},
        {"past the last line stays", 7, 110, 100, -30, 7},
        {"recorded past the last line, back onto it", 9, 110, 100, 40, 7},
        {"recorded past the last line, still past it, stays", 9, 110, 100, 10, 9},
        {"recorded on no line (0) stays", 0, 110, 100, 40, 0},
        {"a scrolled view: the grid of the recorded line, not of line 1", 6, 418, 400, 40, 4},
        {"y outside its own band moves by the difference", 3, 125, 100, 20, 2},
    };
    for (const BandCase& c : cases) {
        const Placement p = placeFixation(text, {c.line, 1, c.y, {c.top, 20.0}}, c.offset, 0);
        EXPECT_EQ(p.line, c.expected_line) << c.what;
    }
}

// A run of fixations read line by line through a file of text lines (every fourth blank), measured with a drift that
// grows along the run (from `start` to `start + growth` pixels) and a small error per fixation.
std::vector<FixationPlace> driftedReading(double start, double growth, std::vector<double>& truth) {
    std::vector<FixationPlace> places;
    truth.clear();
    const double h = 18.0;
    for (int i = 0; i < 600; ++i) {
        std::int64_t line = 1 + (i / 3) % 40;
        if (line % 4 == 0) ++line;  // blank lines are not read
        const double drift = start + growth * i / 599.0;
        const double y_true = 100.0 + static_cast<double>(line - 1) * h + h / 2.0 + ((i * 7) % 9 - 4);  // within the band
        const double y = y_true + drift + ((i * 13) % 7 - 3);
        const std::int64_t recorded = 1 + static_cast<std::int64_t>(std::floor((y - 100.0) / h));
        places.push_back({recorded, 3 + (i % 5), y, {100.0 + static_cast<double>(recorded - 1) * h, h}, 1000.0 * i});
        truth.push_back(drift);
    }
    return places;
}

TEST(CorrectionOffsets, TheDriftLineFollowsADriftGrowingAlongTheRunAndKeepsZeroWithout) {
    std::vector<std::string> lines;
    for (int l = 1; l <= 40; ++l) lines.push_back(l % 4 == 0 ? "\n" : "    value = total + " + std::to_string(l) + ";\n");
    const UnitText text(lines, 8);
    std::vector<double> truth;
    struct Case {
        const char* what;
        double start, growth;
        double tolerance;  // pixels
    };
    const Case cases[] = {
        {"no drift", 0, 0, 0},
        {"a constant half line", 9, 0, 3},
        {"half a line growing by a line", 9, 18, 3},
        {"upward and shrinking", -20, 12, 3},
    };
    for (const Case& c : cases) {
        const auto places = driftedReading(c.start, c.growth, truth);
        const std::vector<const UnitText*> texts(places.size(), &text);
        const auto offsets = estimateOffsets(places, texts, 2, OffsetMethod::DriftLine);
        ASSERT_EQ(offsets.size(), places.size());
        for (std::size_t i = 0; i < places.size(); i += 50) EXPECT_NEAR(offsets[i], truth[i], c.tolerance) << c.what << " at " << i;
    }
}

struct SnapCase {
    const char* what;
    std::int64_t line, column;
    double y;  // the band of line `line` is [100, 120)
    std::int64_t snap;
    std::int64_t expected_line, expected_column;
};

TEST(CorrectionNearMissRule, BlankLinesAndColumnsTakeTheNearestText) {
    const UnitText text(kLines, 4);
    const SnapCase cases[] = {
        {"on a token stays", 1, 5, 110, 2, 1, 5},
        {"blank line between two text lines: the nearer one below", 2, 3, 115, 2, 3, 5},
        {"blank line: the nearer one above", 2, 1, 104, 2, 1, 1},
        {"blank line exactly between: the upper", 2, 1, 110, 2, 1, 1},
        {"whitespace: ties go right", 6, 3, 110, 2, 6, 5},
        {"whitespace between: the left one is nearer", 6, 2, 110, 1, 6, 1},
        {"past the line end within N", 1, 12, 110, 2, 1, 10},
        {"the line end is no character to snap to", 1, 11, 110, 1, 1, 10},
        {"nothing within N stays", 3, 1, 110, 2, 3, 1},
        {"inside a comment of blanks", 7, 4, 110, 1, 7, 4},
        {"snap 0 turns both rules off", 2, 1, 104, 0, 2, 1},
        {"a blank line with a tab: to line 5, carried by screen column", 4, 5, 114, 2, 5, 3},
    };
    for (const SnapCase& c : cases) {
        const Placement p = placeFixation(text, {c.line, c.column, c.y, {100.0, 20.0}}, 0.0, c.snap);
        EXPECT_EQ(p.line, c.expected_line) << c.what;
        EXPECT_EQ(p.column, c.expected_column) << c.what;
    }
}

TEST(CorrectionNearMissRule, ABlankLineFarFromTextStays) {
    // Lines 2 to 4 blank: from the middle one, both neighbours' centres are two lines away.
    const UnitText text({"a\n", "\n", "\n", "\n", "b\n"}, 8);
    const Placement p = placeFixation(text, {3, 1, 110, {100.0, 20.0}}, 0.0, 2);
    EXPECT_EQ(p.line, 3);
}

TEST(CorrectionColumns, ATabStandsForTheScreenColumnsToItsStop) {
    const UnitText text(kLines, 4);
    EXPECT_EQ(text.screenColumn(5, 1), 1);  // the tab
    EXPECT_EQ(text.screenColumn(5, 2), 5);  // f
    EXPECT_EQ(text.columnAtScreen(5, 3), 1);
    EXPECT_EQ(text.columnAtScreen(5, 6), 3);
    EXPECT_EQ(text.columnAtScreen(5, 40), 37);  // past the end (10 characters, 13 screen columns)
    // Column 7 of line 3 ("    return x;": r at 5) moved to line 5 lands on the second "o" of foo.
    EXPECT_EQ(text.carryColumn(3, 7, 5), 4);
    const Placement p = placeFixation(text, {3, 7, 110, {100.0, 20.0}}, -40, 0);
    EXPECT_EQ(p.line, 5);
    EXPECT_EQ(p.column, 4);
}

TEST(CorrectionBand, TheBaseIsTakenWhereItFitsTheSamples) {
    const std::vector<BandSample> samples = {{205, 10, 18}, {214, 10, 18}, {221, 11, 18}};
    // The samples put the top of line 10 in [196, 203].
    EXPECT_DOUBLE_EQ(lineBand(10, 18, 200.0, samples)->top, 200.0);  // the top of the band
    EXPECT_DOUBLE_EQ(lineBand(10, 18, 218.0, samples)->top, 200.0);  // its bottom
    EXPECT_DOUBLE_EQ(lineBand(10, 18, 90.0, samples)->top, 199.5);   // a fixed value: the middle
    EXPECT_DOUBLE_EQ(lineBand(10, 18, std::nullopt, samples)->top, 199.5);
    // Samples that disagree (the view scrolled): those of the line alone.
    const std::vector<BandSample> scrolled = {{205, 10, 18}, {207, 10, 18}, {206, 14, 18}};
    EXPECT_DOUBLE_EQ(lineBand(10, 18, std::nullopt, scrolled)->top, (207.0 - 18.0 + 205.0) / 2.0);
    EXPECT_FALSE(lineBand(10, 18, std::nullopt, {}).has_value());
    // A grid that most fixations admit places the band where the base does not.
    EXPECT_DOUBLE_EQ(lineBand(10, 18, 90.0, samples, 2.0)->top, 200.0);     // 200 = 2 + 11 * 18
    EXPECT_DOUBLE_EQ(lineBand(10, 18, 90.0, samples, 10.0)->top, 199.5);    // 208 lies outside [196, 203]
    EXPECT_EQ(gridPhase({{196, 203}, {37, 39}, {1, 3}}, 18), 2.0);  // all three admit 0.5 to 3.5
    EXPECT_FALSE(gridPhase({{196, 197}, {40, 41}, {10, 11}}, 18).has_value());  // no place three in five admit
}

TEST(CorrectionSettingsText, OffsetAndSnapAreReadAndNamed) {
    CorrectionSettings s;
    parseOffset("auto", s);
    EXPECT_FALSE(s.offset);
    parseOffset("-12", s);
    EXPECT_EQ(s.offset, -12);
    parseOffset("+7", s);
    EXPECT_EQ(s.offset, 7);
    parseOffset("none", s);
    EXPECT_EQ(s.offset, 0);
    parseOffset(" -1.9 ", s);  // the front ends' one rule: blanks, a sign, a fraction cut toward zero
    EXPECT_EQ(s.offset, -1);
    parseOffset("AUTO", s);
    EXPECT_FALSE(s.offset);
    for (const char* bad : {"", "12px", "0x10", "-", "99999999999999999999", "100001"})
        EXPECT_THROW(parseOffset(bad, s), VelmorError) << bad;
    EXPECT_THROW(checkSnap(-1), VelmorError);
    EXPECT_NO_THROW(checkSnap(0));

    s.offset.reset();
    s.snap = 2;
    EXPECT_EQ(correctionSettingsSuffix(s, 17), ",drift=auto,snap=2,source=17");
    s.offset = 0;
    s.snap = 0;
    EXPECT_EQ(correctionSettingsSuffix(s, 17), ",drift=none,snap=0,source=17");
    s.offset = -9;
    EXPECT_EQ(correctionKey(s), "drift=-9,snap=0");
    EXPECT_TRUE(isCorrection("IDT,125,10,drift=-9,snap=0,source=17"));
    EXPECT_FALSE(isCorrection("IDT,125,10"));
    EXPECT_EQ(correctionKey(std::string_view("IDT,125,10,drift=-9,snap=0,source=17")), "drift=-9,snap=0");
}

}  // namespace
}  // namespace velmor::correction
