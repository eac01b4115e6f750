// Corrected fixation runs: a fixation moved back onto the code line the reader looked at (the
// tracker's vertical offset taken off, band by band of the editor's line grid) and, near a
// token, onto it. Plain records in, places out; the database side is database_correction.cpp
// and the command commands_correct.cpp.
#pragma once

#include "db/sqlite.h"
#include "number_fields.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// One fixation of a corrected run as it is written: its values in the column order of
// kCorrectedColumns, and the distinct event times of its samples.
struct CorrectedFixation {
    sqlite::Row values;
    std::vector<std::int64_t> event_times;
};

namespace correction {

// The fixation columns a corrected run writes (after its fixation id and run id), in order.
inline constexpr const char* kCorrectedColumns =
    "fixation_start_event_time, fixation_order_number, x, y, fixation_target, source_file_line, source_file_col, "
    "token, syntactic_category, xpath, left_pupil_diameter, right_pupil_diameter, duration";
// Places in CorrectedFixation::values.
enum CorrectedColumn : std::size_t {
    kStart, kOrder, kX, kY, kTarget, kLine, kColumn, kToken, kCategory, kXpath, kLeftPupil, kRightPupil, kDuration,
    kCorrectedColumnCount
};

// Snap distance the command line and the window start with.
inline constexpr std::int64_t kDefaultSnap = 2;
// How both front ends read the offset and the snap distance (number_fields.h): an offset
// beyond any screen's height, or a snap beyond any line's length, has no meaning.
inline const NumberField kOffsetField{-100'000, 100'000, {"auto", "none"}, ""};
inline const NumberField kSnapField{0, 1'000, {}, ""};

// The ways of estimating the vertical offset that the benchmark compares; kAutoMethod is the
// one `auto` uses.
enum class OffsetMethod {
    // The offset that puts most fixations of a window on the text of a line (within the snap
    // distance of its first and last character): the fit criterion of the hill-climbing offset
    // search for code (Al Madi et al. 2021), searched exhaustively over whole pixels.
    TextHits,
    // The same fit counted character by character: the offset that puts most fixations of a
    // window on a non-whitespace character or within the snap distance of one.
    CharacterHits,
    // Both together: each fixation scores by how close y - offset lies to the middle of the
    // nearest line that has text at its column (a Gaussian of the distance), so that the window
    // finds the offset within a line from where its fixations sit in their bands, and the line
    // from where the text is.
    TextFit,
    // The offset that brings the fixations of a window closest to the centres of the nearest
    // non-blank lines (least squares, each distance capped at one line): the "stretch"
    // alignment of Carr et al. 2022 with its scale held at 1.
    LineFit,
    // The text fit's score summed over the whole run for an offset that is a line in time (a
    // constant part and a part growing evenly along the run), found by a pattern search from a
    // robust line (Theil-Sen) through the windows' best offsets; then refined window by window
    // only where a window fits clearly better within a line of it. The drift belongs to the
    // tracker, so one line over the run outvotes the errors of single fixations far better
    // than each window alone.
    DriftLine,
};
inline constexpr OffsetMethod kAutoMethod = OffsetMethod::DriftLine;
// How a correction finds its vertical offset.
struct CorrectionSettings {
    // Pixels, positive when the measured gaze lies below the true one; nothing: estimated
    // from each run's own fixations (auto). 0 is "none".
    std::optional<std::int64_t> offset;
    // Near misses within this many characters take the nearest character; 0 turns both
    // near-miss rules off.
    std::int64_t snap = kDefaultSnap;
    // How auto estimates the offset (the benchmark compares the methods).
    OffsetMethod method = kAutoMethod;
};

// "auto", "none" (in any case; 0 is none too) or a whole number of kOffsetField's range, read
// by the front ends' one rule (number_fields.h), into `settings`. Throws VelmorError naming
// the text otherwise.
void parseOffset(std::string_view text, CorrectionSettings& settings);
// Throws VelmorError when the snap distance is below 0.
void checkSnap(std::int64_t snap);
// What the settings text of a correction adds after its source's: ",drift=auto" (or "=none",
// "=<px>"), ",snap=<n>", ",source=<run id>".
std::string correctionSettingsSuffix(const CorrectionSettings& settings, std::int64_t source_run);
// True when a run's settings text marks a correction (it holds ",source=").
bool isCorrection(std::string_view settings_text);
// The source run a correction's settings text names; nothing for other texts.
std::optional<std::int64_t> correctionSource(std::string_view settings_text);
// The "drift=...,snap=..." part of a correction's settings text, by which two corrections of
// one run are the same; empty for a text that is not a correction's.
std::string correctionKey(std::string_view settings_text);
std::string correctionKey(const CorrectionSettings& settings);

// The editor's band of a fixation's recorded line: [top, top + height) in screen pixels.
struct Band {
    double top = 0.0;
    double height = 0.0;
};

// One sample of a fixation as the band is worked out from: its measured y and what the plug-in
// recorded for it (only samples of the fixation's target with a line height above 0).
struct BandSample {
    double y = 0.0;
    std::int64_t line = 0;
    double height = 0.0;
};

// The interval the top of the band of `line` must lie in, from the fixation's samples: each
// sample on line L' with measured y puts it within (y - (L' - line + 1) h, y - (L' - line) h].
// When the samples disagree (the view scrolled during the fixation), those of `line` alone.
// Nothing without a sample of the line.
std::optional<std::pair<double, double>> bandBounds(std::int64_t line, double height,
                                                    const std::vector<BandSample>& samples);

// The place of the line grid (the top of a band modulo `height`) that most of `bounds` (of many
// fixations) admit, when at least three in five admit it: the editor scrolls by whole lines, so
// the grid keeps its place while the view does. Nothing otherwise.
std::optional<double> gridPhase(const std::vector<std::pair<double, double>>& bounds, double height);

// Where the band of `line` lies: within bandBounds, the plug-in's `base_y` where it fits as the
// top or the bottom of the band; otherwise the top the grid's `phase` puts within the bounds;
// otherwise the middle of the bounds. Nothing without a sample of the line.
std::optional<Band> lineBand(std::int64_t line, double height, std::optional<double> base_y,
                             const std::vector<BandSample>& samples, std::optional<double> phase = std::nullopt);

// The unit text of one file as the two rules read it: code points, tab stops, blank lines.
class UnitText {
public:
    UnitText(const std::vector<std::string>& lines, std::int64_t tab_stop);

    std::int64_t lineCount() const noexcept { return static_cast<std::int64_t>(lines_.size()); }
    bool hasLine(std::int64_t line) const noexcept { return line >= 1 && line <= lineCount(); }
    // A line of whitespace only (its line end included); lines outside the text are not blank.
    bool blank(std::int64_t line) const;
    // The screen column (from 1, tabs taken to the next tab stop) of character column `column`
    // of `line`; a column past the line's text goes on one screen column per column.
    std::int64_t screenColumn(std::int64_t line, std::int64_t column) const;
    // The character column of `line` that stands at screen column `screen`: the tab that covers
    // it, or past the text one column per screen column.
    std::int64_t columnAtScreen(std::int64_t line, std::int64_t screen) const;
    // Column `column` of `from` carried to the line `to` at the same place on screen.
    std::int64_t carryColumn(std::int64_t from, std::int64_t column, std::int64_t to) const;
    // The nearest non-whitespace character of `line` at most `snap` columns from `column`
    // (the column itself when it is one; ties to the right; line ends are not characters);
    // `column` unchanged when there is none.
    std::int64_t snapColumn(std::int64_t line, std::int64_t column, std::int64_t snap) const;
    // True when `column` of `line`, or a column at most `snap` from it, holds a non-whitespace
    // character (line ends are none).
    bool textNear(std::int64_t line, std::int64_t column, std::int64_t snap) const;
    // The first and last screen columns of `line` that hold a non-whitespace character; (0, -1)
    // for a blank line.
    std::pair<std::int64_t, std::int64_t> textSpan(std::int64_t line) const;
    // The nearest non-blank line above / below `line` (not `line` itself), or 0 for none.
    std::int64_t nonBlankAbove(std::int64_t line) const;
    std::int64_t nonBlankBelow(std::int64_t line) const;

private:
    struct Line {
        std::u32string text;  // without the line end
        bool blank = true;
        std::int64_t first = 0, last = -1;  // textSpan
        bool tabs = false;
    };
    std::vector<Line> lines_;
    std::vector<std::int64_t> above_, below_;
    std::int64_t tab_stop_;
};

// A fixation as the rules place it: its recorded line and column, its measured y and its band.
struct FixationPlace {
    std::int64_t line = 0;
    std::int64_t column = 0;
    double y = 0.0;
    Band band;
    // When the fixation starts (any unit): the drift grows with it. All equal: the run's order.
    double time = 0.0;
};

struct Placement {
    std::int64_t line = 0;
    std::int64_t column = 0;
};

// The corrected place: the recorded line moved by as many bands as lie between y and
// y - offset (kept where that leaves the text), the column carried across at the same screen
// column; then, with `snap` above 0, a blank line gives way to the nearest non-blank line whose
// band centre lies within one line height of y - offset (ties: the upper), and a column on
// whitespace or past the line's end to the nearest character within `snap` columns.
Placement placeFixation(const UnitText& text, const FixationPlace& place, double offset, std::int64_t snap);

const char* offsetMethodName(OffsetMethod method);

// The offset of each of `places` (the fixations of one run on source files, in run order, each
// on the unit text `texts` holds at its place), in whole pixels, by `method`: DriftLine as a line
// in time over the whole run, refined by windows; the others over windows of neighbouring
// fixations followed along the run. Either way a drift that grows during the session is
// followed, and the offsets move off 0 only where that puts clearly more fixations on the code.
// Each fixation's scores of every candidate offset (four lines either way) are worked out once.
std::vector<double> estimateOffsets(const std::vector<FixationPlace>& places, const std::vector<const UnitText*>& texts,
                                    std::int64_t snap, OffsetMethod method = kAutoMethod);

}  // namespace correction
}  // namespace velmor
