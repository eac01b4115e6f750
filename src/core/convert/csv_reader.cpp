// A plain table of samples: comma- or tab-separated with a header row naming time_ms or
// time_us, x and y, and optionally each eye's position, pupil and validity and the stimulus.
#include "convert/readers.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace velmor::convert::detail {

namespace {

// Anything not listed here, an empty field included, counts as invalid. The cast to unsigned char
// is needed because std::tolower is undefined for negative values, which bytes above 127 can be.
bool validText(std::string_view text) {
    if (text == "1" || text == "1.0") return true;
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "valid" || lower == "true";
}

// The constructor reads up to the header row and resolves each column to an index once; next()
// then reads rows by index, and a negative index means that the table lacks the column.
class CsvReader : public LineRecordingReader {
public:
    explicit CsvReader(const std::string& path) : LineRecordingReader(path) {
        std::string_view line;
        while (in_.next(line)) {
            if (trimmed(line).empty()) continue;
            // Decided once from the header row, where a single tab is enough to choose tabs, and
            // kept for every later row.
            separator_ = line.find('\t') != std::string_view::npos ? '\t' : ',';
            split(line);
            columns_.assign(views_);
            break;
        }
        // time_us wins when both are present, with a factor of 1; time_ms is scaled by 1000.
        time_ = columns_.find("time_us");
        if (time_ < 0) {
            time_ = columns_.find("time_ms");
            micros_per_unit_ = 1000;
        }
        x_ = columns_.find("x");
        y_ = columns_.find("y");
        if (time_ < 0 || x_ < 0 || y_ < 0)
            throw VelmorError(path + ": the header row must name the columns time_ms or time_us, x and y");
        eye(left_, "left");
        eye(right_, "right");
        stimulus_col_ = columns_.find("stimulus");
        eyes_ = left_.x >= 0 || right_.x >= 0;
        // The highest index among the time, gaze and eye columns, which every row must reach. The
        // stimulus column is not part of it.
        last_ = std::max({time_, x_, y_, left_.last(), right_.last()});
    }

    bool next(Sample& s) override {
        std::string_view line;
        while (in_.next(line)) {
            if (trimmed(line).empty()) continue;
            split(line);
            const Row row(in_, columns_, views_);
            row.require(last_);
            s.line = in_.lineNumber();
            s.time_us = row.timeMicros(time_, micros_per_unit_);
            s.tracker_time.assign(row.text(time_));
            s.gaze_x = row.number(x_);
            s.gaze_y = row.number(y_);
            read(row, left_, s.left);
            read(row, right_, s.right);
            // Runs after both eyes are read, because it replaces the validation that read() set.
            // One lost coordinate is enough to make both eyes invalid.
            if (!eyes_) {
                // Without columns of the eyes, the gaze stands for their validity.
                const int valid = std::isnan(*s.gaze_x) || std::isnan(*s.gaze_y) ? 0 : 1;
                s.left.validation = s.right.validation = valid;
            }
            // Called before mark(), so the sample gets the stimulus of its own row and not that of
            // the row before.
            show(row.text(stimulus_col_));
            mark(s);
            return true;
        }
        return false;
    }

    // When false, convertRecording takes the layout's stimulus as shown throughout, provided there
    // is just one.
    bool marksStimuli() const override { return stimulus_col_ >= 0; }

private:

    // The views point into cells_, so they are good only until the next call.
    void split(std::string_view line) {
        if (!splitQuoted(line, separator_, cells_)) failAt(in_, "a quoted field is not closed");
        views_.assign(cells_.begin(), cells_.end());
    }

    void eye(EyeColumns& c, const std::string& side) {
        c.x = columns_.find(side + "_x");
        c.y = columns_.find(side + "_y");
        c.pupil = columns_.find(side + "_pupil");
        c.validity = columns_.find(side + "_validity");
    }

    // A validity column decides by its text alone; without one, an eye is valid if it has a
    // position.
    static void read(const Row& row, const EyeColumns& c, EyeValues& e) {
        readEyeNumbers(row, c, e);
        e.validation = c.validity >= 0 ? (validText(row.text(c.validity)) ? 1 : 0) : (e.hasPosition() ? 1 : 0);
    }

    Columns columns_;
    char separator_ = ',';
    std::vector<std::string> cells_;
    std::vector<std::string_view> views_;
    int time_ = -1, x_ = -1, y_ = -1, stimulus_col_ = -1, last_ = 0;
    std::int64_t micros_per_unit_ = 1;
    bool eyes_ = false;
    EyeColumns left_, right_;
};

}  // namespace

std::unique_ptr<RecordingReader> csvReader(const std::string& path) { return std::make_unique<CsvReader>(path); }

}  // namespace velmor::convert::detail
