// Tobii Pro Lab's data export: tab-separated, one row of column names (units in brackets
// after them), a row per sample of each sensor and per event. The rows of the eye tracker are
// the samples; the stimulus of a sample is its row's "Presented Stimulus name".
#include "convert/readers.h"

namespace velmor::convert::detail {

namespace {

// A column's name without its unit: "Gaze point X [DACS px]" -> "Gaze point X"; the unit
// in brackets or parentheses goes to `unit`.
std::string_view baseName(std::string_view name, std::string_view& unit) {
    // Cleared first, so a name without brackets does not keep the unit of the column examined
    // before it.
    unit = {};
    const std::size_t at = name.find_first_of("[(");
    if (at == std::string_view::npos) return name;
    const std::size_t close = name.find_first_of("])", at);
    // When the closing bracket is missing, the rest of the name is the unit.
    unit = name.substr(at + 1, close == std::string_view::npos ? std::string_view::npos : close - at - 1);
    return trimmed(name.substr(0, at));
}

// The constructor resolves column names to indices and fixes the time unit; next() then filters
// rows and converts them by those indices. The recording's own details stand in columns too, so
// header_ receives them from the first row accepted as a sample and not at construction.
class TobiiReader : public LineRecordingReader {
public:
    explicit TobiiReader(const std::string& path) : LineRecordingReader(path) {
        std::string_view line;
        while (in_.next(line)) {
            if (trimmed(line).empty()) continue;
            splitFields(line, '\t', fields_);
            columns_.assign(fields_);
            break;
        }
        // Stops at the first timestamp column, whose unit sets the factor for every later time.
        for (int i = 0; i < columns_.size(); ++i) {
            std::string_view unit;
            if (baseName(columns_.name(i), unit) != "Recording timestamp") continue;
            time_ = i;
            if (unit == "ms") {
                micros_per_unit_ = 1000;
            } else if (unit == "\xCE\xBCs" || unit == "\xC2\xB5s" || unit == "us") {
                micros_per_unit_ = 1;
            } else {
                // Refused rather than assumed, because confusing the two units would put every
                // time off by a factor of 1000.
                throw VelmorError(path + ": the column \"" + columns_.name(i) +
                                  "\" does not say its unit ([ms] or [\xCE\xBCs]): export the recording again with the unit");
            }
            break;
        }
        if (time_ < 0) throw VelmorError(path + ": no column \"Recording timestamp\" in its first row");
        // The unit matters as one name can occur with several: "Gaze point X [DACS px]" holds "px"
        // and matches, while a column in "mm" is passed over.
        gaze_x_ = find("Gaze point X", "px");
        gaze_y_ = find("Gaze point Y", "px");
        eye(left_, "left");
        eye(right_, "right");
        stimulus_col_ = find("Presented Stimulus name", "");
        participant_ = find("Participant name", "");
        date_ = find("Recording date", "");
        date_utc_ = find("Recording date UTC", "");
        start_ = find("Recording start time", "");
        start_utc_ = find("Recording start time UTC", "");
        width_ = find("Recording resolution width", "");
        height_ = find("Recording resolution height", "");
        sensor_ = find("Sensor", "");
        event_ = find("Event", "");
    }

    bool next(Sample& s) override {
        std::string_view line;
        while (in_.next(line)) {
            if (trimmed(line).empty()) continue;
            splitFields(line, '\t', fields_);
            const Row row(in_, columns_, fields_, true);
            // With a sensor column only rows of "Eye Tracker" count. Without one, a row that names
            // an event is taken as an event and skipped.
            if (sensor_ >= 0 ? row.text(sensor_) != "Eye Tracker" : (event_ >= 0 && !row.text(event_).empty())) continue;
            // A row without a time stamp cannot be placed in time, so it is passed over instead of
            // being converted.
            if (row.text(time_).empty()) continue;
            if (!header_read_) readHeader(row);
            s.line = in_.lineNumber();
            s.time_us = row.timeMicros(time_, micros_per_unit_);
            s.tracker_time.assign(row.text(time_));
            // The stamp is kept as text but with a decimal point: "12,5" becomes "12.5".
            for (char& c : s.tracker_time)
                if (c == ',') c = '.';
            // The pair is used only when both columns exist; otherwise values left from an earlier
            // sample are cleared.
            if (gaze_x_ >= 0 && gaze_y_ >= 0) {
                s.gaze_x = row.number(gaze_x_);
                s.gaze_y = row.number(gaze_y_);
            } else {
                s.gaze_x.reset();
                s.gaze_y.reset();
            }
            read(row, left_, s.left);
            read(row, right_, s.right);
            show(row.text(stimulus_col_));
            mark(s);
            return true;
        }
        return false;
    }

private:

