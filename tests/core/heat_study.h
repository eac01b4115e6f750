// A small study for the heat pages, built in code: two units, one of whose lines holds tokens
// with "&", "<", ">" and '"', and a database of four runs of two participants.
#pragma once

#include "commands/commands.h"
#include "core/srcml_fixtures.h"
#include "database_access.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace velmor::test {

inline const std::string kHeatMain = "src/Main.java";
inline const std::string kHeatHelp = "src/util/Help.java";
inline const std::string kHeatMainStep = "//src:unit[@filename='src/Main.java']";
inline const std::string kHeatHelpStep = "//src:unit[@filename='src/util/Help.java']";

// The unit text lines of src/Main.java.
inline const std::vector<std::string> kHeatMainLines = {
    "int total = count;\n",          // total 5-9
    "if (a < b && c > \"x\") {}\n",  // < 7, && 11-12, > 16, "x" 18-20
    "// done\n",
};

// Run 100 (session 1, participant P01) reads Main.java: total, <, &&, back to total, "x", a
// blank, a token not on its line; then Help.java. Run 200 (session 2, P02) reads total and >.
// Run 300 (session 3, P01 again) reads total. Run 400 has no fixations.
struct HeatStudy {
    std::string archive;
    std::string db_folder;
    std::string db_name = "study.db3";

    explicit HeatStudy(const TempDir& dir) : archive(dir.file("archive.xml")), db_folder(dir.folder()) {
        writeFile(archive, archiveXml({{kHeatMain, "int <name>total</name> = <name>count</name>;\n"
                                                   "if (a &lt; b &amp;&amp; c &gt; \"x\") {}\n"
                                                   "<comment>// done</comment>\n"},
                                       {kHeatHelp, "class <name>Help</name> {}\n"}}));
        VelmorDB db;
        db.create(db_folder, db_name);
        test::beginWrite(db);
        auto& conn = test::connectionOf(db);
        conn.exec("INSERT INTO participant (participant_id) VALUES ('P01'), ('P02');"
                  "INSERT INTO session (session_id, participant_id) VALUES (1, 'P01'), (2, 'P02'), (3, 'P01');"
                  "INSERT INTO fixation_run (fixation_run_id, session_id, filter) VALUES "
                  "  (100, 1, 'IDT,125,10'), (200, 2, 'IDT,125,10'), (300, 3, 'IDT,125,10'), (400, 1, 'BASIC,4,35,40');");
        sqlite::Statement fix(conn,
                              "INSERT INTO fixation (fixation_id, fixation_run_id, fixation_order_number, duration, "
                              "source_file_line, source_file_col, token, syntactic_category, xpath) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const struct {
            std::int64_t run, duration, line, column;
            const char* token;
            std::string xpath;
        } rows[] = {
            {100, 100, 1, 6, "total", kHeatMainStep + "/src:name"},
            {100, 50, 2, 7, "<", kHeatMainStep + "/src:operator"},
            {100, 60, 2, 11, "&&", kHeatMainStep + "/src:operator"},
            {100, 40, 1, 7, "total", kHeatMainStep + "/src:name"},
            {100, 80, 2, 18, "\"x\"", kHeatMainStep + "/src:literal"},
            {100, 25, 1, 4, "WHITESPACE", kHeatMainStep},
            {100, 30, 1, 2, "nope", kHeatMainStep},
            {100, 90, 1, 8, "Help", kHeatHelpStep + "/src:name"},
            {200, 200, 1, 5, "total", kHeatMainStep + "/src:name"},
            {200, 30, 2, 16, ">", kHeatMainStep + "/src:operator"},
            {300, 10, 1, 8, "total", kHeatMainStep + "/src:name"},
        };
        std::int64_t id = 0;
        std::int64_t order = 0;
        std::int64_t last_run = 0;
        for (const auto& r : rows) {
            order = r.run == last_run ? order + 1 : 1;
            last_run = r.run;
            fix.bind(1, "f" + std::to_string(++id));
            fix.bind(2, r.run);
            fix.bind(3, order);
            fix.bind(4, r.duration);
            fix.bind(5, r.line);
            fix.bind(6, r.column);
            fix.bind(7, r.token);
            fix.bind(8, "unit->name");
            fix.bind(9, r.xpath);
            fix.run();
        }
        db.close();
    }
};

// The sample study (tests/data/sample_study) in dir/study.db3: its session imported, its tokens
// identified with `archive`, and read as two fixation runs, BASIC and I-DT at their defaults.
inline void buildSampleStudy(const TempDir& dir, const std::string& archive) {
    const std::string sample = std::string(VELMOR_TEST_DATA) + "/sample_study/";
    QuietStdout quiet;
    commands::loadDatabase(dir.folder(), "study.db3");
    for (const auto& file :
         commands::importXmlFiles(dir.folder(), "study.db3", {sample + "s1_core.xml", sample + "s1_plugin.xml"}, {}))
        ASSERT_EQ(file.status, commands::FileImportResult::Status::Imported) << file.message;
    std::ostringstream lines;
    commands::identifyTokens(dir.folder(), "study.db3", archive, false, {}, lines);
    commands::generateFixationData(dir.folder(), "study.db3", {}, {});
    commands::FixationSettings idt;
    idt.algorithm = "IDT";
    commands::generateFixationData(dir.folder(), "study.db3", idt, {});
}

}  // namespace velmor::test
