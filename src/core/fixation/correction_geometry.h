// What a run's samples show of the editor's geometry, learned once per run from all of them:
// where the plug-in's base y lies in its line's band, how wide a character is drawn and how
// wide a tab.
#pragma once

#include "fixation/drift_correction.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace velmor::correction {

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

// The width of a character in pixels: the median over the samples whose columns lie inside
// their lines with no tab before them of what x, the base x and the column give; nothing with
// fewer than 5 such samples, where fewer than four in five agree with it, or outside 1 to 200 px.
std::optional<double> characterWidth(const std::vector<GeometrySample>& samples);

// The editor's tab width that agrees with the most samples on lines with a tab before their
// column (columns inside their lines), where at least 3 do and at least three in five of them
// agree with it; nothing otherwise. Ties go to kDefaultTabWidth, else to the narrower width.
std::optional<std::int64_t> tabWidth(const std::vector<GeometrySample>& samples, double character_width);

}  // namespace velmor::correction
