// What a run's samples show of the editor's geometry, learned once per run from all of them:
// where the plug-in's base y lies in its line's band, how wide a character is drawn and how
// wide a tab.
#pragma once

#include "fixation/drift_correction.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velmor::correction {

// Pixels either way that the recorded positions' rounding leaves open.
inline constexpr double kPositionSlack = 0.5;

// True when the line grid of place `phase` (the top of a band modulo `height`) puts the top of
// a band within `bounds`, give or take kPositionSlack.
bool gridAdmits(const std::pair<double, double>& bounds, double phase, double height);

// A sample as the plug-in recorded it, with its measured gaze.
struct GeometrySample {
    double y = 0.0;
    double height = 0.0;  // of its line, in range
    std::optional<double> base_y;
    std::optional<double> x;
    std::optional<double> base_x;
    std::int64_t line = 0;
    std::int64_t column = 0;
    const UnitText* text = nullptr;  // the unit text of its file (its characters; any tab width)
};

// The place of base y in its band, in line heights (0: the top, 1: the bottom, between: a text
// baseline), that at least nine in ten samples with a base y admit (each sample's y lies in
// the band of its line); nothing where none does (a base y fixed for the view, say).
std::optional<double> basePlace(const std::vector<GeometrySample>& samples);

// How the editor drew the text across: the width of a character in pixels and, where the
// samples show it, the width of a tab in characters.
struct CharacterGrid {
    double width = 0.0;
    std::optional<std::int64_t> tab_width;
};

// The character width and tab width that the most samples agree with: each sample whose column
// lies inside its line on a character other than a tab puts its x in the cell of that column's
// screen column; for each tab width, the median of the widths the samples give, and the one
// most samples' cells hold (ties: kDefaultTabWidth, else the narrower). The tab width is learned
// only where samples with a tab before their column tell the widths apart; with `tab_width`
// given, only the character width is. Nothing with fewer than 5 such samples, where fewer than
// four in five agree, or outside 1 to 200 px.
std::optional<CharacterGrid> characterGrid(const std::vector<GeometrySample>& samples,
                                           std::optional<std::int64_t> tab_width = std::nullopt);

}  // namespace velmor::correction
