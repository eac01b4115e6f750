// Data quality of every session of a study: the sampling (rate, intervals, gaps), the data
// loss (valid samples, eyes tracked), the precision of fixation-like stretches, how much of
// the gaze fell on the code, and the accuracy and precision of the calibration. One row of
// plain values per session; the text of each cell as the table and the CSV show it; the
// values out of the usual range, each with the reason. The study database is only read.
#pragma once

#include "progress.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {
class VelmorDB;
}

namespace velmor::quality {

// One session's row. An absent value is an empty cell.
struct SessionQuality {
    std::int64_t session_id = 0;
    std::optional<std::string> participant_id;  // as stored in the session row
    std::int64_t samples = 0;                    // gaze rows of the session

    // From system_time, in milliseconds; all four absent when a time is NULL or does not convert.
    std::optional<double> duration_s;             // last minus first, in seconds
    std::optional<double> rate_hz;                // (samples - 1) / duration; absent for a duration of 0 or less
    std::optional<double> median_interval_ms;     // of consecutive differences; absent for one sample
    std::optional<std::int64_t> longest_gap_ms;   // likewise

    std::optional<double> valid_share;      // valid by the fixation filters' rule
    std::optional<double> both_eyes_share;  // both validations other than 0
    std::optional<double> one_eye_share;    // exactly one
    std::optional<double> no_eye_share;     // neither
    // RMS of sample-to-sample distances inside fixation-like stretches; absent when none counts.
    std::optional<double> precision_rms_px;
    std::optional<double> on_code_share;  // samples whose ide_context names a source file
    std::optional<double> mapped_share;   // of those, the ones with a token; absent when none has one

    // Of the calibrations the session's gaze rows refer to; absent when they refer to none.
    std::optional<std::int64_t> calibration_points;
    std::optional<double> accuracy_px;       // mean distance of a point to its samples' mean position
    std::optional<double> precision_cal_px;  // mean RMS of consecutive sample distances per point

    // Not a column: the rate of the session's regular intervals (those from half the median to 1.5
    // times the median: no sample lost between them), 1000 / their mean. The lost-samples flag compares the
    // rate with it. Absent with the time columns, or when no interval is positive.
    std::optional<double> regular_rate_hz;
};

// The columns, in the order of the table and the CSV.
enum class Column {
    session_id,
    participant_id,
    samples,
    duration_s,
    rate_hz,
    median_interval_ms,
    longest_gap_ms,
    valid_share,
    both_eyes_share,
    one_eye_share,
    no_eye_share,
    precision_rms_px,
    on_code_share,
    mapped_share,
    calibration_points,
    accuracy_px,
    precision_cal_px,
};
inline constexpr std::size_t kColumnCount = 17;
extern const std::array<Column, kColumnCount> kColumns;

// The column's name, as the table and the CSV head it ("valid_share").
std::string_view columnName(Column column);
// True for every column but participant_id.
bool isNumeric(Column column);

// The cell as the table and the CSV show it: whole numbers in plain decimal, the other numbers
// with their fixed decimals (duration 3, rate and median interval 1, shares 4, pixels 2), rounded
// as printf rounds the double; the participant as stored; "" for an empty cell.
std::string cellText(const SessionQuality& row, Column column);
// The cell's value for sorting a table by a numeric column; absent for an empty cell and for
// participant_id (sort that by cellText).
std::optional<double> cellNumber(const SessionQuality& row, Column column);

// The thresholds of the flags.
inline constexpr double kLowValidShare = 0.8;     // a valid share below it
inline constexpr double kHighAccuracyPx = 50.0;   // an accuracy above it
inline constexpr double kLostSamplesShare = 0.05;  // a rate more than this share below the regular rate

// A value out of the usual range, and why, in a sentence such as a tooltip shows.
struct Flag {
    Column column;
    std::string reason;
};
// The session's flags, in column order: rate_hz (samples lost), valid_share, accuracy_px.
std::vector<Flag> flags(const SessionQuality& row);

// The rows as CSV: a header row of the column names, then one row per session.
std::string csvText(const std::vector<SessionQuality>& rows);
// The rows as a table for a terminal: a header of the column names, then one line per session,
// columns two spaces apart, numbers right-aligned and the participant left-aligned, an empty cell
// shown as "-"; a control character of a participant id is shown as "?".
std::string tableText(const std::vector<SessionQuality>& rows);
// One line on a session for the end of an import, without a line end:
// "session 7 (P01): 120000 samples, rate 299.7 Hz, valid share 0.9712, accuracy 12.34 px",
// an empty value shown as "none", and each flag's reason after "; ".
std::string summaryLine(const SessionQuality& row);

// The quality of every session of the open study database (or only of `sessions`, when given),
// by session_id. The ide_context rows and the gaze rows are each read once; their progress is
// reported with the statuses "Reading IDE context rows" and "Reading gaze rows".
std::vector<SessionQuality> studyQuality(VelmorDB& db, const Progress& progress,
                                         const std::optional<std::vector<std::int64_t>>& sessions = std::nullopt);

}  // namespace velmor::quality
