// A recording of another eye tracker as the converter reads it: the header values it may hold,
// one gaze sample at a time, and the stimulus on screen at each sample. Each format has a
// reader that streams its file line by line, so a recording of any length is read in bounded
// memory.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmor::convert {

inline constexpr double kLost = std::numeric_limits<double>::quiet_NaN();

enum class Format { Smi, Tobii, EyeLink, Csv };

// "smi", "tobii", "eyelink", "csv".
const char* formatName(Format format);
// The vendor named as the session's tracker type.
const char* formatVendor(Format format);
// The format named by `name` ("auto" gives nothing), or nothing when the name is unknown.
std::optional<Format> parseFormatName(const std::string& name);

// What a recording's header says; any of it may be missing.
struct RecordingHeader {
    std::optional<std::int64_t> start_ms;  // the recording's start, epoch milliseconds (a time without zone read as UTC)
    std::string date_text;                 // the header's date as written, for messages (empty: none)
    std::optional<std::string> subject;
    std::optional<std::int64_t> screen_width, screen_height;
    std::string serial;
    std::vector<std::pair<double, double>> calibration_points;  // in screen pixels
};

// One eye of a sample: positions in screen pixels, NaN where lost or missing.
struct EyeValues {
    double x = kLost, y = kLost, pupil = kLost;
    int validation = 0;
    double user_x = kLost, user_y = kLost, user_z = kLost;  // eye position in mm, where given
    bool hasPosition() const { return !std::isnan(x) && !std::isnan(y); }
};

struct Sample {
    std::int64_t line = 0;        // of the recording's file
    std::int64_t time_us = 0;     // the recording's own time stamp, in microseconds
    std::string tracker_time;     // the time stamp as read, in the recording's own unit
    std::optional<double> gaze_x, gaze_y;  // the combined gaze, where the format has one
    EyeValues left, right;
    // The stimulus on screen: nothing when none is; a name otherwise. Changes are counted in
    // `stimulus_change`, so that a reader of many samples compares names only when it moves.
    const std::string* stimulus = nullptr;
    std::uint64_t stimulus_change = 0;
};

// How a reader learns which messages start or end a stimulus, where the format marks stimuli
// by messages of any text (EyeLink).
struct StimulusRules {
    std::set<std::string> layout_stimuli;  // the layout's stimulus names
    std::optional<std::string> end_message;
};

class RecordingReader {
public:
    virtual ~RecordingReader() = default;
    // The next sample in file order, or false at the end. Throws VelmorError naming the file,
    // line and column of a row it cannot read.
    virtual bool next(Sample& sample) = 0;
    // Complete once the first sample has been read (some formats carry header values in rows).
    virtual const RecordingHeader& header() const = 0;
    virtual std::uint64_t bytesRead() const = 0;
    virtual std::uint64_t bytesTotal() const = 0;
    // False for a recording without any mark of what is shown (a csv without a stimulus column).
    virtual bool marksStimuli() const { return true; }
};

// The format the first lines of the file at `path` show; throws VelmorError saying which formats
// are known and what the first line holds when it is none of them.
Format detectFormat(const std::string& path);

std::unique_ptr<RecordingReader> openRecording(const std::string& path, Format format, const StimulusRules& rules);

}  // namespace velmor::convert