    // The first column named `base` whose unit is none or holds `unit`.
    int find(std::string_view base, std::string_view unit) const {
        // Columns are tried from left to right, and the base name must match exactly, including
        // case.
        for (int i = 0; i < columns_.size(); ++i) {
            std::string_view u;
            if (baseName(columns_.name(i), u) == base && (u.empty() || u.find(unit) != std::string_view::npos)) return i;
        }
        return -1;
    }

    void eye(EyeColumns& c, const std::string& side) {
        c.x = find("Gaze point " + side + " X", "px");
        c.y = find("Gaze point " + side + " Y", "px");
        c.pupil = find("Pupil diameter " + side, "mm");
        c.validity = find("Validity " + side, "");
        c.ux = find("Eye position " + side + " X", "mm");
        c.uy = find("Eye position " + side + " Y", "mm");
        c.uz = find("Eye position " + side + " Z", "mm");
    }

    static void read(const Row& row, const EyeColumns& c, EyeValues& e) {
        readEyeNumbers(row, c, e);
        // Unlike the SMI reader, this one leaves the numbers of an eye not marked "Valid" in place
        // and only sets validation to 0. Without a validity column, having a position decides.
        e.validation = c.validity >= 0 ? (row.text(c.validity) == "Valid" ? 1 : 0) : (e.hasPosition() ? 1 : 0);
    }

    void readHeader(const Row& row) {
        // Set before anything is read, so the header is taken from one row only, even if its
        // fields are empty.
        header_read_ = true;
        if (!row.text(participant_).empty()) header_.subject.emplace(row.text(participant_));
        // The UTC columns are used only when both are filled, so that a UTC date is never paired
        // with a local time or the reverse.
        const bool utc = !row.text(date_utc_).empty() && !row.text(start_utc_).empty();
        const std::string_view date = row.text(utc ? date_utc_ : date_), time = row.text(utc ? start_utc_ : start_);
        if (!date.empty()) {
            // The date text is kept even when it cannot be read as a time. With no time of day,
            // start_ms stays empty because readDateAndTime requires one.
            header_.date_text = std::string(date) + (time.empty() ? "" : " " + std::string(time));
            header_.start_ms = readDateAndTime(date, time);
        }
        // A field that holds no whole number leaves the width as it was.
        if (const auto w = readInteger(row.text(width_))) header_.screen_width = w;
        if (const auto h = readInteger(row.text(height_))) header_.screen_height = h;
    }

    bool header_read_ = false;
    Columns columns_;
    std::vector<std::string_view> fields_;
    int time_ = -1;
    std::int64_t micros_per_unit_ = 1;
    // An index of -1 means the export lacks that column; only the timestamp column is mandatory.
    int gaze_x_ = -1, gaze_y_ = -1, stimulus_col_ = -1, participant_ = -1, date_ = -1, date_utc_ = -1, start_ = -1,
        start_utc_ = -1, width_ = -1, height_ = -1, sensor_ = -1, event_ = -1;
    EyeColumns left_, right_;
};

}  // namespace

// The class is local to this source, so readers are created here; the constructor's exceptions for
// an unusable column row reach the caller.
std::unique_ptr<RecordingReader> tobiiReader(const std::string& path) { return std::make_unique<TobiiReader>(path); }

}  // namespace velmor::convert::detail
