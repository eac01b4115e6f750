// The reading-order figure of the heat pages: time across, the file's lines down, one bar per
// fixation on the file from its start to its end, the saccades between consecutive ones, the
// stretches spent elsewhere marked on the time axis; and the data the page script replays.
// The layout is a pure function of the fixations; the SVG is written from it directly.
#pragma once

#include "measures/reading_measures.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmor::reading_order {

// Above this many fixations on a file, the figure merges bars (see FigureLayout::reduced).
inline constexpr std::size_t kFullFigureLimit = 20000;
// A study page's figure gives a line at least 3 px, up to this height of all its lines; more
// lines read than fit so share this height, and the figure says so.
inline constexpr double kStudyMostHeight = 600;
// Lines above the first and below the last line read that the line axis shows.
inline constexpr std::int64_t kLineMargin = 3;

// The times of a run's fixations, in the places of its sequence.
struct RunTimes {
    // Milliseconds from the start of the run's first fixation.
    std::vector<std::int64_t> start_ms;
    std::vector<std::int64_t> duration_ms;
    std::int64_t span_ms = 0;   // the end of the run's last fixation
    std::size_t untimed = 0;    // fixations without a sample time, started where the one before them ended
    std::vector<bool> timed;    // per place
};

// `starts`: (fixation_order_number, system time of the fixation's earliest sample) of the
// run's fixations that have samples, in any order. A fixation's start is its sample time;
// one without (no order number, or no sample) starts where the fixation before it ended.
RunTimes runTimes(const std::vector<measures::FixationRecord>& sequence,
                  const std::vector<std::pair<std::int64_t, std::int64_t>>& starts);

// One fixation on the file, as the figure and the replay see it.
struct FigureFixation {
    std::size_t place = 0;   // in the run's sequence
    std::int64_t order = 0;  // fixation_order_number (0 when there is none)
    std::int64_t start_ms = 0;
    std::int64_t duration_ms = 0;
    std::int64_t line = 0;    // as stored; 0 when there is none
    std::int64_t column = 0;  // as stored; 0 when there is none
    std::string token;        // as stored; empty when there is none
    bool timed = true;
};

// The fixations of a run on each file, as the heat pages assign them (the file AOI of the
// reading measures), in run order.
std::unordered_map<std::string, std::vector<FigureFixation>> fixationsByFile(
    const measures::RunReading& reading, const std::vector<measures::FixationRecord>& sequence, const RunTimes& times);

// --- The layout: pixels of the SVG ---

struct FigureInput {
    std::vector<FigureFixation> fixations;  // on the file, in run order
    std::int64_t lines = 0;                 // the file's lines
    std::int64_t span_ms = 0;               // the length of the time axis
    std::size_t run_fixations = 0;          // all of the run's, on this file or not
    bool small = false;                     // one of a study page's small multiples: lower rows
    // Reduced whatever its own number of fixations: a study page's figures are, when its runs
    // together have more than kFullFigureLimit fixations on the file.
    bool reduce = false;
    // The time axis: false, the whole run from its first fixation (0 ms) to `span_ms`; true, only
    // the stretches the run spent on this file, one after another, each stretch spent elsewhere
    // between them drawn as a narrow break that names its length.
    bool file_time = false;
    // With file_time: pixels per millisecond, shared by the figures of a study page; nothing:
    // the file's stretches fill the plot.
    std::optional<double> px_per_ms;
};

// A stretch of the run on the file: fixations that follow each other in the run, from the
// first one's start to the latest end among them, and where it begins on the file's time axis.
struct Stretch {
    std::int64_t from_ms = 0, to_ms = 0;
    double x0 = 0;
};

// A stretch spent elsewhere, between two stretches on the file.
struct Break {
    double x0 = 0, x1 = 0;
    std::int64_t ms = 0;
};

struct Bar {
    double x0 = 0, x1 = 0, y = 0;  // y: the middle of the bar
    std::size_t first = 0;         // index into the input's fixations
    std::size_t last = 0;          // the same as `first`, but in a reduced figure
    bool in_band = false;
};

struct Segment {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct Tick {
    double at = 0;  // x of a time tick, y of a line tick
    std::string label;
};

struct FigureLayout {
    // The plot: time from x = left (0 ms) to left + plot_width (span_ms), or, on the file's time
    // axis, stretch by stretch; the lines read, first_line to last_line, down: line l's row (10
    // px, or 480 px shared by all; on a study page 3 to 5 px, see kStudyMostHeight) from
    // top + (l - first_line) * row; the band of fixations without a line of the file below it,
    // and the time axis below that.
    double left = 0, top = 0, plot_width = 0, row = 0, plot_height = 0;
    std::int64_t first_line = 1, last_line = 0;
    // A study page's figure whose lines read would pass kStudyMostHeight at 3 px a line.
    bool lines_squeezed = false;
    bool file_time = false;
    std::vector<Stretch> stretches;  // file_time: in time order
    std::vector<Break> breaks;       // file_time: between the stretches
    double px_per_ms = 0;            // file_time
    double band_top = 0, band_height = 0, axis_y = 0;
    double width = 0, height = 0;
    double bar_height = 0;
    std::int64_t span_ms = 1;
    std::vector<Bar> bars;
    std::vector<Segment> saccades;      // between fixations that follow each other in the run
    std::vector<std::pair<double, double>> gaps;  // x ranges of stretches spent elsewhere
    std::vector<Tick> time_ticks;
    std::vector<Tick> line_ticks;
    std::size_t in_band = 0;            // fixations drawn in the band
    // More than kFullFigureLimit fixations (or FigureInput::reduce): the bars of one line that
    // touch the same pixel column are merged, and saccades are not drawn.
    bool reduced = false;

    double x(std::int64_t ms) const;
    double y(std::int64_t line) const;  // the middle of the line's row; the band's middle when it is no line of the file
};

FigureLayout layoutFigure(const FigureInput& input);

// --- The page parts ---

// The figure of a run page, with its caption, the link that saves it, the replay's controls
// and the replay's data. `stem` names the saved file.
std::string runFigureHtml(const FigureInput& input, const std::string& stem);

struct StudyFigure {
    std::string label;  // whose run, with what settings
    FigureInput input;
};
// The figures of the runs on a study page, one under another on one time scale (the longest
// run's): `span_ms` of every input is set to it. All are reduced when the runs together have
// more than kFullFigureLimit fixations on the file.
std::string studyFiguresHtml(std::vector<StudyFigure> figures, const std::string& stem);

// The page's style for the figures and the replay.
extern const char* const kFigureStyle;

}  // namespace velmor::reading_order
