// From the session files a tracker writes, through the import, to a fixation run: the
// text values of the files ("NaN", "", "-0.0", "1e309", one-eye samples) reach the
// filter the way they are stored, and the fixations are the ones worked out by hand.
#include "commands/commands.h"
#include "core/fixation_study.h"
#include "core/import_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

using namespace velmor;
using namespace velmor::test;

namespace {

struct Gaze {
    std::string x, y;
    std::string leftValidation, rightValidation;
    std::string leftPupil, rightPupil;
    int line, col;
};

// Events 101 to 114, core time 1000 + 10 per event. With the I-DT filter, duration window
// 3 and dispersion 20, the gaze vector is (invalid rows repeat the sample before them):
//   e1 e2 e3 e3 e3 e6 | e7 e7 e9 e10 | e11 e12 e13 e14
// Fixation A: e1 to e3 lie within 20 (0 <= x <= 20); the repeats of e3 keep it so, e6 at
// x = 50 ends it and joins it: x = (10 + 0 + 20 + 20 + 20 + 50) / 6 = 20, y = 20; samples
// e1, e2, e3, e6; duration 1060 - 1010 = 50; left pupil (4 + 4 + 0 + 4) / 4 = 3 (an empty
// diameter counts 0), right (2 + 0 + 2 + 2) / 4 = 1.5 (NaN adds nothing); location line 3,
// column 5, which three of the four samples share.
// Fixation B: the window restarts at e7; e7, e7, e9 lie within 15; e10 ends and joins it:
// x = (200 + 200 + 205 + 400) / 4 = 251.25, y = (100 + 100 + 110 + 400) / 4 = 177.5; samples
// e7, e9, e10; duration 30; pupils 4 and (2 + 2 + 5) / 3 = 3; line 12, column 2.
// The last window, e11 (x = 1e309, an infinity, valid) to e13, is far beyond 20 and slides
// to the end: no third fixation.
const std::vector<Gaze> kGazes = {
    {"10", "20", "1", "1", "4", "2", 3, 5},       // e1
    {"-0.0", "20", "1", "0", "4", "NaN", 3, 5},   // e2: left eye only; x = -0 is on the screen
    {"20", "20", "0", "1", "", "2", 3, 5},        // e3: right eye only, no left diameter
    {"NaN", "20", "1", "1", "4", "2", 3, 5},      // e4: no position
    {"", "20", "1", "1", "4", "2", 3, 5},         // e5: an empty position
    {"50", "20", "1", "1", "4", "2", 9, 1},       // e6
    {"200", "100", "1", "1", "4", "2", 12, 2},    // e7
    {"210", "100", "0", "0", "4", "2", 12, 2},    // e8: neither eye
    {"205", "110", "1", "1", "4", "2", 12, 2},    // e9
    {"400", "400", "1", "1", "4", "5", 20, 1},    // e10
    {"1e309", "100", "1", "1", "4", "2", 20, 1},  // e11
    {"600", "600", "1", "1", "4", "2", 20, 1},    // e12
    {"601", "600", "1", "1", "4", "2", 20, 1},    // e13
    {"602", "600", "1", "1", "4", "2", 20, 1},    // e14
};

std::string coreSession() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += tag("velmor_core", coreRoot(7, "P01"), false);
    xml += tag("environment", environment());
    xml += tag("calibration", {{"timestamp", "42"}}, false);
    xml += tag("calibration_point", {{"x", "0.5"}, {"y", "0.5"}}, false);
    xml += tag("sample", sampleAttrs());
    xml += "</calibration_point>\n</calibration>\n";
    for (std::size_t i = 0; i < kGazes.size(); ++i) {
        const Gaze& g = kGazes[i];
        const auto event = static_cast<std::int64_t>(101 + i);
        xml += tag("response", with(gazeAttrs(event), {{"core_time", std::to_string(1000 + 10 * (i + 1))},
                                                       {"x", g.x},
                                                       {"y", g.y},
                                                       {"left_validation", g.leftValidation},
                                                       {"right_validation", g.rightValidation},
                                                       {"left_pupil_diameter", g.leftPupil},
                                                       {"right_pupil_diameter", g.rightPupil},
                                                       {"user_left_z", "1e309"}}));
    }
    return xml + "</velmor_core>\n";
}

