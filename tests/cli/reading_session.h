// Session files of a programmer reading real source files: a tracker core file and an IDE
// plug-in file in which every dwell is 30 gaze samples at a screen spot of its own, all
// recorded on one line and column of a file. Used by the end-to-end export test and by
// export_demo, which makes the study behind the README's picture of an exported page.
#pragma once

#include "core/import_fixtures.h"
#include "mapping/srcml_handler.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmor::test {

// Where a dwell's gazes fell: a unit of the archive (by its file name), line and column.
struct Dwell {
    std::string file;
    std::int64_t line;
    std::int64_t col;
};

// The path the IDE recorded for a unit's file: an absolute Windows path ending in its name.
inline std::string recordedPathOf(const std::string& file) {
    std::string path = "C:\\Users\\study\\project\\" + file;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The dwell on the `nth` occurrence of `needle` on the first line of `file` that contains
// `line_holds`, at `offset` characters into the needle. Lines are read from `archive` and
// must be ASCII up to the needle, so that columns count characters.
inline Dwell dwellOn(const SRCMLHandler& archive, const std::string& file, const std::string& line_holds,
                     const std::string& needle, std::size_t offset = 0, int nth = 1) {
    const auto lines = archive.getFileUnitText("//src:unit[@filename=" + xpathLiteral(file) + "]");
    for (std::size_t l = 0; l < lines.size(); ++l) {
        if (lines[l].find(line_holds) == std::string::npos) continue;
        std::size_t at = lines[l].find(needle);
        for (int i = 1; i < nth && at != std::string::npos; ++i) at = lines[l].find(needle, at + 1);
        if (at == std::string::npos) break;
        return {file, static_cast<std::int64_t>(l + 1), static_cast<std::int64_t>(at + offset + 1)};
    }
    throw std::runtime_error(file + " has no line holding " + line_holds + " and " + needle);
}

// Writes the core and plug-in files of session `session` of `participant`, one dwell after
// another, with event ids from `first_event`.
inline void writeReadingSession(const std::string& core_path, const std::string& plugin_path, std::int64_t session,
                                std::int64_t first_event, const std::vector<Dwell>& dwells,
                                const std::string& participant = "P01") {
    constexpr int kSamples = 30;
    std::ostringstream core, plugin;
    core << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         << tag("velmor_core", coreRoot(session, participant), false) << tag("environment", environment())
         << tag("calibration", {{"timestamp", std::to_string(session)}}, false)
         << tag("calibration_point", {{"x", "0.5"}, {"y", "0.5"}}, false) << tag("sample", sampleAttrs())
         << "</calibration_point>\n</calibration>\n";
    plugin << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<velmor_plugin>\n"
           << tag("environment", {{"plugin_type", "eclipse"}});
    std::int64_t event = first_event;
    for (std::size_t d = 0; d < dwells.size(); ++d) {
        const Dwell& dwell = dwells[d];
        // Spots 300 pixels apart, far beyond any filter's fixation radius.
        const int x = 100 + static_cast<int>(d % 5) * 300;
        const int y = 100 + static_cast<int>(d / 5 % 3) * 300;
        const auto slash = dwell.file.find_last_of('/');
        for (int s = 0; s < kSamples; ++s, ++event) {
            core << tag("response", with(gazeAttrs(event), {{"core_time", std::to_string(1000000 + event * 10)},
                                                            {"x", std::to_string(x + s % 3)},
                                                            {"y", std::to_string(y + s % 2)},
                                                            {"left_validation", "1"},
                                                            {"right_validation", "1"}}));
            plugin << tag("response",
                          with(pluginGazeAttrs(event),
                               {{"gaze_target", dwell.file.substr(slash == std::string::npos ? 0 : slash + 1)},
                                {"source_file_path", recordedPathOf(dwell.file)},
                                {"source_file_line", std::to_string(dwell.line)},
                                {"source_file_col", std::to_string(dwell.col)}}));
        }
    }
    core << "</velmor_core>\n";
    plugin << "</velmor_plugin>\n";
    std::ofstream(core_path, std::ios::binary) << core.str();
    std::ofstream(plugin_path, std::ios::binary) << plugin.str();
}

// The reading of the gson sources in archive-small.xml: session 1 reads JsonPrimitive.java
// (names, operators, a word of a comment, a blank) and JsonToken.java; session 2 rereads a
// few places of JsonPrimitive.java.
inline std::vector<std::vector<Dwell>> gsonReading(const SRCMLHandler& archive) {
    const std::string primitive = "gson/gson/src/main/java/com/google/gson/JsonPrimitive.java";
    const std::string token = "gson/gson/src/main/java/com/google/gson/stream/JsonToken.java";
    const auto on = [&](const std::string& file, const std::string& line, const std::string& needle,
                        std::size_t offset = 0, int nth = 1) { return dwellOn(archive, file, line, needle, offset, nth); };
    return {
        {
            on(primitive, "package com.google.gson;", "gson"),
            on(primitive, "import com.google.gson.internal.LazilyParsedNumber;", "LazilyParsedNumber", 4),
            on(primitive, "import java.math.BigDecimal;", "BigDecimal"),
            on(primitive, "public final class JsonPrimitive", "JsonPrimitive", 3),
            on(primitive, "public final class JsonPrimitive", "JsonElement"),
            on(primitive, "private final Object value;", "value"),
            on(primitive, "// \"deprecation\" suppression", "suppression", 2),
            on(primitive, "public JsonPrimitive(Boolean bool)", "bool"),
            on(primitive, "value = Objects.requireNonNull(bool);", "=", 0),
            on(primitive, "value = Objects.requireNonNull(bool);", "requireNonNull", 7),
            on(primitive, "value = Objects.requireNonNull(bool);", "requireNonNull", 0),
            on(primitive, "value = Objects.requireNonNull(number);", "Objects"),
            on(primitive, "value = Objects.requireNonNull(number);", ".", 0),
            on(primitive, "public JsonPrimitive(String string)", "String"),
            on(primitive, "public JsonPrimitive(String string)", "string"),
            on(primitive, "public final class JsonPrimitive", " ", 0, 2),  // a blank: not exported
            on(token, "public enum JsonToken", "JsonToken"),
        },
        {
            on(primitive, "public final class JsonPrimitive", "JsonPrimitive"),
            on(primitive, "public JsonPrimitive(Number number)", "number"),
        },
    };
}

}  // namespace velmor::test
