// Small study databases for the fixation-run tests: sessions, gazes and their IDE
// context inserted with plain SQL, and read-back helpers.
#pragma once

#include "db/database.h"
#include "database_access.h"
#include "db/sqlite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

inline void addSession(VelmorDB& db, std::int64_t session_id) {
    test::beginWrite(db);
    sqlite::Statement st(test::connectionOf(db), "INSERT INTO session (session_id, participant_id) VALUES (?, 'p1')");
    st.bind(1, session_id);
    st.run();
}

// A gaze with both eyes validated and pupils of 3.0 and 4.0; its system time is
// ten milliseconds per event time.
inline void addGaze(VelmorDB& db, std::int64_t event_time, std::int64_t session_id, double x, double y) {
    test::beginWrite(db);
    sqlite::Statement st(test::connectionOf(db),
                         "INSERT INTO gaze (event_time, session_id, calibration_id, participant_id, tracker_time, "
                         "system_time, x, y, left_pupil_diameter, left_validation, right_pupil_diameter, "
                         "right_validation) VALUES (?, ?, 1, 'p1', ?, ?, ?, ?, 3.0, 1, 4.0, 1)");
    st.bind(1, event_time);
    st.bind(2, session_id);
    st.bind(3, event_time);
    st.bind(4, event_time * 10);
    st.bind(5, x);
    st.bind(6, y);
    st.run();
}

// The IDE plug-in's record of a gaze: `target` NULL when absent.
inline void addContext(VelmorDB& db, std::int64_t event_time, const std::optional<std::string>& target,
                       std::int64_t line = 1, std::int64_t col = 1, const std::string& token = "x") {
    test::beginWrite(db);
    sqlite::Statement st(test::connectionOf(db),
                         "INSERT INTO ide_context (event_time, gaze_target, gaze_target_type, source_file_line, "
                         "source_file_col, source_token, source_token_xpath, source_token_syntactic_context) "
                         "VALUES (?, ?, 'java', ?, ?, ?, '/unit[1]', 'unit->block')");
    st.bind(1, event_time);
    st.bind(2, target);
    st.bind(3, line);
    st.bind(4, col);
    st.bind(5, token);
    st.run();
}

// Gazes at y = 100 with the given x values on the event times first, first + step, ...,
// each with an ide_context row on `target`.
inline void addTrack(VelmorDB& db, std::int64_t session_id, std::int64_t first, const std::string& target,
                     const std::vector<double>& xs, std::int64_t step = 1) {
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const auto event_time = first + step * static_cast<std::int64_t>(i);
        addGaze(db, event_time, session_id, xs[i], 100.0);
        addContext(db, event_time, target);
    }
}

// A session's worth of reading on one target: four dwells of 30 samples with a pixel or
// two of jitter, 300 pixels or more apart, at 100 samples a second.
inline void addReading(VelmorDB& db, std::int64_t session_id, std::int64_t first, const std::string& target) {
    const double spots[][2] = {{100, 100}, {400, 120}, {700, 300}, {200, 500}};
    std::int64_t event_time = first;
    for (const auto& spot : spots) {
        for (int i = 0; i < 30; ++i, ++event_time) {
            addGaze(db, event_time, session_id, spot[0] + (i % 5) - 2, spot[1] + (i % 3) - 1);
            addContext(db, event_time, target, 1 + i / 10, 1 + i % 10);
        }
    }
}

inline std::vector<sqlite::Row> query(VelmorDB& db, const std::string& sql) {
    sqlite::Statement st(test::connectionOf(db), sql);
    return st.all();
}

inline std::int64_t queryInt(VelmorDB& db, const std::string& sql) {
    const auto rows = query(db, sql);
    EXPECT_EQ(rows.size(), 1u) << sql;
    if (rows.empty()) return -1;
    const auto* value = std::get_if<std::int64_t>(&rows[0].at(0));
    EXPECT_NE(value, nullptr) << sql;
    return value ? *value : -1;
}

inline std::int64_t asInt(const sqlite::Value& v) {
    const auto* value = std::get_if<std::int64_t>(&v);
    EXPECT_NE(value, nullptr);
    return value ? *value : -1;
}

inline std::string asText(const sqlite::Value& v) {
    const auto* value = std::get_if<std::string>(&v);
    EXPECT_NE(value, nullptr);
    return value ? *value : std::string();
}

}  // namespace velmor::test
