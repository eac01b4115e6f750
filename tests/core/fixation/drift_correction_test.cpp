// The rules of a correction: the band rule, the near-miss rules, the band of a recorded line
// from its samples, and the settings texts.
#include "fixation/drift_correction.h"
#include "mapping/srcml_handler.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

FixationPlace fp(std::int64_t line, std::int64_t column, double y, Band band, std::optional<double> time = std::nullopt) {
    FixationPlace p;
    p.line = line;
    p.column = column;
    p.y = y;
    p.band = band;
    p.time = time;
    return p;
}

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
        const Placement p = placeFixation(text, fp(c.line, 1, c.y, {c.top, 20.0}), c.offset, 0);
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
        places.push_back(fp(recorded, 3 + (i % 5), y, {100.0 + static_cast<double>(recorded - 1) * h, h}, 1000.0 * i));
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
        const auto offsets = estimateOffsets(places, texts).offsets;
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
        const Placement p = placeFixation(text, fp(c.line, c.column, c.y, {100.0, 20.0}), 0.0, c.snap);
        EXPECT_EQ(p.line, c.expected_line) << c.what;
        EXPECT_EQ(p.column, c.expected_column) << c.what;
    }
}

TEST(CorrectionNearMissRule, ABlankLineFarFromTextStays) {
    // Lines 2 to 4 blank: from the middle one, both neighbours' centres are two lines away.
    const UnitText text({"a\n", "\n", "\n", "\n", "b\n"}, 8);
    const Placement p = placeFixation(text, fp(3, 1, 110, {100.0, 20.0}), 0.0, 2);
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
    EXPECT_EQ(text.columnAtScreen(5, text.screenColumn(3, 7)), 4);
    const Placement p = placeFixation(text, fp(3, 7, 110, {100.0, 20.0}), -40, 0);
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
    parseOffset("-10000", s);
    EXPECT_EQ(s.offset, -10000);
    parseOffset(" -1.9 ", s);  // the front ends' one rule: blanks, a sign, a fraction cut toward zero
    EXPECT_EQ(s.offset, -1);
    parseOffset("AUTO", s);
    EXPECT_FALSE(s.offset);
    for (const char* bad : {"", "12px", "0x10", "-", "10001", "99999999999999999999", "-9223372036854775808"})
        EXPECT_THROW(parseOffset(bad, s), VelmorError) << bad;
    try {
        parseOffset("99999999999999999999", s);
    } catch (const VelmorError& e) {
        EXPECT_NE(std::string(e.what()).find("out of range (-10000 to 10000)"), std::string::npos) << e.what();
    }
    EXPECT_THROW(checkSnap(-1), VelmorError);
    EXPECT_THROW(checkSnap(1001), VelmorError);
    EXPECT_NO_THROW(checkSnap(0));
    EXPECT_THROW(checkTabWidth(0), VelmorError);
    EXPECT_THROW(checkTabWidth(33), VelmorError);
    EXPECT_NO_THROW(checkTabWidth(6));

    s.offset.reset();
    s.snap = 2;
    EXPECT_EQ(correctionSettingsText("IDT,125,10", s, 17, "0123abcd", 4), "IDT,125,10,drift=auto,snap=2,source=17,archive=0123abcd,tabs=4");
    s.offset = 0;
    s.snap = 0;
    EXPECT_EQ(correctionSettingsText("B", s, 3, "ffffffff", 6), "B,drift=none,snap=0,source=3,archive=ffffffff,tabs=6");
}

// The one reading of a correction's settings text, for what stored runs hold.
TEST(CorrectionSettingsText, ACorrectionIsReadOneWay) {
    struct Case {
        const char* text;
        bool correction;
        std::int64_t source;
        const char* source_settings;
        const char* archive;  // nullptr: none named
        std::int64_t tabs;
    };
    const Case cases[] = {
        {"IDT,125,10,drift=-9,snap=0,source=17", true, 17, "IDT,125,10", nullptr, 0},
        {"IDT,125,10,gap=75,drift=auto,snap=2,source=5001,archive=0a1b2c3d,tabs=6", true, 5001, "IDT,125,10,gap=75",
         "0a1b2c3d", 6},
        {"IDT,125,10", false, 0, "", nullptr, 0},
        {"IDT,125,10,source=17", false, 0, "", nullptr, 0},                                  // no drift or snap
        {"IDT,125,10,drift=up,snap=2,source=17", false, 0, "", nullptr, 0},                  // no offset
        {"IDT,125,10,drift=auto,snap=2,source=17x", false, 0, "", nullptr, 0},               // not a run id
        {"IDT,125,10,drift=auto,snap=2,source=17,archive=0A1B2C3D,tabs=4", false, 0, "", nullptr, 0},  // upper case
        {"IDT,125,10,drift=auto,snap=2,source=17,archive=0a1b,tabs=4", false, 0, "", nullptr, 0},      // short
        {"IDT,125,10,drift=auto,snap=2,source=17,archive=0a1b2c3d", false, 0, "", nullptr, 0},         // no tabs
        {"", false, 0, "", nullptr, 0},
    };
    for (const Case& c : cases) {
        const auto read = readCorrectionText(c.text);
        EXPECT_EQ(read.has_value(), c.correction) << c.text;
        EXPECT_EQ(isCorrection(c.text), c.correction) << c.text;
        EXPECT_EQ(correctionSource(c.text), c.correction ? std::optional(c.source) : std::nullopt) << c.text;
        if (!read) continue;
        EXPECT_EQ(read->source_settings, c.source_settings) << c.text;
        EXPECT_EQ(read->archive.has_value(), c.archive != nullptr) << c.text;
        if (c.archive) {
            EXPECT_EQ(*read->archive, c.archive) << c.text;
            EXPECT_EQ(read->tabs, c.tabs) << c.text;
        }
    }
}

