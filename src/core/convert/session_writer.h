// Writes the two session files of a converted recording through whole-or-absent files: the
// core file (session, environment, calibration points, a response per sample) and the plug-in
// file (a response per sample with what it fell on). Neither appears until both are complete.
#pragma once

#include "new_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::convert {

// `text` as an XML attribute value between quotation marks: markup characters escaped, tabs and
// line breaks as character references, bytes that are not UTF-8 and characters XML cannot hold
// as U+FFFD.
void appendAttribute(std::string& out, std::string_view text);
// `value` in its shortest form that reads back exactly; NaN as "NaN".
void appendReal(std::string& out, double value);
void appendInteger(std::string& out, std::int64_t value);

struct SessionValues {
    std::int64_t session = 0;
    std::string participant;
    std::int64_t start_seconds = 0;
    std::string task;
    std::int64_t screen_width = 0, screen_height = 0;
    std::string tracker_type;
    std::string serial;
    // The calibration's points in screen pixels, and its timestamp; none: no calibration element.
    std::vector<std::pair<double, double>> calibration_points;
    std::int64_t calibration_timestamp = 0;
    std::string plugin_type;
};

// What one sample fell on, as the plug-in file says it.
struct PluginPlace {
    std::string_view target, type, path;  // already escaped for an attribute
    std::int64_t line = -1, column = -1;
    std::optional<double> line_height, line_base_x, line_base_y;  // nothing: empty attributes
};

struct CoreResponse {
    std::int64_t event_id = 0;
    std::string_view tracker_time;
    std::int64_t core_time = 0;
    double x = 0, y = 0;
    double left[3], right[3];  // x, y, pupil
    int left_validation = 0, right_validation = 0;
    double user_left[3], user_right[3];
};

class SessionWriter {
public:
    // Makes the two temporary files beside `core_path` and `plugin_path`.
    SessionWriter(const std::string& core_path, const std::string& plugin_path, const SessionValues& values);
    void add(const CoreResponse& core, const PluginPlace& place);
    // Ends both files and gives them their names, the core file first; when the plug-in file
    // cannot take its name, the core file is removed again. Refuses a name that exists.
    void publish();

private:
    void flush(bool all);

    std::string core_path_, plugin_path_;
    NewFile core_, plugin_;
    std::string core_text_, plugin_text_;
};

}  // namespace velmor::convert
