// The text form of an EyeLink data file (edf2asc): "**" preamble lines, keyword lines (MSG,
// START, SAMPLES, events...), and sample lines that begin with their time in milliseconds.
// Messages may stand out of time order between the samples, so a first pass gathers the
// messages that start or end a stimulus, ordered by their time; the second reads the samples.
#include "convert/readers.h"

#include <algorithm>

namespace velmor::convert::detail {

namespace {

// substr shortens the count to what is there, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The keyword at the start of `line` (up to the first blank).
std::string_view keyword(std::string_view line) {
    const std::size_t end = line.find_first_of(" \t");
    return line.substr(0, end);
}

struct StimulusEvent {
    std::int64_t time_us;
    std::size_t order;              // in the file, for events of the same time
    std::optional<std::string> name;  // nothing: the end of a stimulus
};

// Holds the stimulus events sorted by time and merges them with the samples as these are read:
// each sample first applies the events due by its own time.
class EyeLinkReader : public LineRecordingReader {
public:
    // gather() goes through the file with a LineReader of its own, so in_ still stands at the
    // beginning when next() reads the samples. The rules are copied, so the caller's object need
    // not outlive the reader.
    EyeLinkReader(const std::string& path, const StimulusRules& rules) : LineRecordingReader(path), rules_(rules) {
        gather(path);
    }

    bool next(Sample& s) override {
        std::string_view line;
        while (in_.next(line)) {
            if (line.empty()) continue;
            const char c = line.front();
            // A leading digit marks a sample. Calibration output can also have lines that begin
            // with a digit, so these are skipped while in_calibration_ is set.
            if (c >= '0' && c <= '9') {
                if (in_calibration_) continue;
                return sample(line, s);
            }
            if (startsWith(line, ">>>>>>>")) {
                in_calibration_ = true;
                continue;
            }
            const std::string_view key = keyword(line);
            // One of these keywords ends the calibration block, and its line is then handled as
            // usual: a START that closes a block still sets the eyes below. Any other line in the
            // block is dropped.
            if (in_calibration_) {
                if (key == "MSG" || key == "START" || key == "CALIBRATION" || key == "VALIDATION" || key == "INPUT" ||
                    key == "BUTTON" || key == "END")
                    in_calibration_ = false;
                else
                    continue;
            }
            if (key == "START" || key == "SAMPLES") eyes(line, key == "SAMPLES");
        }
        return false;
    }

private:
    // The first pass: the preamble, the screen's size and the stimulus messages.
    void gather(const std::string& path) {
        LineReader in(path);
        std::string_view line;
        std::vector<std::string_view> parts;
        std::size_t order = 0;
        while (in.next(line)) {
            if (startsWith(line, "**")) {
                const std::string_view text = trimmed(line.substr(2));
                if (startsWith(text, "DATE:")) {
                    header_.date_text.assign(trimmed(text.substr(5)));
                    // The text is kept beside the parsed value so that convertRecording can quote
                    // a date that could not be read.
                    header_.start_ms = readEyeLinkDate(header_.date_text);
                } else if (startsWith(text, "SERIAL NUMBER:")) {
                    header_.serial.assign(trimmed(text.substr(14)));
                }
                continue;
            }
            if (keyword(line) != "MSG") continue;
            // MSG <time> [<offset>] <text>
            std::string_view rest = trimmed(line.substr(3));
            const std::size_t blank = rest.find_first_of(" \t");
            const auto time = readTimeMicros(rest.substr(0, blank), 1000);
            if (!time) failAt(in, "the message's time \"" + std::string(rest.substr(0, blank)) + "\" is not a number");
            std::int64_t at = *time;
            std::string_view text = blank == std::string_view::npos ? std::string_view() : trimmed(rest.substr(blank));
            const std::size_t next_blank = text.find_first_of(" \t");
            if (next_blank != std::string_view::npos) {
                // A whole number before further text is an offset in milliseconds, subtracted from
                // the message's time: "MSG 5000 16 code.png" takes effect at 4984 ms, or 4984000
                // microseconds. A message made up of a number alone has no text after it and stays
                // text.
                if (const auto offset = readInteger(text.substr(0, next_blank))) {
                    at -= *offset * 1000;
                    text = trimmed(text.substr(next_blank));
                }
            }
            splitBlanks(text, parts);
            // The first usable message sets the size; one with unreadable or out-of-range values
            // leaves it open for a later message.
            if (parts.size() >= 5 && (parts[0] == "DISPLAY_COORDS" || parts[0] == "GAZE_COORDS") && !header_.screen_width) {
                const auto l = readNumber(parts[1]), t = readNumber(parts[2]), r = readNumber(parts[3]), b = readNumber(parts[4]);
                // The corners are inclusive pixels, so 0 0 1919 1079 gives 1920 by 1080. The
                // limits on the differences also keep the casts to integers within range.
                if (l && t && r && b && *r - *l >= 0 && *r - *l < 1e6 && *b - *t >= 0 && *b - *t < 1e6) {
                    header_.screen_width = static_cast<std::int64_t>(*r - *l + 1);
                    header_.screen_height = static_cast<std::int64_t>(*b - *t + 1);
                }
                continue;
            }
            // Image messages are tested first, then texts that equal a layout name, then the end
            // message, so a text that is both a layout name and the end message starts a stimulus.
            if (parts.size() >= 4 && parts[0] == "!V" && parts[1] == "IMGLOAD") {
                events_.push_back({at, order++, imageName(text, parts)});
            } else if (rules_.layout_stimuli.count(std::string(text))) {
                events_.push_back({at, order++, std::string(text)});
            } else if (rules_.end_message && text == *rules_.end_message) {
                events_.push_back({at, order++, std::nullopt});
            }
        }
        // The sample loop walks this list forward only, so it must be in time order. Events with
        // equal times keep their order in the file, and the later one prevails.
        std::stable_sort(events_.begin(), events_.end(),
                         [](const StimulusEvent& a, const StimulusEvent& b) { return a.time_us < b.time_us; });
    }

