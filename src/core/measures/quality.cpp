/*
 * Turns a study's gaze and calibration rows into one quality row per session, and renders such
 * rows as CSV, a terminal table, summary lines and flags. studyQuality drives the computation: it
 * lists the sessions, loads the event times on source code, then walks the gaze rows once and adds
 * each to its session's tally. The tallies compare a sample with the one before it in the same
 * session, so they need the rows in event-time order. After the walk, finish turns each tally into
 * shares, times and precision, with calibration measures read only if some session refers to a
 * calibration. A measure that cannot be computed stays absent, never zero, and the renderers show
 * it as an empty cell, "-" or "none".
 */
#include "measures/quality.h"

#include "db/database.h"
#include "fixation/fixation_data.h"
#include "measures/csv.h"
#include "measures/database_quality.h"
#include "platform.h"
#include "terminal_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <variant>

namespace velmor::quality {

// The order of the columns in both the CSV and the table; headers and cells walk this same array.
// A new column also needs its cases in columnName and numberCell, and in decimalsOf unless two
// decimals suit it.
const std::array<Column, kColumnCount> kColumns = {
    Column::session_id,      Column::participant_id,     Column::samples,         Column::duration_s,
    Column::rate_hz,         Column::median_interval_ms, Column::longest_gap_ms,  Column::valid_share,
    Column::both_eyes_share, Column::one_eye_share,      Column::no_eye_share,    Column::precision_rms_px,
    Column::on_code_share,   Column::mapped_share,       Column::calibration_points, Column::accuracy_px,
    Column::precision_cal_px,
};

namespace {

// A fixation-like stretch grows while the dispersion of its samples stays under this many
// pixels, and counts for the precision when it has at least kStretchSamples samples.
constexpr double kStretchDispersionPx = 25.0;
constexpr std::int64_t kStretchSamples = 5;

// An interval is regular (no sample lost in it) from half the median to 1.5 times the median:
// whole milliseconds spread the intervals of a 300 Hz tracker over 3 and 4 ms, while a lost
// sample at least doubles one.
constexpr double kRegularBelow = 0.5;
// Both bounds count as regular. With a median of 3 ms the range is 1.5 to 4.5 ms, so intervals of
// 3 and 4 ms are kept and one of 6 ms is not.
constexpr double kRegularAbove = 1.5;

struct Position {
    double x, y;
};

// Left squared because the RMS measures sum squares and take a single root at the end.
double squaredDistance(double x1, double y1, double x2, double y2) {
    const double dx = x1 - x2;
    const double dy = y1 - y2;
    return dx * dx + dy * dy;
}

// The fixation-like stretches of one session, walked sample by sample.
class Stretches {
public:
    // Takes the next valid sample. The bounding box is widened on trial: if its width plus height
    // stays under the limit, the stretch grows, otherwise it is closed and the sample opens a new
    // one. A box that would become 16 wide and 9 high sums to exactly 25 and so ends the stretch.
    void add(double x, double y) {
        if (samples_ > 0) {
            const double minX = std::min(minX_, x), maxX = std::max(maxX_, x);
            const double minY = std::min(minY_, y), maxY = std::max(maxY_, y);
            // Not "dispersion >= 25": an infinite coordinate makes the dispersion NaN, which ends the stretch too.
            if ((maxX - minX) + (maxY - minY) < kStretchDispersionPx) {
                // Needs the previous sample, so it must run before lastX_ and lastY_ are replaced.
                // The jump from one stretch to the next is never added.
                squares_ += squaredDistance(x, y, lastX_, lastY_);
                ++samples_;
                minX_ = minX, maxX_ = maxX, minY_ = minY, maxY_ = maxY;
                lastX_ = x, lastY_ = y;
                return;
            }
            end();
        }
        // The new stretch starts as a box of no size with no distance yet, so n samples hold n - 1
        // distances.
        samples_ = 1;
        squares_ = 0.0;
        minX_ = maxX_ = lastX_ = x;
        minY_ = maxY_ = lastY_ = y;
    }
    // Closes the open stretch and moves its squares to the totals if it is long enough; a shorter
    // one is dropped. Five samples contribute four distances. With no stretch open it does
    // nothing, so repeated calls do no harm. It must also run after the last sample, or rms()
    // misses the final stretch.
    void end() {
        if (samples_ >= kStretchSamples) {
            countedSquares_ += squares_;
            countedDistances_ += samples_ - 1;
        }
        samples_ = 0;
    }
    // Pools the distances of all counted stretches, so longer ones weigh more: squares of 16 over
    // 4 distances and 20 over 5 give sqrt(36 / 9) = 2 px. Absent when no stretch was long enough.
    std::optional<double> rms() const {
        if (countedDistances_ == 0) return std::nullopt;
        return std::sqrt(countedSquares_ / static_cast<double>(countedDistances_));
    }

private:
    std::int64_t samples_ = 0;  // of the open stretch; 0 when none is open
    double squares_ = 0.0;
    // The box and the latest sample of the open stretch; meaningful only while samples_ is above
    // 0.
    double minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0, lastX_ = 0, lastY_ = 0;
    // Totals over the closed stretches that had enough samples.
    double countedSquares_ = 0.0;
    std::int64_t countedDistances_ = 0;
};

// What one session's gaze rows add up to, in event-time order.
struct SessionTally {
    // bothEyes and oneEye exclude each other, and mapped counts a subset of onCode; finish derives
    // the no-eye share and the mapped share from that.
    std::int64_t samples = 0, valid = 0, bothEyes = 0, oneEye = 0, onCode = 0, mapped = 0;
    bool timed = true;  // every system time converted, and their differences fit
    // System times of the first and latest row; meaningful only while timed holds and a row has
    // been added.
    std::int64_t firstTime = 0, lastTime = 0;
    // How often each interval between consecutive system times occurs: a recording has few
    // distinct ones, so the median costs no memory per sample.
    std::unordered_map<std::int64_t, std::int64_t> intervals;
    Stretches stretches;
    std::vector<std::int64_t> calibrations;  // referred to, each once