std::string pluginSession() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<velmor_plugin>\n";
    xml += tag("environment", {{"plugin_type", "eclipse"}});
    for (std::size_t i = 0; i < kGazes.size(); ++i) {
        xml += tag("response", with(pluginGazeAttrs(static_cast<std::int64_t>(101 + i)),
                                    {{"source_file_line", std::to_string(kGazes[i].line)},
                                     {"source_file_col", std::to_string(kGazes[i].col)},
                                     {"editor_line_height", ""}}));
    }
    return xml + "</velmor_plugin>\n";
}

TEST(SessionFilesToFixations, TheImportedTextValuesGiveTheFixationsWorkedOutByHand) {
    TempDir dir;
    writeFile(dir.file("s7_core.xml"), coreSession());
    writeFile(dir.file("s7_plugin.xml"), pluginSession());
    commands::loadDatabase(dir.folder(), "study.db3");
    const auto imported =
        commands::importXmlFiles(dir.folder(), "study.db3", {dir.file("s7_plugin.xml"), dir.file("s7_core.xml")}, {});
    ASSERT_EQ(imported.size(), 2u);
    for (const auto& file : imported)
        ASSERT_EQ(file.status, commands::FileImportResult::Status::Imported) << file.message;

    commands::FixationSettings settings;
    settings.algorithm = "IDT";
    settings.dispersion = 20;
    settings.duration_window = 3;
    const auto result = [&] {
        QuietStdout quiet;
        return commands::generateFixationData(dir.folder(), "study.db3", settings, {});
    }();
    EXPECT_EQ(result.runs, 1u);
    EXPECT_EQ(result.fixations, 2u);

    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    // How the text values were stored: the columns' affinity decides.
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(query(db, "SELECT x, left_pupil_diameter, right_pupil_diameter, user_left_z FROM gaze "
                        "WHERE event_time IN (102, 103, 104, 105, 111) ORDER BY event_time"),
              (std::vector<sqlite::Row>{{0.0, 4.0, std::string("NaN"), inf},
                                        {20.0, std::string(""), 2.0, inf},
                                        {std::string("NaN"), 4.0, 2.0, inf},
                                        {std::string(""), 4.0, 2.0, inf},
                                        {inf, 4.0, 2.0, inf}}));

    EXPECT_EQ(query(db, "SELECT filter FROM fixation_run"), (std::vector<sqlite::Row>{{std::string("IDT,20,3")}}));
    const sqlite::Value null = std::monostate{};
    using I = std::int64_t;
    const std::string target = "Parser.java";
    EXPECT_EQ(query(db, "SELECT fixation_order_number, fixation_start_event_time, x, y, fixation_target, "
                        "source_file_line, source_file_col, token, syntactic_category, xpath, "
                        "left_pupil_diameter, right_pupil_diameter, duration FROM fixation "
                        "ORDER BY fixation_order_number"),
              (std::vector<sqlite::Row>{
                  {I{1}, I{101}, I{20}, I{20}, target, I{3}, I{5}, null, null, null, 3.0, 1.5, I{50}},
                  {I{2}, I{107}, 251.25, 177.5, target, I{12}, I{2}, null, null, null, 4.0, 3.0, I{30}}}));
    EXPECT_EQ(query(db, "SELECT f.fixation_order_number, g.event_time FROM fixation_gaze g "
                        "JOIN fixation f ON f.fixation_id = g.fixation_id ORDER BY g.rowid"),
              (std::vector<sqlite::Row>{{I{1}, I{101}}, {I{1}, I{102}}, {I{1}, I{103}}, {I{1}, I{106}},
                                        {I{2}, I{107}}, {I{2}, I{109}}, {I{2}, I{110}}}));
    db.close();
}

}  // namespace