    // The stimulus an image message shows: the path as written when the layout names it, else its
    // file name when the layout names that, else the path (a stimulus that is not code).
    std::string imageName(std::string_view text, const std::vector<std::string_view>& parts) const {
        // !V IMGLOAD FILL|CENTER|TOP_LEFT <path> [<x> <y> [<width> <height>]]
        std::string_view path = trimmed(text.substr(parts[3].data() - text.data()));
        // Drops up to four trailing numbers, the position and size, from the end. "CENTER img/a
        // b.png 512 384" loses 384, then 512, and stops at "b.png", so blanks within the path
        // survive. The bound i > 4 keeps the first word of the path even if it is a number. With
        // FILL nothing is cut, so a path that ends in a number stays whole.
        if (parts[2] != "FILL") {
            std::size_t numbers = 0;
            for (std::size_t i = parts.size(); i > 4 && numbers < 4 && readNumber(parts[i - 1]); --i) {
                ++numbers;
                path = trimmed(path.substr(0, parts[i - 1].data() - path.data()));
            }
        }
        const std::string written(path);
        if (rules_.layout_stimuli.count(written)) return written;
        // Both kinds of slash count, since the recording may come from another system than the one
        // converting it.
        const std::size_t slash = written.find_last_of("/\\");
        const std::string file = slash == std::string::npos ? written : written.substr(slash + 1);
        if (rules_.layout_stimuli.count(file)) return file;
        return written;
    }

    // Called for START and SAMPLES lines, but only the latter are checked for the kind of data. A
    // line that names no eye leaves the earlier setting as it is.
    void eyes(std::string_view line, bool samples) {
        std::vector<std::string_view> parts;
        splitBlanks(line, parts);
        bool left = false, right = false;
        for (const auto p : parts) {
            left = left || p == "LEFT";
            right = right || p == "RIGHT";
            if (samples && (p == "HREF" || p == "PUPIL"))
                failAt(in_, "the samples hold " + std::string(p) +
                                " data, not gaze positions on the screen: convert the EDF file with edf2asc -sg");
        }
        if (left || right) {
            left_ = left;
            right_ = right;
            known_ = true;
        }
    }

    // A single dot stands for a missing value and becomes kLost; other text that is not a number
    // stops the conversion. Fields are numbered from 1 in the message.
    double value(std::string_view text, std::size_t field) const {
        if (text == ".") return kLost;
        const auto v = readNumber(text);
        if (!v)
            failAt(in_, "field " + platform::intToText(static_cast<std::int64_t>(field + 1)) + ": \"" +
                            std::string(text.substr(0, 40)) + "\" is not a number");
        return *v;
    }

    bool sample(std::string_view line, Sample& s) {
        if (!known_) failAt(in_, "a sample before any START or SAMPLES line says which eyes were recorded");
        splitBlanks(line, fields_);
        // The time plus x, y and pupil for each recorded eye: 1 + 3 + 3 = 7 or 1 + 3 = 4. Further
        // fields are ignored.
        const std::size_t needed = (left_ && right_) ? 7 : 4;
        if (fields_.size() < needed)
            failAt(in_, "too few fields: " + platform::intToText(static_cast<std::int64_t>(fields_.size())) + " where a " +
                            (needed == 7 ? "binocular" : "monocular") + " sample has " + platform::intToText(static_cast<std::int64_t>(needed)));
        const auto time = readTimeMicros(fields_[0], 1000);
        if (!time) failAt(in_, "field 1: \"" + std::string(fields_[0].substr(0, 40)) + "\" is not a time stamp");
        s.line = in_.lineNumber();
        s.time_us = *time;
        s.tracker_time.assign(fields_[0]);
        // The caller passes the same Sample each time, so values of the previous one must be
        // cleared. With no gaze point set, convertRecording computes it from the eyes.
        s.gaze_x.reset();
        s.gaze_y.reset();
        s.left = EyeValues{};
        s.right = EyeValues{};
        const auto readEye = [&](EyeValues& e, std::size_t field) {
            e.x = value(fields_[field], field);
            e.y = value(fields_[field + 1], field + 1);
            e.pupil = value(fields_[field + 2], field + 2);
            e.validation = e.hasPosition() ? 1 : 0;
        };
        if (left_) readEye(s.left, 1);
        // The right eye's fields follow the left eye's three, from index 4, or start at index 1
        // when it was recorded alone.
        if (right_) readEye(s.right, left_ ? 4 : 1);
        // Applies each event up to and including the sample's time, once. With events at 1000 and
        // 1004 ms and a sample at 1004, both are applied and the second is what the sample shows.
        // An event without a name passes an empty text, which ends the stimulus.
        while (next_event_ < events_.size() && events_[next_event_].time_us <= s.time_us) {
            const StimulusEvent& e = events_[next_event_++];
            show(e.name ? std::string_view(*e.name) : std::string_view());
        }
        mark(s);
        return true;
    }

    StimulusRules rules_;
    std::vector<StimulusEvent> events_;
    std::size_t next_event_ = 0;
    std::vector<std::string_view> fields_;
    // The eyes and the calibration state carry over from one call of next() to the next; known_
    // stays false until a line has named an eye, and sample() refuses to read before that.
    bool known_ = false, left_ = false, right_ = false, in_calibration_ = false;
};

}  // namespace

std::unique_ptr<RecordingReader> eyeLinkReader(const std::string& path, const StimulusRules& rules) {
    return std::make_unique<EyeLinkReader>(path, rules);
}

}  // namespace velmor::convert::detail
