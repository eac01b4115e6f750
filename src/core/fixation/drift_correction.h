// Corrected fixation runs: a fixation moved back onto the code line the reader looked at (the
// tracker's vertical offset taken off, band by band of the editor's line grid), its column
// taken from where the eye was on screen, and, near a token, onto it. Plain records in, places
// out; the editor's geometry is learned in correction_geometry.h, the database side is
// database_correction.h and the command commands_correct.cpp.
#pragma once

#include "number_fields.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::correction {

// Snap distance the command line and the window start with, in character widths on screen.
inline constexpr std::int64_t kDefaultSnap = 2;
// The ranges a correction accepts: a vertical offset in pixels either way, a snap distance in
// character widths, an editor's tab width in character widths, a line height in pixels.
inline constexpr std::int64_t kMaxOffset = 10'000;
inline constexpr std::int64_t kMaxSnap = 1'000;
inline constexpr std::int64_t kMinTabWidth = 1;
inline constexpr std::int64_t kMaxTabWidth = 32;
inline constexpr double kMinLineHeight = 1.0;
inline constexpr double kMaxLineHeight = 1'000.0;
// The tab width of the common editors, taken where neither the user nor the samples give one.
inline constexpr std::int64_t kDefaultTabWidth = 4;
// Fewer fixations on code than this keep the offset at 0 under auto: the drift study's small
// runs (bench_correct accuracy) are estimated no better than left alone below it.
inline constexpr std::size_t kMinFixationsToEstimate = 20;
// How both front ends read the offset, the snap distance and the tab width (number_fields.h):
// an offset beyond any screen's height, a snap beyond any line's length or a tab wider than
// any editor draws one has no meaning.
inline const NumberField kOffsetField{-kMaxOffset, kMaxOffset, {"auto", "none"}, ""};
inline const NumberField kSnapField{0, kMaxSnap, {}, ""};
inline const NumberField kTabWidthField{kMinTabWidth, kMaxTabWidth, {}, ""};

// How a correction finds its vertical offset and places fixations.
struct CorrectionSettings {
    // Pixels, positive when the measured gaze lies below the true one; nothing: estimated
    // from each run's own fixations (auto). 0 is "none".
    std::optional<std::int64_t> offset;
    // Near misses within this many character widths on screen take the nearest character; 0
    // turns both near-miss rules off. It plays no part in the offset.
    std::int64_t snap = kDefaultSnap;
    // How wide the editor drew a tab, in character widths; nothing: learned from the samples
    // (kDefaultTabWidth where they do not show it).
    std::optional<std::int64_t> tab_width;
};

// "auto", "none" (in any case; 0 is none too) or a whole number of kOffsetField's range, read
// by the front ends' one rule (number_fields.h), into `settings`. Throws VelmorError naming
// the text otherwise.
void parseOffset(std::string_view text, CorrectionSettings& settings);
// Throw VelmorError when the snap distance or the tab width lies outside its range.
void checkSnap(std::int64_t snap);
void checkTabWidth(std::int64_t tab_width);

// A correction's settings text, read: <source's settings>,drift=<d>,snap=<n>,source=<run id>
// and, since corrections name their archive, ,archive=<8 hex digits>,tabs=<n>.
struct CorrectionText {
    std::string_view source_settings;
    std::string_view drift;
    std::int64_t snap = 0;
    std::int64_t source = 0;
    std::optional<std::string_view> archive;
    std::optional<std::int64_t> tabs;
};
// The one reading of what a correction is: nothing for a text of another form.
std::optional<CorrectionText> readCorrectionText(std::string_view settings_text);
bool isCorrection(std::string_view settings_text);
// The source run a correction's settings text names; nothing for other texts.
std::optional<std::int64_t> correctionSource(std::string_view settings_text);
// The settings text of a correction of run `source_run` (whose settings text is
// `source_settings`) with the archive whose SHA-1 starts with `archive_digest`.
std::string correctionSettingsText(std::string_view source_settings, const CorrectionSettings& settings,
                                   std::int64_t source_run, std::string_view archive_digest, std::int64_t tab_width);
// The first 8 hex digits of the SHA-1 of a file's bytes, as the settings text names an archive.
std::string archiveDigest(const std::string& path);

// The editor's band of a fixation's recorded line: [top, top + height) in screen pixels.
struct Band {
    double top = 0.0;
    double height = 0.0;
};

// One sample of a fixation as the band is worked out from: its measured y and what the plug-in
// recorded for it (only samples of the fixation's target with a line height in range).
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
// fixations) admit, when at least three in five admit it. Nothing otherwise.
std::optional<double> gridPhase(const std::vector<std::pair<double, double>>& bounds, double height);

// Where the band of `line` lies, within bandBounds: the plug-in's `base_y` less `base_place`
// line heights (the base's place in its band, learned for the run: 0 the top, 1 the bottom);
// without a learned place, `base_y` where it fits as the top or the bottom of the band;
// otherwise the top the grid's `phase` puts within the bounds; otherwise the middle of the
// bounds. Nothing without a sample of the line.
std::optional<Band> lineBand(std::int64_t line, double height, std::optional<double> base_y,
                             const std::vector<BandSample>& samples, std::optional<double> phase = std::nullopt,
                             std::optional<double> base_place = std::nullopt);

