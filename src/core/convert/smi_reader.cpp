// SMI's IDF converter text export: "## " header lines, a row of tab-separated column names,
// then rows of type SMP (a sample, Time in microseconds) and MSG ("# Message: <text>").
#include "convert/readers.h"

namespace velmor::convert::detail {

namespace {

// The constructor reads as far as the row of column names and fixes the column indices, so next()
// starts at the data rows. A message row yields no sample of its own: its text goes to show() and
// the loop moves on to the following row.
class SmiReader : public LineRecordingReader {
public:
    explicit SmiReader(const std::string& path) : LineRecordingReader(path) {
        std::string_view line;
        // Blank lines are skipped here too, and the first other line without "##" is taken as the
        // column names; the break leaves the reader just before the first data row.
        while (in_.next(line)) {
            if (line.substr(0, 2) == "##") {
                headerLine(line.substr(2));
                continue;
            }
            if (trimmed(line).empty()) continue;
            splitFields(line, '\t', fields_);
            columns_.assign(fields_);
            break;
        }
        time_ = columns_.find("Time");
        type_ = columns_.find("Type");
        if (time_ < 0 || type_ < 0)
            throw VelmorError(path + ": no row of column names with \"Time\" and \"Type\" follows the \"##\" header");
        eye(left_, "L");
        eye(right_, "R");
        if (left_.x < 0 && right_.x < 0)
            throw VelmorError(path + ": the columns name no gaze position (\"L POR X [px]\" or \"R POR X [px]\")");
    }

    bool next(Sample& s) override {
        std::string_view line;
        while (in_.next(line)) {
            if (trimmed(line).empty()) continue;
            splitFields(line, '\t', fields_);
            const Row row(in_, columns_, fields_);
            // Only these two columns are demanded of every row, because a message row need not be
            // as wide as a sample row.
            row.require(std::max(time_, type_));
            const std::string_view type = row.text(type_);
            if (type == "MSG") {
                // The message may stand in any field. The first one that begins with the ten
                // characters of "# Message:" wins, so "# Message: a.jpg" shows "a.jpg".
                for (const std::string_view f : fields_) {
                    const std::string_view t = trimmed(f);
                    if (t.substr(0, 10) == "# Message:") {
                        show(trimmed(t.substr(10)));
                        break;
                    }
                }
                continue;
            }
            if (type != "SMP") continue;
            // A sample row must reach the furthest eye column as well, before read() takes numbers
            // from it.
            row.require(last_);
            s.line = in_.lineNumber();
            s.time_us = row.timeMicros(time_, 1);
            s.tracker_time.assign(row.text(time_));
            // This reader fills values per eye only, so a combined gaze left in a reused sample
            // has to be cleared.
            s.gaze_x.reset();
            s.gaze_y.reset();
            read(row, left_, s.left);
            read(row, right_, s.right);
            mark(s);
            return true;
        }
        return false;
    }

private:

    void headerLine(std::string_view text) {
        text = trimmed(text);
        // Splitting at the first colon leaves later ones in the value, such as those in the time
        // of day of "Date".
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = trimmed(text.substr(0, colon));
        const std::string_view value = trimmed(text.substr(colon + 1));
        if (key == "Date") {
            header_.date_text.assign(value);
            header_.start_ms = readSmiDate(value);
        } else if (key == "Subject") {
            // A subject written as nothing but "#" characters counts as absent.
            if (!value.empty() && value.find_first_not_of('#') != std::string_view::npos) header_.subject.emplace(value);
        } else if (key == "Calibration Area") {
            std::vector<std::string_view> parts;
            splitBlanks(value, parts);
            if (parts.size() >= 2) {
                header_.screen_width = readInteger(parts[0]);
                header_.screen_height = readInteger(parts[1]);
            }
        } else if (key == "System ID") {
            header_.serial.assign(value);
        } else if (key.substr(0, 17) == "Calibration Point") {
            // "Position(841;526)"
            const std::size_t open = value.find('('), semi = value.find(';'), close = value.find(')');
            // The order check keeps both lengths below from wrapping around. In
            // "Position(841;526)" the marks stand at 8, 12 and 16, which gives "841" and "526".
            if (open != std::string_view::npos && semi != std::string_view::npos && close != std::string_view::npos &&
                open < semi && semi < close) {
                const auto x = readNumber(value.substr(open + 1, semi - open - 1));
                const auto y = readNumber(value.substr(semi + 1, close - semi - 1));
                if (x && y) header_.calibration_points.emplace_back(*x, *y);
            }
        }
    }

    void eye(EyeColumns& c, const std::string& side) {
        c.x = columns_.find(side + " POR X [px]");
        c.y = columns_.find(side + " POR Y [px]");
        c.pupil = columns_.find(side + " Mapped Diameter [mm]");
        // The mapped diameter is preferred; the other column is looked up only when it is absent.
        if (c.pupil < 0) c.pupil = columns_.find(side + " Pupil Diameter [mm]");
        c.validity = columns_.find(side + " Validity");
        c.ux = columns_.find(side + " EPOS X");
        c.uy = columns_.find(side + " EPOS Y");
        c.uz = columns_.find(side + " EPOS Z");
        // Both calls raise the same maximum, so one require(last_) covers the columns of both
        // eyes.
        last_ = std::max(last_, c.last());
    }

    static void read(const Row& row, const EyeColumns& c, EyeValues& e) {
        readEyeNumbers(row, c, e);
        // The export marks a valid eye with 1, and writes 0 for every value of an eye it lost: an eye
        // marked invalid, or without the column one at (0, 0), has lost its values.
        const bool marked = c.validity >= 0;
        const bool valid = marked && row.number(c.validity) == 1.0;
        // The clearing must come before validation is set, since it replaces the whole struct.
        // Without a validity column, validation then depends on whether a position is left.
        if (marked ? !valid : (e.x == 0.0 && e.y == 0.0)) e = EyeValues{};
        e.validation = (marked ? valid : e.hasPosition()) ? 1 : 0;
    }

    Columns columns_;
    // Views into the current line, which end with the next call of in_.next().
    std::vector<std::string_view> fields_;
    int time_ = -1, type_ = -1, last_ = 0;
    EyeColumns left_, right_;
};

}  // namespace

std::unique_ptr<RecordingReader> smiReader(const std::string& path) { return std::make_unique<SmiReader>(path); }

}  // namespace velmor::convert::detail