    // Adds the session's next row. `tokened` matters only when `code` is set.
    void add(const QualityGazeRow& row, bool code, bool tokened) {
        // Raised before addTime, which tells the first row by a count of 1.
        ++samples;
        addTime(row.system_time);
        const bool isValid = isValidGaze(row.x, row.y, row.left_validation, row.right_validation);
        if (isValid) {
            ++valid;
            // Reads both coordinates unchecked, relying on isValidGaze to reject a row that lacks
            // one.
            stretches.add(*row.x, *row.y);
        } else {
            // An invalid sample breaks the stretch, so no distance is measured across it.
            stretches.end();
        }
        // Counts the validation codes alone, any value but 0 being a usable eye. A row can
        // therefore count for both eyes and still not be a valid sample.
        const int eyes = (row.left_validation != 0 ? 1 : 0) + (row.right_validation != 0 ? 1 : 0);
        if (eyes == 2) ++bothEyes;
        if (eyes == 1) ++oneEye;
        if (code) {
            ++onCode;
            if (tokened) ++mapped;
        }
        if (row.calibration_id &&
            std::find(calibrations.begin(), calibrations.end(), *row.calibration_id) == calibrations.end())
            calibrations.push_back(*row.calibration_id);
    }

    // A single absent time makes the whole session untimed for good, because the intervals on both
    // sides of it would be unknown.
    void addTime(const std::optional<std::int64_t>& time) {
        if (!timed) return;
        if (!time) return untimed();
        if (samples > 1) {
            std::int64_t interval = 0;
            // The checked subtraction avoids signed overflow between times far apart. An interval
            // may be zero or negative, since the rows are ordered by event time and not by system
            // time.
            if (__builtin_sub_overflow(*time, lastTime, &interval)) return untimed();
            ++intervals[interval];
        } else {
            // The first row has no interval, so the interval counts add up to samples - 1.
            firstTime = *time;
        }
        lastTime = *time;
    }

