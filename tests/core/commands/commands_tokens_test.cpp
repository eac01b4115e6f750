/*
 * Maps recorded gaze positions, each a file path, line and column, to the tokens of a srcML
 * archive, and checks the counts, messages and database rows that result. Most tests write an
 * archive and a study database into a temporary folder and run identify(), which returns the
 * command's result with what was reported and printed on the way. Some then read the rows back,
 * and others compare the database and folder with their state before the run. The last test goes
 * on to generate fixations and checks that they carry the mapped tokens.
 */
#include "commands/commands.h"

#include "core/import_fixtures.h"
#include "db/database.h"
#include "core/mapping_study.h"
#include "platform.h"
#include "core/srcml_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

using namespace velmor;
using namespace velmor::test;

namespace {

// A directory iterator gives names in no fixed order, so they are sorted to let two listings be
// compared directly.
std::vector<std::string> filesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Filled by identify(). The member backupSeen tells whether a file whose name starts with "backup"
// was in the folder at the time of a status message.
struct TokensRun {
    commands::IdentifyTokensResult result;
    std::vector<std::string> statuses;
    std::string out;
    bool backupSeen = false;
};

// The folder is listed inside the status callback because the backup copy exists only while the
// command runs. If the command throws, no TokensRun is returned, so the failure tests look at the
// database and the folder instead.
TokensRun identify(const TempDir& dir, const std::string& archive, bool overwrite = false) {
    TokensRun run;
    Progress progress;
    progress.status = [&](const std::string& text) {
        run.statuses.push_back(text);
        for (const auto& name : filesIn(dir))
            if (name.rfind("backup", 0) == 0) run.backupSeen = true;
    };
    std::ostringstream out;
    run.result = commands::identifyTokens(dir.folder(), "study.db3", archive, overwrite, progress, out);
    run.out = out.str();
    return run;
}

// The name is always archive.xml, so a second call in the same folder replaces the first archive.
std::string writeArchive(const TempDir& dir, const std::string& xml) {
    const std::string path = dir.file("archive.xml");
    writeFile(path, xml);
    return path;
}

TEST(IdentifyTokens, MapsEachViewedFileAndPassesOverThoseWithoutAUnit) {
    TempDir dir;
    const auto archive = writeArchive(dir, archiveXml({exampleUnit("src/a.cpp"), exampleUnit("src/b.cpp")}));
    const std::string dbPath = makeMappingStudy(
        dir, {{1, std::string("C:\\p\\src\\a.cpp"), 2, 10, {}, {}, std::string("a.cpp")},
              {2, std::string("C:\\p\\src\\gone.cpp"), 1, 1, {}, {}, std::string("gone.cpp")},
              {3, std::string("C:\\p\\src\\b.cpp"), 1, 1, {}, {}, std::string("b.cpp")},
              {4, std::string("C:\\p\\src\\a.cpp"), 2, 3, {}, {}, std::string("a.cpp")},
              {5, std::string(""), 1, 1, {}, {}, std::string("Console")},
              {6, {}, 1, 1, {}, {}, std::string("Browser")},
              {7, std::string("C:\\p\\src\\b.cpp"), 9, 1, {}, {}, std::string("")}});
    // Listed once the archive and the database are both there, so that any file left over by the
    // run shows up as a difference.
    const auto before = filesIn(dir);

    const TokensRun run = identify(dir, archive);
    // The counts are of files, not rows: a.cpp and b.cpp have two rows each but make 2 mapped
    // files. The rows with an empty or NULL path count neither as mapped nor as not found.
    EXPECT_EQ(run.result.files_mapped, 2u);
    EXPECT_EQ(run.result.files_not_found, 1u);
    EXPECT_EQ(run.result.gazes_with_token, 4u);  // the row of the empty target is mapped with its file
    // There is one message per viewed file, and none for the empty and the NULL path. The last row
    // views b.cpp under an empty target, which does not bring a second message for b.cpp.
    EXPECT_EQ(run.statuses, (std::vector<std::string>{"Identify tokens for C:\\p\\src\\a.cpp",
                                                      "Identify tokens for C:\\p\\src\\gone.cpp",
                                                      "Identify tokens for C:\\p\\src\\b.cpp"}));
    // A missing file is printed with forward slashes and a lower-case drive letter, while the
    // status message keeps the path as it was recorded. A match prints the unit's own filename.
    EXPECT_EQ(run.out,
              "Found matching srcML unit: src/a.cpp\n"
              "Cannot locate srcML unit filename: c:/p/src/gone.cpp\n"
              "Found matching srcML unit: src/b.cpp\n");
    EXPECT_TRUE(run.backupSeen);
    EXPECT_EQ(filesIn(dir), before) << "the backup copy must be gone";

    const auto mapped = mappedRows(dbPath);
    std::vector<std::string> tokens;
    for (const auto& row : mapped) tokens.push_back(text(row.token));
    // Four of the seven rows have a token, which is the count checked above, so WHITESPACE counts
    // as one. The gone.cpp row and the two rows without a path stay NULL.
    EXPECT_EQ(tokens, (std::vector<std::string>{"x", "<NULL>", "int", "return", "<NULL>", "<NULL>", "WHITESPACE"}));
}

// A path viewed under two gaze targets is mapped once per pair but counted once, whether
// its unit is found or not, with or without overwrite.
TEST(IdentifyTokens, AFileViewedUnderTwoTargetsCountsOnce) {
    TempDir dir;
    const auto archive = writeArchive(dir, archiveXml({exampleUnit("src/a.cpp")}));
    const std::string a = "C:\\p\\src\\a.cpp";
    const std::string gone = "C:\\p\\src\\gone.cpp";
    makeMappingStudy(dir, {{1, a, 2, 10, {}, {}, std::string("a.cpp")},
                           {2, gone, 1, 1, {}, {}, std::string("gone.cpp")},
                           {3, a, 2, 3, {}, {}, std::string("a.cpp - Editor")},
                           {4, gone, 1, 2, {}, {}, std::string("gone.cpp - Editor")}});
    // The second pass works on the database the first has already mapped. Overwrite makes it map
    // the same rows again, so the same counts are expected: rows 1 and 3 get a token, rows 2 and 4
    // have no unit.
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "first run");
        const TokensRun run = identify(dir, archive, overwrite);
        EXPECT_EQ(run.statuses, (std::vector<std::string>{"Identify tokens for " + a, "Identify tokens for " + gone,
                                                          "Identify tokens for " + a, "Identify tokens for " + gone}));
        EXPECT_EQ(run.result.files_mapped, 1u);
        EXPECT_EQ(run.result.files_not_found, 1u);
        EXPECT_EQ(run.result.gazes_with_token, 2u);
    }
}

