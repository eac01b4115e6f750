// A recording of another eye tracker over code shown on screen, converted into the two session
// files that the tracker core and the IDE plug-in would have written for it: <N>_core.xml with
// the session, its environment and every sample, <N>_plugin.xml with what each sample fell on.
// Both are written whole or not at all.
#pragma once

#include "convert/layout.h"
#include "convert/recording.h"
#include "progress.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmor::convert {

// The highest session number: N × 10^13 plus an offset below 10^13 must fit an event id.
inline constexpr std::int64_t kMaxSession = 922336;
// A recording may last up to 10^13 microseconds (about 115 days).
inline constexpr std::int64_t kEventsPerSession = 10'000'000'000'000;

struct ConvertOptions {
    std::string recording;
    std::string layout;
    std::string out_dir;
    std::int64_t session = 0;
    std::optional<Format> format;  // nothing: found from the first lines
    std::optional<std::string> participant;
    std::optional<std::string> date;    // ISO 8601
    std::optional<std::string> screen;  // WxH
    std::optional<std::string> task;
    std::optional<std::string> end_message;
};

struct ConvertResult {
    Format format = Format::Csv;
    std::string core_file;
    std::string plugin_file;
    std::int64_t samples = 0;
    std::int64_t code_samples = 0;     // taken while a stimulus of the layout was shown
    std::int64_t on_code_samples = 0;  // of those, on a line and column of the code
    std::int64_t start_seconds = 0;
    std::string participant;
};

// Converts as the options say, finding the layout's files through `lookup`. Everything that can
// be checked before the recording is read (the session number, the options' values, the two
// files not being there yet, the layout) is checked first; a sample that cannot be read, a
// recording without a sample on code, or a value that neither the options nor the header give
// stops it, and then neither file is written. Reports "Converting <recording>" and bytes read.
// Throws VelmorError naming the file, line, column or option at fault.
ConvertResult convertRecording(const ConvertOptions& options, const UnitLookup& lookup, const Progress& progress);

// The two files' names for session `session` in `out_dir`.
std::string coreFileName(const std::string& out_dir, std::int64_t session);
std::string pluginFileName(const std::string& out_dir, std::int64_t session);

}  // namespace velmor::convert