    // Drops the intervals gathered so far. finish then skips fillTimes, which leaves every time
    // column absent.
    void untimed() {
        timed = false;
        intervals = {};
    }
};

// The usable eye of a calibration sample: a validity other than NULL and 0, and two coordinates
// that are numbers.
std::optional<Position> usableEye(const std::optional<double>& x, const std::optional<double>& y,
                                  const std::optional<double>& validity) {
    // The NaN test is needed on its own: NaN compares unequal to 0 and would pass as a usable eye.
    // Validity text that is no number arrives here as NaN.
    if (!validity || std::isnan(*validity) || *validity == 0.0) return std::nullopt;
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) return std::nullopt;
    return Position{*x, *y};
}

// The position of a calibration sample: the mean of its usable eyes.
std::optional<Position> samplePosition(const QualityCalibrationSample& s) {
    const auto left = usableEye(s.left_x, s.left_y, s.left_validation);
    const auto right = usableEye(s.right_x, s.right_y, s.right_validation);
    // With the left eye at x = 100 and the right at x = 110, the sample lies at x = 105.
    if (left && right) return Position{(left->x + right->x) / 2.0, (left->y + right->y) / 2.0};
    if (left) return left;
    // The right eye alone, or absent when neither is usable.
    return right;
}

// A calibration point's accuracy and precision, from the positions of its usable samples.
struct PointMeasures {
    std::optional<double> accuracy;   // distance of the point to its samples' mean position
    std::optional<double> precision;  // RMS of the distances between consecutive positions
};

// Without positions both measures stay absent; a single position gives an accuracy but no
// precision. A point whose own coordinates are missing can still have a precision.
PointMeasures measurePoint(const QualityCalibrationPoint& point, const std::vector<Position>& positions) {
    PointMeasures m;
    if (positions.empty()) return m;
    if (point.x && point.y && std::isfinite(*point.x) && std::isfinite(*point.y)) {
        // The samples are averaged before the distance is taken, so scatter around the point
        // cancels out. For a point at x = 100 with samples at 98 and 108 and equal y, the mean is
        // 103 and the accuracy 3 px.
        double sx = 0.0, sy = 0.0;
        for (const Position& p : positions) sx += p.x, sy += p.y;
        const double n = static_cast<double>(positions.size());
        m.accuracy = std::sqrt(squaredDistance(*point.x, *point.y, sx / n, sy / n));
    }
    if (positions.size() >= 2) {
        // Consecutive means table order. The samples at 98 and 108 have one distance of 10, so the
        // precision is 10 px.
        double squares = 0.0;
        for (std::size_t i = 1; i < positions.size(); ++i)
            squares += squaredDistance(positions[i].x, positions[i].y, positions[i - 1].x, positions[i - 1].y);
        m.precision = std::sqrt(squares / static_cast<double>(positions.size() - 1));
    }
    return m;
}

// The calibration points of the study with their measures, in table order.
struct CalibrationPoints {
    // Parallel to `measures`: the same index is the same point.
    std::vector<std::optional<std::int64_t>> calibration;
    std::vector<PointMeasures> measures;
};

CalibrationPoints readCalibrationPoints(VelmorDB& db) {
    const std::vector<QualityCalibrationPoint> points = QualityQueries(db).getCalibrationPointsForQuality();
    // The positions of each point identifier's usable samples, in table order. A sample names its
    // point by identifier only, so points that share one share its samples.
    std::unordered_map<std::string, std::vector<Position>> positions;
    // Every known identifier gets its list first. The sample loop can then drop samples of unknown
    // points, and positions.at below always finds its key.
    for (const QualityCalibrationPoint& p : points) {
        if (p.point_id) positions.try_emplace(*p.point_id);
    }
    for (const QualityCalibrationSample& s : QualityQueries(db).getCalibrationSamplesForQuality()) {
        if (!s.point_id) continue;
        const auto it = positions.find(*s.point_id);
        if (it == positions.end()) continue;
        if (const auto position = samplePosition(s)) it->second.push_back(*position);
    }
    CalibrationPoints out;
    // A named empty list, so that the conditional below yields a reference and no list is copied.
    static const std::vector<Position> kNone;
    // A point without an identifier gets no measures but keeps its place, so that finish still
    // counts it.
    for (const QualityCalibrationPoint& p : points) {
        out.calibration.push_back(p.calibration_id);
        out.measures.push_back(measurePoint(p, p.point_id ? positions.at(*p.point_id) : kNone));
    }
    return out;
}

std::optional<double> meanOf(const std::vector<double>& values) {
    if (values.empty()) return std::nullopt;
    double sum = 0.0;
    for (const double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

// `whole` must not be 0. finish ensures it by returning early for a session without samples and by
// asking for the mapped share only when something is mapped.
double share(std::int64_t part, std::int64_t whole) { return static_cast<double>(part) / static_cast<double>(whole); }

// The time columns and the regular rate of a session whose times all converted.
void fillTimes(SessionQuality& q, SessionTally& t) {
    // The span can overflow even when each interval fits; the time columns then all stay absent.
    std::int64_t span = 0;
    if (__builtin_sub_overflow(t.lastTime, t.firstTime, &span)) return;
    // 301 samples spanning 1000 ms make 300 intervals: 1 s and 300 Hz. A span of zero or less gets
    // a duration but no rate.
    q.duration_s = static_cast<double>(span) / 1000.0;
    // One division of exact values: the rate as near the true quotient as a double gets.
    if (span > 0) q.rate_hz = static_cast<double>(t.samples - 1) * 1000.0 / static_cast<double>(span);
    // True for a session of one sample.
    if (t.intervals.empty()) return;

    // The distinct intervals in ascending order, with their counts.
    std::vector<std::pair<std::int64_t, std::int64_t>> counts(t.intervals.begin(), t.intervals.end());
    // The intervals are distinct keys, so this orders by interval and the last entry is the
    // longest gap.
    std::sort(counts.begin(), counts.end());
    q.longest_gap_ms = counts.back().first;
    // The intervals at 0-based positions (n - 1) / 2 and n / 2 of the sorted list: the middle one
    // twice for an odd count, the two middle ones for an even count.
    const std::int64_t n = t.samples - 1;
    // Finds the interval at a position of the full sorted list without expanding it. For 3 ms
    // twice and 4 ms twice, n is 4: position 1 falls in the first pair, position 2 leaves 0 for
    // the second, so the median is 3.5 ms.
    const auto at = [&counts](std::int64_t position) {
        for (const auto& [interval, count] : counts) {
            if (position < count) return interval;
            position -= count;
        }
        // Not reached for positions below n, since the counts add up to n.
        return counts.back().first;
    };
    // Converted to double before adding, so that two large intervals cannot overflow.
    const double median = (static_cast<double>(at((n - 1) / 2)) + static_cast<double>(at(n / 2))) / 2.0;
    q.median_interval_ms = median;

    // Repeated or backward system times can bring the median to zero or below, where the bounds
    // around it make no sense.
    if (median <= 0.0) return;
    double sum = 0.0;
    std::int64_t regular = 0;
    for (const auto& [interval, count] : counts) {
        const double v = static_cast<double>(interval);
        if (v >= kRegularBelow * median && v <= kRegularAbove * median) {
            sum += v * static_cast<double>(count);
            regular += count;
        }
    }
    // Intervals of 3, 3, 3 and 6 ms have a median of 3, and the three regular ones sum to 9 ms:
    // 333.3 Hz. The plain rate is 4 intervals in 15 ms, 266.7 Hz; flags() compares the two.
    if (regular > 0 && sum > 0.0) q.regular_rate_hz = 1000.0 * static_cast<double>(regular) / sum;
}

// Completes a row that already holds its session and participant. The stretches must have been
// ended before, as rms() reads only closed ones.
SessionQuality finish(SessionQuality q, SessionTally& t, const CalibrationPoints& cal) {
    q.samples = t.samples;
    // Leaves every share absent and avoids a division by zero.
    if (t.samples == 0) return q;
    if (t.timed) fillTimes(q, t);
    q.valid_share = share(t.valid, t.samples);
    q.both_eyes_share = share(t.bothEyes, t.samples);
    q.one_eye_share = share(t.oneEye, t.samples);
    q.no_eye_share = share(t.samples - t.bothEyes - t.oneEye, t.samples);
    q.precision_rms_px = t.stretches.rms();
    q.on_code_share = share(t.onCode, t.samples);
    // A share of the samples on code, not of all samples. A mapped sample is also on code, so the
    // divisor is above 0 here.
    if (t.mapped > 0) q.mapped_share = share(t.mapped, t.onCode);

    // A session that refers to no calibration keeps these columns absent, while one whose
    // calibrations have no points gets a count of 0.
    if (!t.calibrations.empty()) {
        std::int64_t points = 0;
        std::vector<double> accuracies, precisions;
        for (std::size_t i = 0; i < cal.calibration.size(); ++i) {
            const auto& id = cal.calibration[i];
            if (!id || std::find(t.calibrations.begin(), t.calibrations.end(), *id) == t.calibrations.end()) continue;
            // Counted even when the point has no usable samples. The means below cover only points
            // with a measure, each weighing the same however many samples it had.
            ++points;
            if (cal.measures[i].accuracy) accuracies.push_back(*cal.measures[i].accuracy);
            if (cal.measures[i].precision) precisions.push_back(*cal.measures[i].precision);
        }
        q.calibration_points = points;
        q.accuracy_px = meanOf(accuracies);
        q.precision_cal_px = meanOf(precisions);
    }
    return q;
}

// Text is taken as stored and numbers in text form; any other value leaves the participant absent.
std::optional<std::string> participantOf(const Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return platform::intToText(*i);
    if (const auto* d = std::get_if<double>(&value)) return platform::realToText(*d);
    return std::nullopt;
}

// The default serves the pixel columns. Whole-number columns do not get here, because cellText
// prints them without decimals first.
int decimalsOf(Column column) {
    switch (column) {
        case Column::duration_s:
            return 3;
        case Column::rate_hz:
        case Column::median_interval_ms:
            return 1;
        case Column::valid_share:
        case Column::both_eyes_share:
        case Column::one_eye_share:
        case Column::no_eye_share:
        case Column::on_code_share:
        case Column::mapped_share:
            return 4;
        default:
            return 2;
    }
}

// The value of a numeric column; whole numbers say so.
struct NumberCell {
    // At most one of the two is set; neither means the session has no value for the column.
    std::optional<double> real;
    std::optional<std::int64_t> whole;
};

// The switch has no default, so a compiler that warns about unhandled enumerators points out a
// forgotten column.
NumberCell numberCell(const SessionQuality& q, Column column) {
    switch (column) {
        case Column::session_id: return {std::nullopt, q.session_id};
        case Column::samples: return {std::nullopt, q.samples};
        case Column::longest_gap_ms: return {std::nullopt, q.longest_gap_ms};
        case Column::calibration_points: return {std::nullopt, q.calibration_points};
        case Column::duration_s: return {q.duration_s, std::nullopt};
        case Column::rate_hz: return {q.rate_hz, std::nullopt};
        case Column::median_interval_ms: return {q.median_interval_ms, std::nullopt};
        case Column::valid_share: return {q.valid_share, std::nullopt};
        case Column::both_eyes_share: return {q.both_eyes_share, std::nullopt};
        case Column::one_eye_share: return {q.one_eye_share, std::nullopt};
        case Column::no_eye_share: return {q.no_eye_share, std::nullopt};
        case Column::precision_rms_px: return {q.precision_rms_px, std::nullopt};
        case Column::on_code_share: return {q.on_code_share, std::nullopt};
        case Column::mapped_share: return {q.mapped_share, std::nullopt};
        case Column::accuracy_px: return {q.accuracy_px, std::nullopt};
        case Column::precision_cal_px: return {q.precision_cal_px, std::nullopt};
        case Column::participant_id: break;
    }
    return {};
}

// `format` may hold up to three conversions, all for doubles; printf ignores surplus arguments.
// Text beyond 255 characters is cut.
std::string formatted(const char* format, double a, double b = 0.0, double c = 0.0) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

}  // namespace

// The views point to string literals, so they stay valid for the whole run.
std::string_view columnName(Column column) {
    switch (column) {
        case Column::session_id: return "session_id";
        case Column::participant_id: return "participant_id";
        case Column::samples: return "samples";
        case Column::duration_s: return "duration_s";
        case Column::rate_hz: return "rate_hz";
        case Column::median_interval_ms: return "median_interval_ms";
        case Column::longest_gap_ms: return "longest_gap_ms";
        case Column::valid_share: return "valid_share";
        case Column::both_eyes_share: return "both_eyes_share";
        case Column::one_eye_share: return "one_eye_share";
        case Column::no_eye_share: return "no_eye_share";
        case Column::precision_rms_px: return "precision_rms_px";
        case Column::on_code_share: return "on_code_share";
        case Column::mapped_share: return "mapped_share";
        case Column::calibration_points: return "calibration_points";
        case Column::accuracy_px: return "accuracy_px";
        case Column::precision_cal_px: return "precision_cal_px";
    }
    return {};
}

bool isNumeric(Column column) { return column != Column::participant_id; }

// The text shared by the CSV, the table and the summary line; an absent value is an empty string.
std::string cellText(const SessionQuality& row, Column column) {
    if (column == Column::participant_id) return row.participant_id.value_or("");
    const NumberCell cell = numberCell(row, column);
    if (cell.whole) return platform::intToText(*cell.whole);
    if (cell.real) return csv::fixed(*cell.real, decimalsOf(column));
    return "";
}

// Absent for participant_id and for missing values. Whole numbers beyond 2^53 may be rounded by
// the conversion.
std::optional<double> cellNumber(const SessionQuality& row, Column column) {
    const NumberCell cell = numberCell(row, column);
    if (cell.whole) return static_cast<double>(*cell.whole);
    return cell.real;
}

// An absent measure raises no flag, and a value exactly at a limit does not either. The messages
// spell the limits out as text, so a changed constant needs its message changed too.
std::vector<Flag> flags(const SessionQuality& row) {
    std::vector<Flag> out;
    if (row.rate_hz && row.regular_rate_hz && *row.rate_hz < (1.0 - kLostSamplesShare) * *row.regular_rate_hz) {
        // 266.7 Hz against a regular 333.3 Hz is 20 % below.
        const double below = 100.0 * (1.0 - *row.rate_hz / *row.regular_rate_hz);
        out.push_back({Column::rate_hz,
                       formatted("Samples lost: the rate of %.1f Hz is %.1f %% below the %.1f Hz of the regular "
                                 "sampling intervals (more than 5 %%)",
                                 *row.rate_hz, below, *row.regular_rate_hz)});
    }
    if (row.valid_share && *row.valid_share < kLowValidShare) {
        out.push_back({Column::valid_share,
                       formatted("Valid share %.4f is under 0.8: many samples have no usable gaze position",
                                 *row.valid_share)});
    }
    if (row.accuracy_px && *row.accuracy_px > kHighAccuracyPx) {
        out.push_back({Column::accuracy_px,
                       formatted("Calibration accuracy %.2f px is over 50 px: the gaze lay far from the calibration "
                                 "points",
                                 *row.accuracy_px)});
    }
    return out;
}

// The header row is written even when there are no sessions.
std::string csvText(const std::vector<SessionQuality>& rows) {
    std::string out;
    std::vector<std::string> cells;
    for (const Column c : kColumns) cells.emplace_back(columnName(c));
    csv::appendRow(out, cells);
    for (const SessionQuality& row : rows) {
        cells.clear();
        for (const Column c : kColumns) cells.push_back(cellText(row, c));
        csv::appendRow(out, cells);
    }
    return out;
}

std::string tableText(const std::vector<SessionQuality>& rows) {
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> head;
    for (const Column c : kColumns) head.emplace_back(columnName(c));
    lines.push_back(std::move(head));
    for (const SessionQuality& row : rows) {
        std::vector<std::string> cells;
        for (const Column c : kColumns) {
            // The participant is free text from the database, unlike the other cells, which are
            // formatted numbers; hence the extra step before it reaches a terminal.
            std::string text = c == Column::participant_id ? terminal::printable(cellText(row, c)) : cellText(row, c);
            cells.push_back(text.empty() ? "-" : std::move(text));
        }
        lines.push_back(std::move(cells));
    }
    // One entry per column, in the order of the cells above.
    std::vector<bool> right_aligned;
    for (const Column c : kColumns) right_aligned.push_back(isNumeric(c));
    return terminal::tableText(lines, right_aligned);
}

// One line per session, with its flags' reasons at the end. A session of one sample has no rate
// and starts like "session 7: 1 sample, rate none".
std::string summaryLine(const SessionQuality& row) {
    const auto value = [&row](Column c, const char* unit) {
        const std::string text = cellText(row, c);
        return text.empty() ? std::string("none") : text + unit;
    };
    std::string line = "session " + platform::intToText(row.session_id);
    if (row.participant_id) line += ", participant " + terminal::printable(*row.participant_id);
    line += ": " + platform::intToText(row.samples) + (row.samples == 1 ? " sample" : " samples");
    line += ", rate " + value(Column::rate_hz, " Hz");
    line += ", valid share " + value(Column::valid_share, "");
    line += ", accuracy " + value(Column::accuracy_px, " px");
    for (const Flag& flag : flags(row)) line += "; " + flag.reason;
    return line;
}

// Rows come out in session_id order. An absent `sessions` selects every session, an empty list
// none, and identifiers the study lacks are ignored.
std::vector<SessionQuality> studyQuality(VelmorDB& db, const Progress& progress,
                                         const std::optional<std::vector<std::int64_t>>& sessions) {
    std::vector<SessionQuality> rows;
    std::unordered_map<std::int64_t, std::size_t> index;
    for (const Row& session : QualityQueries(db).getSessionsForQuality()) {
        const auto* id = std::get_if<std::int64_t>(&session.at(0));
        if (!id) continue;  // session_id is the table's row key: always a whole number
        if (sessions && std::find(sessions->begin(), sessions->end(), *id) == sessions->end()) continue;
        SessionQuality q;
        q.session_id = *id;
        q.participant_id = participantOf(session.at(1));
        // Must come before the push_back, while rows.size() is still the new row's position.
        index.emplace(*id, rows.size());
        rows.push_back(std::move(q));
    }
    // Parallel to `rows` and not resized afterwards, so the `tally` pointer kept during the scan
    // stays valid.
    std::vector<SessionTally> tallies(rows.size());
    if (rows.empty()) return rows;

    progress.setStatus("Reading IDE context rows");
    const std::vector<CodeGaze> code = QualityQueries(db).getCodeGazesForQuality(progress);

    progress.setStatus("Reading gaze rows");
    std::size_t next = 0;  // the first code gaze not before the current row; the rows come in event-time order
    std::optional<std::int64_t> lastSession;
    SessionTally* tally = nullptr;
    QualityQueries(db).scanGazesForQuality(
        [&](const QualityGazeRow& row) {
            while (next < code.size() && code[next].event_time < row.event_time) ++next;
            if (!row.session_id) return;
            // The lookup is repeated only when the session changes from one row to the next;
            // interleaved sessions still land in their own tallies.
            if (row.session_id != lastSession) {
                lastSession = row.session_id;
                const auto it = index.find(*row.session_id);
                // Null for a session that was not selected or has no session row; its gaze rows
                // are skipped.
                tally = it == index.end() ? nullptr : &tallies[it->second];
            }
            if (!tally) return;
            // Both lists ascend, so one forward walk pairs them. With code times 10 and 20, a row
            // at 15 moves `next` to 20, which does not match, so the row is not on code.
            const bool onCode = next < code.size() && code[next].event_time == row.event_time;
            tally->add(row, onCode, onCode && code[next].mapped);
        },
        progress);

    bool calibrated = false;
    for (SessionTally& t : tallies) {
        // Closes the stretch still open at each session's last row, before finish reads the
        // precision.
        t.stretches.end();
        calibrated = calibrated || !t.calibrations.empty();
    }
    // Read once and shared by all sessions.
    const CalibrationPoints cal = calibrated ? readCalibrationPoints(db) : CalibrationPoints{};
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = finish(std::move(rows[i]), tallies[i], cal);
    return rows;
}

}  // namespace velmor::quality