// The unit text of one file as the editor drew it: code points, tabs `tab_width` wide, blank
// lines. Columns are 1-based character columns; screen places are 0-based and in character
// widths, so that cell s of a line spans [s, s + 1).
class UnitText {
public:
    UnitText(const std::vector<std::string>& lines, std::int64_t tab_width);

    std::int64_t lineCount() const noexcept { return static_cast<std::int64_t>(lines_.size()); }
    std::int64_t tabWidth() const noexcept { return tab_width_; }
    bool hasLine(std::int64_t line) const noexcept { return line >= 1 && line <= lineCount(); }
    // A line of whitespace only (its line end included); lines outside the text are not blank.
    bool blank(std::int64_t line) const;
    // The line's characters without its line end (empty outside the text).
    std::u32string_view text(std::int64_t line) const;
    // The column of the line's end: its length without the line end, plus 1 (where an editor
    // puts the caret); 1 outside the text.
    std::int64_t endColumn(std::int64_t line) const;
    // The screen column (from 1, tabs taken to the next tab stop) of character column `column`
    // of `line`; a column past the line's text goes on one screen column per column.
    std::int64_t screenColumn(std::int64_t line, std::int64_t column) const;
    // The character column of `line` that stands at screen column `screen`: the tab that covers
    // it, or past the text one column per screen column.
    std::int64_t columnAtScreen(std::int64_t line, std::int64_t screen) const;
    // The column of `line` under the screen place `cell` (in character widths from the text's
    // left edge), at most the line's end column.
    std::int64_t columnAtCell(std::int64_t line, double cell) const;
    // The first and last screen columns of `line` that hold a non-whitespace character; (0, -1)
    // for a blank line.
    std::pair<std::int64_t, std::int64_t> textSpan(std::int64_t line) const;
    // The nearest non-blank line above / below `line` (not `line` itself), or 0 for none.
    std::int64_t nonBlankAbove(std::int64_t line) const;
    std::int64_t nonBlankBelow(std::int64_t line) const;
    // The non-whitespace character of `line` whose cell's middle lies nearest the screen place
    // `cell`, at most `snap` character widths from it (ties to the right; line ends are not
    // characters); nothing when there is none.
    std::optional<std::int64_t> nearestCharacter(std::int64_t line, double cell, std::int64_t snap) const;

private:
    struct Line {
        std::u32string text;  // without the line end
        bool blank = true;
        std::int64_t first = 0, last = -1;  // textSpan
        bool tabs = false;
    };
    std::vector<Line> lines_;
    std::vector<std::int64_t> above_, below_;
    std::int64_t tab_width_;
};

// The screen column (from 1) of character column `column` of `text` with tabs `tab_width` wide;
// past the text, one screen column per column.
std::int64_t screenColumnOf(std::u32string_view text, std::int64_t column, std::int64_t tab_width);

// A fixation as the rules place it.
struct FixationPlace {
    std::int64_t line = 0;    // recorded
    std::int64_t column = 0;  // recorded
    double y = 0.0;           // measured
    Band band;                // of the recorded line
    // When the fixation starts (any unit): the drift grows with it. Nothing: unknown.
    std::optional<double> time;
    // Where the eye was across the text: character widths from the left edge of column 1 (from
    // x, the line base x and the character width); nothing where they are not known.
    std::optional<double> cell;
};

struct Placement {
    std::int64_t line = 0;
    std::int64_t column = 0;
    // True when the corrected y (y - offset) agrees with the line: false where the move would
    // leave the text and the recorded line is kept with its y.
    bool moved_y = true;
};

// The corrected place: the recorded line moved by as many bands as lie between y and
// y - offset (kept, with its y, where that leaves the text); with `snap` above 0, a blank line
// gives way to the nearest non-blank line whose band centre lies within one line height of
// y - offset (ties: the upper). The column is the recorded one where it says where the eye was;
// where the line changed or the recorded column is the line's end column, it is the column
// under the fixation's cell (at most the line's end), or the recorded column carried across at
// the same screen column (at most the line's end) where the cell is not known. With `snap`
// above 0, a column on
// whitespace or past the line's end takes the nearest character within `snap` character widths
// on screen.
Placement placeFixation(const UnitText& text, const FixationPlace& place, double offset, std::int64_t snap);

// What auto found for a run.
struct OffsetEstimate {
    std::vector<double> offsets;  // per place, whole pixels
    // Why the offsets stayed at 0 where auto kept them there; empty otherwise.
    std::string kept_because;
};

// The offsets of `places` (the fixations of one run on source files, in run order, each on the
// unit text `texts` holds at its place), in whole pixels: a line in time over the whole run
// (constant part and a part growing evenly along it), refined window by window where a window
// fits clearly better a little off it. The fit scores how near y - offset lies to the middle of
// a line of text the fixation can be on (a fixation left of a line's text by more than a few
// characters cannot; right of its end can). Stays at 0 with fewer than kMinFixationsToEstimate
// places, where moving does not fit clearly better than 0, and where a shift of whole lines
// fits about as well as one nearer 0 (the nearer is taken).
OffsetEstimate estimateOffsets(const std::vector<FixationPlace>& places, const std::vector<const UnitText*>& texts);

}  // namespace velmor::correction