TEST(IdentifyTokens, DatabaseWithoutViewedFilesStillReadsTheArchive) {
    TempDir dir;
    // The only row has no path, so there is nothing to map.
    makeMappingStudy(dir, {{1, {}, {}, {}, {}, {}, std::string("Browser")}});
    const auto archive = writeArchive(dir, archiveXml({exampleUnit()}));
    const TokensRun run = identify(dir, archive);
    EXPECT_TRUE(run.statuses.empty());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.result.files_mapped + run.result.files_not_found + run.result.gazes_with_token, 0u);

    // The root element is never closed. No file needs the archive, yet it must still be rejected,
    // so it has to be read before or regardless of the search for viewed files.
    writeFile(archive, "<unit xmlns=\"http://www.srcML.org/srcML/src\">");
    EXPECT_THROW(identify(dir, archive), VelmorError);
}

TEST(IdentifyTokens, UnusableArchiveFailsNamingItAndChangesNothing) {
    TempDir dir;
    const std::string dbPath = makeMappingStudy(dir, {{1, std::string("a.cpp"), 2, 10}});
    const auto before = snapshot(dbPath);
    // Listed before any archive is written, which is why the loop removes the archive before it
    // compares the folder again.
    const auto files = filesIn(dir);
    const std::string good = archiveXml({exampleUnit()});
    // The first archive is cut off half way and so is not well-formed. The second is well-formed
    // XML, but its root is not a srcML unit.
    for (const std::string& xml : {good.substr(0, good.size() / 2), std::string("<session/>")}) {
        const auto archive = writeArchive(dir, xml);
        try {
            identify(dir, archive);
            ADD_FAILURE() << "the archive was accepted";
        } catch (const VelmorError& e) {
            // The message has to begin with the archive's path; finding it somewhere inside is not
            // enough.
            EXPECT_EQ(std::string(e.what()).rfind(archive, 0), 0u) << e.what();
        }
        std::filesystem::remove(archive);
        EXPECT_EQ(snapshot(dbPath), before);
        EXPECT_EQ(filesIn(dir), files);
    }
}

TEST(IdentifyTokens, StoppedRunLeavesEveryPassWholeOrAbsent) {
    TempDir dir;
    const auto archive = writeArchive(dir, archiveXml({exampleUnit("a.cpp"), exampleUnit("b.cpp")}));
    const std::string dbPath = makeMappingStudy(
        dir, {{1, std::string("/w/a.cpp"), 2, 10}, {2, std::string("/w/a.cpp"), 1, 1}, {3, std::string("/w/b.cpp"), 2, 10},
              {4, std::string("/w/b.cpp"), 1, 1}});
    // The token pass of b.cpp fails half way through its writes.
    {
        sqlite::Connection conn(dbPath);
        // The trigger fires only on updates of source_token, so the syntactic pass, which writes
        // other columns, gets through. Only the row with event time 4, the second of b.cpp, is
        // refused.
        conn.exec("CREATE TRIGGER stop BEFORE UPDATE OF source_token ON ide_context "
                  "WHEN NEW.event_time = 4 BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
    EXPECT_THROW(identify(dir, archive), sqlite::Error);
    auto mapped = mappedRows(dbPath);
    // The passes of a.cpp were finished before the failure in b.cpp, so its tokens stay.
    EXPECT_EQ(text(mapped[0].token), "x");
    EXPECT_EQ(text(mapped[1].token), "int");
    // Positions 2 and 3 are the rows with event times 3 and 4. Row 3 must be NULL as well,
    // although the trigger never refuses it.
    for (const int i : {2, 3}) {
        EXPECT_NE(text(mapped[i].context), "<NULL>");  // b.cpp's syntactic pass was committed
        EXPECT_TRUE(sqlite::isNull(mapped[i].token));   // its token pass not at all
    }
    // The backup copy is removed after a failed run too.
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"archive.xml", "study.db3"}));

    // Once mended, a run without overwrite finishes b.cpp and leaves a.cpp as it was.
    {
        sqlite::Connection conn(dbPath);
        conn.exec("DROP TRIGGER stop");
        // Marks the rows of a.cpp. If the next run mapped them again, it would replace 'kept' with
        // a real token type.
        conn.exec("UPDATE ide_context SET source_token_type = 'kept' WHERE event_time IN (1, 2)");
    }
    const TokensRun run = identify(dir, archive);
    // Counts the two rows of b.cpp that this run mapped, not the two that already had a token.
    EXPECT_EQ(run.result.gazes_with_token, 2u);
    mapped = mappedRows(dbPath);
    EXPECT_EQ(text(mapped[0].tokenType), "kept");
    EXPECT_EQ(text(mapped[2].token), "x");
    EXPECT_EQ(text(mapped[3].token), "int");
}

