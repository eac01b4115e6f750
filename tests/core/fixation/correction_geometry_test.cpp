// What a run's samples show of the editor: where the base y lies in its band, how wide a
// character and a tab are drawn.
#include "fixation/correction_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace velmor::correction {
namespace {

constexpr double kH = 18.0, kW = 8.0, kX0 = 300.0, kTop = 100.0;

// Samples of a reader's gaze over `text` as an editor of 18-pixel lines and 8-pixel characters
// with tabs `tabs` wide draws it: on each line's characters in turn, the plug-in's base y the
// band's top plus `place` line heights (or a fixed value).
std::vector<GeometrySample> samplesOver(const UnitText& text, std::int64_t tabs, std::optional<double> place) {
    std::vector<GeometrySample> out;
    for (std::int64_t line = 1; line <= text.lineCount(); ++line) {
        const std::u32string_view chars = text.text(line);
        for (std::int64_t column = 1; column <= static_cast<std::int64_t>(chars.size()); ++column) {
            const double top = kTop + static_cast<double>(line - 1) * kH;
            GeometrySample s;
            s.y = top + 0.5 + static_cast<double>((line * 7 + column) % 17);
            s.height = kH;
            s.base_y = place ? top + *place * kH : 90.0;
            s.base_x = kX0;
            const std::int64_t screen = screenColumnOf(chars, column, tabs);
            s.x = kX0 + (static_cast<double>(screen) - 1.0 + 0.2 + 0.6 * static_cast<double>(column % 3) / 2.0) * kW;
            s.line = line;
            s.column = column;
            s.text = &text;
            out.push_back(s);
        }
    }
    return out;
}

const std::vector<std::string> kIndented = {"\tint a = 1;\n", "\t\tfoo(bar);\n", "\n", "\t\t\treturn x;\n", "}\n"};
const std::vector<std::string> kSpaces = {"int a = 1;\n", "    foo(bar);\n", "}\n"};

TEST(CorrectionGeometry, TheBaseYsPlaceInItsBandIsLearnedFromAllSamples) {
    const UnitText text(kIndented, 4);
    struct Case {
        const char* what;
        std::optional<double> place;  // nothing: a fixed base y
        std::optional<double> learned;
    };
    const Case cases[] = {
        {"the top", 0.0, 0.0},
        {"the bottom", 1.0, 1.0},
        {"a baseline at four fifths", 0.8, 0.8},
        {"a value fixed for the view", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto learned = basePlace(samplesOver(text, 6, c.place));
        ASSERT_EQ(learned.has_value(), c.learned.has_value()) << c.what;
        if (c.learned) {
            EXPECT_NEAR(*learned, *c.learned, 1.0 / 32) << c.what;
        }
    }
    EXPECT_FALSE(basePlace({}).has_value());
}

TEST(CorrectionGeometry, CharacterAndTabWidthsAreLearnedWhereTheSamplesShowThem) {
    const UnitText indented(kIndented, 4), spaces(kSpaces, 4);
    struct Case {
        const char* what;
        const UnitText* text;
        std::int64_t drawn;              // the editor's tab width
        std::optional<std::int64_t> given;
        std::optional<std::int64_t> learned;  // nothing: not shown by the samples
    };
    const Case cases[] = {
        {"tabs drawn 6 wide", &indented, 6, std::nullopt, 6},
        {"tabs drawn 4 wide", &indented, 4, std::nullopt, 4},
        {"tabs drawn 8 wide", &indented, 8, std::nullopt, 8},
        {"a tab width given is not learned", &indented, 6, 6, std::nullopt},
        {"no tab before any column: not shown", &spaces, 6, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto grid = characterGrid(samplesOver(*c.text, c.drawn, 0.0), c.given);
        ASSERT_TRUE(grid.has_value()) << c.what;
        EXPECT_NEAR(grid->width, kW, 0.5) << c.what;
        EXPECT_EQ(grid->tab_width, c.learned) << c.what;
    }
    // Too few samples, or x that does not follow the columns (the gaze in screen fractions).
    auto few = samplesOver(spaces, 4, 0.0);
    few.resize(4);
    EXPECT_FALSE(characterGrid(few).has_value());
    auto fractions = samplesOver(spaces, 4, 0.0);
    for (GeometrySample& s : fractions) s.x = 0.1 + 0.01 * static_cast<double>(s.column % 5);
    EXPECT_FALSE(characterGrid(fractions).has_value());
}

}  // namespace
}  // namespace velmor::correction
