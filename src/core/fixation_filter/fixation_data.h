// Gaze samples and fixation records shared by the three fixation filters: the
// conversion of a gaze row into a sample, the validity rule, the gaze vector, and
// the fields a fixation stores, derived from its samples.
#pragma once

#include "sqlite.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
    // The same, taking the row's texts over instead of copying them.
    explicit RawGaze(Row&& row);

    bool isValid() const;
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
    bool contains(const RawGaze* gaze) const;
    // Room for `count` members, for a caller that knows about how many will come.
    void reserve(std::size_t count) { members_.reserve(count); }
    std::size_t size() const noexcept { return members_.size(); }
    bool empty() const noexcept { return members_.empty(); }
    std::vector<GazePtr>::const_iterator begin() const noexcept { return members_.begin(); }
    std::vector<GazePtr>::const_iterator end() const noexcept { return members_.end(); }

private:
    // Small sets are searched directly; a larger one gets an open-addressing table of its members'
    // addresses (empty slots are null), kept at most half full.
    static constexpr std::size_t kLinearSearchLimit = 64;
    void addToIndex(const RawGaze* gaze);

    std::vector<GazePtr> members_;
    std::vector<const RawGaze*> index_;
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

// The positions of a list of samples, read once into two arrays: a recording of a million
// samples does not fit in the caches, and each further walk over the sample objects would
// cost a miss per sample. Throws std::invalid_argument for an entry without a position.
struct GazePositions {
    std::vector<double> x, y;
};
GazePositions positionsOf(const GazeVector& gazes);

// The ordered valid samples of one session and gaze target: each invalid row after the
// first valid one repeats the most recent valid sample (the same object); leading
// invalid rows are dropped.
GazeVector buildRawGazeVector(const std::vector<Row>& raw_gaze_data);
// The same, taking the rows over: each row is released as soon as its sample is built, so a
// large recording is not held twice, once as rows and once as samples.
GazeVector buildRawGazeVector(std::vector<Row>&& raw_gaze_data);

}  // namespace velmor