TEST(IdentifyTokens, FixationsGeneratedAfterMappingCarryTheTokens) {
    TempDir dir;
    const auto archive = writeArchive(dir, archiveXml({exampleUnit("src/a.cpp")}));
    // Four dwells of 30 samples, 300 pixels or more apart, each on one place of a.cpp.
    struct Dwell {
        double x, y;
        std::int64_t line, col;
        std::string token;
    };
    const std::vector<Dwell> dwells = {
        {100, 100, 2, 10, "x"}, {400, 120, 2, 3, "return"}, {700, 300, 1, 5, "main"}, {200, 500, 1, 12, "{"}};
    std::vector<ContextRow> rows;
    // Event times run on without a gap: 1000 to 1029 for the first dwell, 1030 to 1059 for the
    // second, up to 1119 for the last. The gaze rows below use the same formula, because the event
    // time is what ties a gaze to its source position.
    for (std::size_t d = 0; d < dwells.size(); ++d)
        for (int i = 0; i < 30; ++i)
            rows.push_back({static_cast<std::int64_t>(1000 + d * 30 + i), std::string("/w/src/a.cpp"), dwells[d].line,
                            dwells[d].col, {}, {}, std::string("a.cpp")});
    const std::string dbPath = makeMappingStudy(dir, rows);
    {
        sqlite::Connection conn(dbPath);
        conn.exec("INSERT INTO session (session_id, participant_id) VALUES (1, 'p1')");
        sqlite::Statement gaze(conn,
                               "INSERT INTO gaze (event_time, session_id, calibration_id, participant_id, tracker_time, "
                               "system_time, x, y, left_pupil_diameter, left_validation, right_pupil_diameter, "
                               "right_validation) VALUES (?, 1, 1, 'p1', ?, ?, ?, ?, 3.0, 1, 4.0, 1)");
        for (std::size_t d = 0; d < dwells.size(); ++d) {
            for (int i = 0; i < 30; ++i) {
                const auto event = static_cast<std::int64_t>(1000 + d * 30 + i);
                gaze.bind(1, event);
                gaze.bind(2, event);
                // Ten milliseconds from sample to sample, so the 30 samples of a dwell cover 290
                // ms.
                gaze.bind(3, event * 10);
                // The jitter stays within 2 pixels in x and 1 in y, far less than the distance
                // between dwells, so a dwell holds together as one fixation.
                gaze.bind(4, dwells[d].x + (i % 5) - 2);
                gaze.bind(5, dwells[d].y + (i % 3) - 1);
                gaze.run();
            }
        }
    }
    // Has to come before the fixations are generated, since they copy the tokens that the gazes
    // have by then.
    identify(dir, archive);
    commands::FixationSettings idt;
    idt.algorithm = "IDT";
    {
        QuietStdout quiet;
        commands::generateFixationData(dir.folder(), "study.db3", idt, Progress{});
    }
    sqlite::Connection conn(dbPath);
    sqlite::Statement st(conn,
                         "SELECT token, syntactic_category, xpath, source_file_line, source_file_col FROM fixation "
                         "ORDER BY fixation_order_number");
    std::vector<std::string> tokens;
    while (st.step()) {
        tokens.push_back(text(st.column(0)));
        // The category path starts at the unit and the xpath names the unit by its filename in the
        // archive, not by the recorded /w/src/a.cpp.
        EXPECT_EQ(text(st.column(1)).rfind("unit", 0), 0u);
        EXPECT_EQ(text(st.column(2)).rfind("//src:unit[@filename='src/a.cpp']", 0), 0u);
    }
    // Exactly four tokens in dwell order also shows that each dwell became one fixation, neither
    // split nor merged with the next.
    EXPECT_EQ(tokens, (std::vector<std::string>{"x", "return", "main", "{"}));
}

}  // namespace
