// Session files for the import tests, built in code so that each test shows what it changes.
#pragma once

#include "db/sqlite.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmor::test {

using Attrs = std::vector<std::pair<std::string, std::string>>;

// Marks an attribute to leave out in `with`.
inline const std::string kAbsent = "\x01" "absent";

// `attrs` with the `changes` applied: a changed name takes the new value (or is left out when
// the value is kAbsent), a new name is added at the end.
inline Attrs with(Attrs attrs, const Attrs& changes) {
    for (const auto& [name, value] : changes) {
        bool found = false;
        for (auto it = attrs.begin(); it != attrs.end(); ++it) {
            if (it->first != name) continue;
            found = true;
            if (value == kAbsent)
                attrs.erase(it);
            else
                it->second = value;
            break;
        }
        if (!found && value != kAbsent) attrs.emplace_back(name, value);
    }
    return attrs;
}

// An element start; the values are written as given (they may hold references).
inline std::string tag(const std::string& name, const Attrs& attrs, bool empty = true) {
    std::string out = "<" + name;
    for (const auto& [n, v] : attrs) out += " " + n + "=\"" + v + "\"";
    out += empty ? "/>\n" : ">\n";
    return out;
}

inline Attrs coreRoot(std::int64_t session = 7, const std::string& participant = "P01") {
    return {{"session_id", std::to_string(session)},
            {"participant_id", participant},
            {"session_date_time", "1700000000"},
            {"task_name", "Read the parser"}};
}

inline Attrs environment() {
    return {{"screen_width", "1920"},
            {"screen_height", "1080"},
            {"tracker_type", "TX300"},
            {"tracker_serial_number", "SN-0042"},
            {"screen_recording_start", "1700000001"}};
}

inline Attrs sampleAttrs(const std::string& lx = "0.51") {
    return {{"left_x", lx},       {"left_y", "0.98"},  {"left_validity", "1"},
            {"right_x", "0.49"},  {"right_y", "1.02"}, {"right_validity", "1"}};
}

inline Attrs gazeAttrs(std::int64_t event) {
    return {{"event_id", std::to_string(event)},
            {"tracker_time", std::to_string(5000 + event)},
            {"core_time", std::to_string(9000 + event)},
            {"x", "640.5"},
            {"y", "400"},
            {"left_x", "0.33"},
            {"left_y", "0.37"},
            {"left_pupil_diameter", "3.1"},
            {"left_validation", "0"},
            {"right_x", "0.34"},
            {"right_y", "0.38"},
            {"right_pupil_diameter", "3.2"},
            {"right_validation", "0"},
            {"user_left_x", "-31.5"},
            {"user_left_y", "12.25"},
            {"user_left_z", "600"},
            {"user_right_x", "30.5"},
            {"user_right_y", "12.5"},
            {"user_right_z", "601"}};
}

inline Attrs pluginGazeAttrs(std::int64_t event) {
    return {{"event_id", std::to_string(event)},
            {"plugin_time", std::to_string(7000 + event)},
            {"gaze_target", "Parser.java"},
            {"gaze_target_type", "java"},
            {"source_file_path", "/src/Parser.java"},
            {"source_file_line", "12"},
            {"source_file_col", "7"},
            {"editor_line_height", "16.5"},
            {"editor_font_height", "13"},
            {"editor_line_base_x", "40"},
            {"editor_line_base_y", "212.75"}};
}

// A core file: root, environment, one calibration with a point of two samples, and
// `events` responses numbered from `firstEvent`.
inline std::string coreFile(std::int64_t session, std::int64_t calibration, std::int64_t firstEvent, int events) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += tag("velmor_core", coreRoot(session), false);
    xml += tag("environment", environment());
    xml += tag("calibration", {{"timestamp", std::to_string(calibration)}}, false);
    xml += tag("calibration_point", {{"x", "0.5"}, {"y", "1"}}, false);
    xml += tag("sample", sampleAttrs("0.51"));
    xml += tag("sample", sampleAttrs("0.52"));
    xml += "</calibration_point>\n</calibration>\n";
    for (int i = 0; i < events; ++i) xml += tag("response", gazeAttrs(firstEvent + i));
    xml += "</velmor_core>\n";
    return xml;
}

inline std::string pluginFile(std::int64_t firstEvent, int events) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<velmor_plugin>\n";
    xml += tag("environment", {{"plugin_type", "eclipse"}});
    for (int i = 0; i < events; ++i) xml += tag("response", pluginGazeAttrs(firstEvent + i));
    xml += "</velmor_plugin>\n";
    return xml;
}

// Every row of every table, in storage order, with each value's storage class, read
// through a connection of its own (so it sees only what is committed).
inline std::map<std::string, std::vector<sqlite::Row>> snapshot(const std::string& dbPath) {
    static const char* kTables[] = {"participant", "fixation_run", "session", "fixation",
                                    "calibration", "calibration_point", "calibration_sample", "gaze",
                                    "ide_context", "web_context", "fixation_gaze", "files"};
    sqlite::Connection conn(dbPath);
    std::map<std::string, std::vector<sqlite::Row>> out;
    for (const char* t : kTables) {
        sqlite::Statement st(conn, std::string("SELECT * FROM ") + t + " ORDER BY rowid");
        out[t] = st.all();
    }
    return out;
}

}  // namespace velmor::test