// Lines of a tab-indented file drawn with tabs 6 wide, as the real recordings' editor drew them.
const std::vector<std::string> kTabbed = {
    "\tpublic void run() {\n",  // 1: the tab spans cells 0-5, "public" starts at cell 6
    "\t\tgo(1);\n",              // 2: two tabs, "go" at cell 12
    "\n",                        // 3
    "\t\tv.accelerate(10);\n",   // 4
    "\t}\n",                     // 5
};

struct ColumnCase {
    const char* what;
    std::int64_t line, column;  // recorded
    double y;                   // the band of the recorded line is [100, 120)
    std::optional<double> cell;
    double offset;
    std::int64_t snap;
    std::int64_t expected_line, expected_column;
};

// Where the recorded column says nothing of where the eye was, the column comes from x; the
// near-miss distance is measured on screen, a tab as wide as it is drawn.
TEST(CorrectionColumns, TheColumnComesFromWhereTheEyeWas) {
    const UnitText text(kTabbed, 6);
    const ColumnCase cases[] = {
        {"a column inside its line is kept", 1, 3, 110, 20.0, 0, 0, 1, 3},
        {"at the line's end: from x", 2, 9, 110, 13.5, 0, 0, 2, 4},
        {"past the line's end, recorded from x itself: kept", 2, 12, 110, 40.0, 0, 0, 2, 12},
        {"at the line's end with x far right: the end", 2, 9, 110, 40.0, 0, 0, 2, 9},
        {"moved to the line above: from x", 2, 9, 110, 7.2, 20, 0, 1, 3},
        {"moved without x: carried at the same screen column, at most the end", 4, 18, 110, std::nullopt, 60, 0, 1, 21},
        {"over the middle of the indentation's tab: not snapped with 2", 1, 1, 110, 3.0, 0, 2, 1, 1},
        {"a cell before the first token: snapped", 1, 1, 110, 4.9, 0, 2, 1, 2},
        {"right of the end within 2 widths: the last character", 2, 9, 110, 18.6, 0, 2, 2, 8},
        {"right of the end beyond 2 widths: the end", 2, 9, 110, 21.0, 0, 2, 2, 9},
        {"moved onto a blank line with snap: the nearest text, column from x", 2, 3, 110, 13.2, -22, 2, 4, 4},
    };
    for (const ColumnCase& c : cases) {
        FixationPlace place = fp(c.line, c.column, c.y, {100.0, 20.0});
        place.cell = c.cell;
        const Placement p = placeFixation(text, place, c.offset, c.snap);
        EXPECT_EQ(p.line, c.expected_line) << c.what;
        EXPECT_EQ(p.column, c.expected_column) << c.what;
    }
    EXPECT_EQ(text.columnAtCell(1, 5.99), 1);  // the tab
    EXPECT_EQ(text.columnAtCell(1, 6.0), 2);   // "p"
    EXPECT_EQ(text.columnAtCell(1, -3.0), 1);
    EXPECT_EQ(text.endColumn(2), 9);
}

