// Gaze samples and fixation records shared by the three fixation filters: the
// conversion of a gaze row into a sample, the validity rule, the gaze vector, and
// the fields a fixation stores, derived from its samples.
#pragma once

#include "db/sqlite.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velmor {

using sqlite::Row;

namespace gaze_row {
// Positions of the values in a gaze row.
enum Column : std::size_t {
    kEventTime,
    kX,
    kY,
    kSystemTime,
    kLeftPupil,
    kRightPupil,
    kLeftValidation,
    kRightValidation,
    kGazeTarget,
    kGazeTargetType,
    kSourceFileLine,
    kSourceFileCol,
    kSourceToken,
    kSourceTokenXpath,
    kSourceTokenSyntacticContext,
};
}  // namespace gaze_row

// One gaze sample. Built from a gaze row of fifteen values in this order:
// event_time, x, y, system_time, left_pupil_diameter, right_pupil_diameter,
// left_validation, right_validation, gaze_target, gaze_target_type, source_file_line,
// source_file_col, source_token, source_token_xpath, source_token_syntactic_context.
struct RawGaze {
    std::optional<double> x;
    std::optional<double> y;
    std::optional<std::int64_t> event_time;
    std::optional<std::int64_t> system_time_milliseconds;
    std::optional<double> left_pupil_diameter;
    std::optional<double> right_pupil_diameter;
    std::optional<std::int64_t> left_validation;
    std::optional<std::int64_t> right_validation;
    std::optional<std::string> gaze_target;
    std::optional<std::string> gaze_target_type;
    std::optional<std::int64_t> source_file_line;
    std::optional<std::int64_t> source_file_col;
    std::optional<std::string> source_token;
    std::optional<std::string> source_token_xpath;
    std::optional<std::string> source_token_syntactic_context;
    // Only the I-VT filter sets it.
    std::optional<std::int64_t> group_id;

    // A sample without a row: every field absent, never valid.
    RawGaze() = default;
    // Numbers stored as text are parsed (nan, inf and infinity in any case, with a sign, included);
    // blank text in a numeric column counts as NULL. Throws VelmorError naming the event time and
    // the column when a value cannot be converted: a missing system time, other text in a
    // whole-number or real column, a real beyond the range of whole numbers.
    explicit RawGaze(const Row& row);

    bool isValid() const;
};

// The validity rule of a sample: both coordinates present, neither NaN nor below 0, and not
// both eyes' validations 0.
bool isValidGaze(const std::optional<double>& x, const std::optional<double>& y, std::int64_t left_validation,
                 std::int64_t right_validation);

// The numbers of a gaze row, converted as RawGaze converts them (NULLs already replaced where
// RawGaze replaces them). Throws VelmorError as RawGaze(row) does, for the first bad value in
// column order.
struct GazeRowNumbers {
    std::optional<std::int64_t> event_time;
    std::optional<double> x;
    std::optional<double> y;
    std::int64_t system_time_milliseconds = 0;
    double left_pupil_diameter = 0.0;
    double right_pupil_diameter = 0.0;
    std::int64_t left_validation = 0;
    std::int64_t right_validation = 0;
    std::optional<std::int64_t> source_file_line;
    std::optional<std::int64_t> source_file_col;
};
GazeRowNumbers gazeRowNumbers(const Row& row);
// A text column of a gaze row as RawGaze takes it, as a view: into the row, or into `scratch`
// for a number stored in a text column; the empty view stands for absent (NULL or empty text).
std::string_view gazeRowText(const Row& row, std::size_t column, std::string& scratch);

// What a fixation run reads of one gaze row, converted: the numbers as gazeRowNumbers gives them
// and the four text columns as gazeRowText gives them (the empty view for absent).
struct GazeRowValues {
    GazeRowNumbers numbers;
    std::string_view gaze_target;
    std::string_view source_token;
    std::string_view source_token_xpath;
    std::string_view source_token_syntactic_context;
};

// Samples are shared by identity between the gaze vector, the I-VT group list and
// the fixations made from them; a repeated entry is the same object.
using GazePtr = std::shared_ptr<RawGaze>;
using GazeVector = std::vector<GazePtr>;

// The distinct samples of a fixation, by identity, visited in insertion order.
class GazeSet {
public:
    // Adds the sample unless this very object is already a member.
    void insert(const GazePtr& gaze);
    bool contains(const RawGaze* gaze) const { return index_.count(gaze) != 0; }
    // Room for `count` members, for a caller that knows about how many will come.
    void reserve(std::size_t count);
    std::size_t size() const noexcept { return members_.size(); }
    bool empty() const noexcept { return members_.empty(); }
    std::vector<GazePtr>::const_iterator begin() const noexcept { return members_.begin(); }
    std::vector<GazePtr>::const_iterator end() const noexcept { return members_.end(); }

private:
    std::vector<GazePtr> members_;
    std::unordered_set<const RawGaze*> index_;
};

struct Fixation {
    std::optional<double> x;
    std::optional<double> y;
    GazeSet gaze_set;
    std::optional<std::string> target;
    std::optional<std::int64_t> source_file_line;
    std::optional<std::int64_t> source_file_col;
    std::optional<std::string> syntactic_category;
    std::optional<std::string> xpath;
    double left_pupil_diameter = 0.0;
    double right_pupil_diameter = 0.0;
    std::int64_t duration = 0;
    std::optional<std::string> token;
    std::int64_t fixation_event_time = 0;  // 0 means unset

    // Fills the stored fields from the valid members of gaze_set. Call once per fixation.
    void calculateDatebaseFields();
};

// The positions of the entries of a gaze vector, in two arrays: every filter works on these
// rather than on the sample objects, which a recording of a million samples spreads far
// beyond the caches.
struct GazePositions {
    std::vector<double> x, y;
};
// Throws std::invalid_argument for an entry without a position.
GazePositions positionsOf(const GazeVector& gazes);

// The Euclidean distance between two positions: the square root of (x1 - x2)^2 + (y1 - y2)^2.
double gazeDistance(double x1, double y1, double x2, double y2);

// A fixation as a filter finds it: the entries [first, last) of the gaze vector, placed at (x, y).
// Its samples are the distinct samples of those entries.
struct FixationSpan {
    std::size_t first = 0;
    std::size_t last = 0;
    double x = 0.0;
    double y = 0.0;
};

// The fixation of a span: its position and the distinct samples of its entries as the gaze set.
Fixation fixationOf(const GazeVector& gazes, const FixationSpan& span);

// The entries of a gaze vector over `count` rows in order, each entry the row whose sample it
// holds: a valid row itself, an invalid one the most recent valid row before it; invalid rows
// before the first valid one have no entry. `valid(i)` tells whether row i is valid.
template <typename Valid>
std::vector<std::size_t> gazeVectorEntries(std::size_t count, Valid valid) {
    std::vector<std::size_t> entries;
    entries.reserve(count);
    bool seen = false;
    std::size_t last = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (valid(i)) {
            seen = true;
            last = i;
        }
        if (seen) entries.push_back(last);
    }
    return entries;
}

// The ordered valid samples of one session and gaze target: each invalid row after the
// first valid one repeats the most recent valid sample (the same object); leading
// invalid rows are dropped.
GazeVector buildRawGazeVector(const std::vector<Row>& raw_gaze_data);

}  // namespace velmor