// Positions at the ends of the 64-bit range are positions outside the text: nothing overflows.
TEST(CorrectionColumns, ExtremePositionsStayOutsideTheText) {
    const UnitText text(kTabbed, 6);
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (const std::int64_t v : {kMax, kMax - 1, kMin, kMin + 1, std::int64_t{0}, std::int64_t{-1}}) {
        EXPECT_EQ(text.screenColumn(2, v), v < 1 ? v : kMax) << v;
        if (v < 1) EXPECT_EQ(text.columnAtScreen(2, v), v) << v;
        else EXPECT_GT(text.columnAtScreen(2, v), kMax - 100) << v;
        EXPECT_EQ(SRCMLHandler::tokenAtPosition(kTabbed, 2, v, "unit"), "WHITESPACE") << v;
        EXPECT_EQ(SRCMLHandler::tokenAtPosition(kTabbed, v, 3, "unit"), "WHITESPACE") << v;
        for (const double offset : {0.0, 40.0, -1e300}) {
            const Placement line = placeFixation(text, fp(v, 3, 110, {100.0, 20.0}), offset, 2);
            EXPECT_EQ(line.line, v) << v;
            const Placement column = placeFixation(text, fp(2, v, 110, {100.0, 20.0}), offset, 2);
            EXPECT_TRUE(column.line >= 1 && column.line <= 5) << v;
        }
    }
    const Placement far = placeFixation(text, fp(2, 3, 1e300, {100.0, 20.0}), 0.0, 2);
    EXPECT_EQ(far.line, 2);
}

// Auto stays at 0 where its evidence does not clearly support a move.
TEST(CorrectionOffsets, AutoKeepsZeroWhereItCannotTell) {
    const double h = 18.0;
    // Double-spaced code: a blank line between text lines of about the same shape.
    std::vector<std::string> spaced;
    for (int l = 1; l <= 80; ++l) spaced.push_back(l % 2 == 0 ? "\n" : "    value" + std::to_string(l) + " = total;\n");
    const UnitText text(spaced, 4);
    const auto reading = [&](int n, double shift) {
        std::vector<FixationPlace> places;
        for (int i = 0; i < n; ++i) {
            const std::int64_t line = 1 + 2 * ((i / 2) % 40);
            const double y = 100.0 + static_cast<double>(line - 1) * h + h / 2.0 + ((i * 5) % 7 - 3) + shift;
            const std::int64_t recorded = 1 + static_cast<std::int64_t>(std::floor((y - 100.0) / h));
            FixationPlace p = fp(recorded, 6, y, {100.0 + static_cast<double>(recorded - 1) * h, h});
            p.time = 100.0 * i;
            p.cell = 6.5 + i % 8;
            places.push_back(p);
        }
        return places;
    };
    struct Case {
        const char* what;
        int fixations;
        double shift;
        const char* because;  // nullptr: moves
    };
    const Case cases[] = {
        {"a clean run over double-spaced code", 300, 0.0, "a shift of whole lines fits about as well as none"},
        {"two fixations", 2, 9.0, "2 fixations on code, too few to estimate"},
        {"19 fixations", 19, 9.0, "19 fixations on code, too few to estimate"},
        {"two lines down over double-spaced code", 300, 36.0, "a shift of whole lines fits about as well as none"},
        {"half a line down", 300, 9.0, nullptr},
    };
    for (const Case& c : cases) {
        const auto places = reading(c.fixations, c.shift);
        const std::vector<const UnitText*> texts(places.size(), &text);
        const OffsetEstimate e = estimateOffsets(places, texts);
        ASSERT_EQ(e.offsets.size(), places.size()) << c.what;
        if (c.because) {
            EXPECT_EQ(e.kept_because, c.because) << c.what;
            for (const double o : e.offsets) EXPECT_EQ(o, 0.0) << c.what;
        } else {
            EXPECT_EQ(e.kept_because, "") << c.what;
            EXPECT_NEAR(e.offsets[150], c.shift, 3.0) << c.what;
        }
    }
}

// Fixations past the end of short lines count as on them: no shift wins by putting them on
// longer lines.
TEST(CorrectionOffsets, ShortLinesDoNotPullTowardLongerOnes) {
    const double h = 18.0;
    std::vector<std::string> lines;
    for (int l = 1; l <= 60; ++l) lines.push_back(l % 3 == 0 ? "    v.go(10);\n" : "    int value = accelerate(total, count, size);\n");
    const UnitText text(lines, 4);
    std::vector<FixationPlace> places;
    for (int i = 0; i < 400; ++i) {
        const std::int64_t line = 3 * (1 + (i / 4) % 19);  // the short lines
        const double y = 100.0 + static_cast<double>(line - 1) * h + h / 2.0 + ((i * 5) % 7 - 3);
        FixationPlace p = fp(line, 14, y, {100.0 + static_cast<double>(line - 1) * h, h});
        p.time = 100.0 * i;
        p.cell = 16.0 + (i % 10);  // right of the line's end
        places.push_back(p);
    }
    const std::vector<const UnitText*> texts(places.size(), &text);
    const OffsetEstimate e = estimateOffsets(places, texts);
    for (const double o : e.offsets) EXPECT_EQ(o, 0.0);
}

}  // namespace
}  // namespace velmor::correction
