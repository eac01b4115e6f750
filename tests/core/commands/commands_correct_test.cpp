// Correct Fixation Runs on studies with a known truth: the copy without correction, the
// offset estimated on drifted and undrifted studies, the choice of runs, and the refusals.
#include "commands/commands.h"
#include "core/drift_study.h"
#include "db/sqlite.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <fstream>
#include <set>

namespace velmor::test {
namespace {

using commands::correctFixationRuns;
using correction::CorrectionSettings;

CorrectionSettings settingsOf(std::optional<std::int64_t> offset, std::int64_t snap) {
    CorrectionSettings s;
    s.offset = offset;
    s.snap = snap;
    return s;
}

std::string dbPath(const DriftStudy& study) { return platform::joinPath(study.db_folder, study.db_name); }

// Every column of a run's fixations but the ids, in order, with their samples.
std::vector<Row> fixationsOf(const std::string& db, std::int64_t run) {
    sqlite::Connection conn(db, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement st(conn,
                         "SELECT fixation_start_event_time, fixation_order_number, x, y, fixation_target, source_file_line, "
                         "source_file_col, token, syntactic_category, xpath, left_pupil_diameter, right_pupil_diameter, "
                         "duration, typeof(x), typeof(y), (SELECT group_concat(event_time) FROM "
                         "(SELECT event_time FROM fixation_gaze WHERE fixation_gaze.fixation_id = fixation.fixation_id ORDER BY rowid)) "
                         "FROM fixation WHERE fixation_run_id = ? ORDER BY fixation_order_number");
    st.bind(1, run);
    return st.all();
}

std::vector<Row> runsOf(const std::string& db) {
    sqlite::Connection conn(db, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement st(conn, "SELECT fixation_run_id, session_id, date_time, filter FROM fixation_run ORDER BY fixation_run_id");
    return st.all();
}

DriftSettings small(double constant, double growth, BaseY base = BaseY::Top) {
    DriftSettings s;
    s.constant_lines = constant;
    s.growth_lines_per_minute = growth;
    s.seconds = 40;
    s.sessions = 2;
    s.base = base;
    return s;
}

TEST(CorrectFixationRuns, WithoutOffsetAndSnapTheNewRunKeepsItsSourcesLines) {
    TempDir dir;
    const DriftStudy study = buildDriftStudy(dir.folder(), driftFiles(60), small(0.5, 0.3));
    const auto result =
        correctFixationRuns(study.db_folder, study.db_name, study.archive, {study.runs[1]}, settingsOf(0, 0), {});
    ASSERT_EQ(result.runs.size(), 1u);
    const auto& run = result.runs.front();
    EXPECT_EQ(run.source_run, study.runs[1]);
    EXPECT_EQ(run.changed_line, 0u);
    // Every line, y, x and sample stays; a column stays but where it lay at its line's end (on
    // whitespace), which says only that the eye was right of the line: there x gives it.
    const auto before = fixationsOf(dbPath(study), study.runs[1]);
    const auto after = fixationsOf(dbPath(study), run.run);
    ASSERT_EQ(before.size(), after.size());
    EXPECT_GT(after.size(), 50u);
    std::size_t columns_changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        for (const std::size_t c : {0, 1, 2, 3, 4, 5, 13, 14, 15}) EXPECT_EQ(after[i][c], before[i][c]) << i << " " << c;
        if (after[i][6] != before[i][6]) {
            ++columns_changed;
            EXPECT_EQ(before[i][7], Value{"WHITESPACE"}) << i;
        }
    }
    EXPECT_LT(columns_changed, before.size() / 10);

    const auto runs = runsOf(dbPath(study));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[2][0], Value{run.run});
    EXPECT_EQ(runs[2][1], runs[1][1]);  // the same session
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(runs[2][2]));
    EXPECT_EQ(runs[2][3], Value{"IDT,125,10,gap=75,drift=none,snap=0,source=" + platform::intToText(study.runs[1]) +
                                ",archive=" + correction::archiveDigest(study.archive) + ",tabs=" +
                                platform::intToText(run.tab_width)});
}

// Where the samples' rows lie in their tables changes nothing: the same study with its plug-in
// rows in reverse order gives the same corrected run, its line geometry taken from the first
// sample in event order. The run of the second session only, so
// that the gaze rows of the first are passed over.
TEST(CorrectFixationRuns, TheOrderOfThePluginRowsChangesNothing) {
    TempDir dir, reversed_dir;
    const DriftStudy study = buildDriftStudy(dir.folder(), driftFiles(60), small(0.5, 0.3));
    const DriftStudy reversed = buildDriftStudy(reversed_dir.folder(), driftFiles(60), small(0.5, 0.3));
    // The samples of a fixation disagree on where its line lies (a view scrolled by a few
    // pixels), so that which sample gives the geometry shows.
    // Samples without their gaze row: stretches longer than a few rows, and the last ones.
    for (const DriftStudy* s : {&study, &reversed}) {
        sqlite::Connection conn(dbPath(*s));
        conn.exec("UPDATE ide_context SET editor_line_base_y = editor_line_base_y + 4 * (event_time % 3)");
        conn.exec("DELETE FROM gaze WHERE rowid IN (SELECT rowid FROM (SELECT rowid, row_number() OVER (ORDER BY rowid) AS k "
                  "FROM gaze) WHERE k % 500 < 40) OR rowid IN (SELECT rowid FROM gaze ORDER BY rowid DESC LIMIT 20)");
    }
    {
        sqlite::Connection conn(dbPath(reversed));
        conn.exec("CREATE TABLE kept AS SELECT * FROM ide_context ORDER BY rowid DESC");
        conn.exec("DELETE FROM ide_context");
        conn.exec("INSERT INTO ide_context SELECT * FROM kept ORDER BY rowid");
        conn.exec("DROP TABLE kept");
    }
    ASSERT_EQ(fixationsOf(dbPath(study), study.runs[1]), fixationsOf(dbPath(reversed), reversed.runs[1]));
    const auto in_order = correctFixationRuns(study.db_folder, study.db_name, study.archive, {study.runs[1]}, {}, {});
    const auto out_of_order =
        correctFixationRuns(reversed.db_folder, reversed.db_name, reversed.archive, {reversed.runs[1]}, {}, {});
    const auto corrected = fixationsOf(dbPath(study), in_order.runs.at(0).run);
    EXPECT_EQ(corrected, fixationsOf(dbPath(reversed), out_of_order.runs.at(0).run));
    EXPECT_GT(in_order.runs[0].changed_line, 0u);
    EXPECT_NE(corrected, fixationsOf(dbPath(study), study.runs[1]));
}

TEST(CorrectFixationRuns, AFixedOffsetMovesYAndTheLines) {
    TempDir dir;
    const DriftStudy study = buildDriftStudy(dir.folder(), driftFiles(60), small(1.0, 0.0));
    const auto result = correctFixationRuns(study.db_folder, study.db_name, study.archive, {study.runs[0]}, settingsOf(18, 0), {});
    const auto before = fixationsOf(dbPath(study), study.runs[0]);
    const auto after = fixationsOf(dbPath(study), result.runs.at(0).run);
    ASSERT_EQ(before.size(), after.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        // y moves with the line; where the line would leave the text, both stay as they were.
        if (after[i][3] == before[i][3] && after[i][5] == before[i][5]) {
            ++kept;
            continue;
        }
        EXPECT_DOUBLE_EQ(std::get<double>(after[i][3]), std::get<double>(before[i][3]) - 18.0);
        EXPECT_EQ(after[i][2], before[i][2]);    // x
        EXPECT_EQ(after[i][15], before[i][15]);  // samples
    }
    EXPECT_LT(kept, before.size() / 10);
    EXPECT_EQ(result.runs[0].median_offset, 18.0);
    EXPECT_GT(result.runs[0].changed_line, before.size() / 2);
    // A drift of one line, taken off: most fixations are back on their line.
    EXPECT_GT(accuracyOf(study, {result.runs[0].run}).line, accuracyOf(study, {study.runs[0]}).line + 0.3);
}

// The snap places fixations once the offsets are chosen: it never changes them.
TEST(CorrectFixationRuns, TheOffsetsDoNotDependOnTheSnap) {
    TempDir dir;
    DriftSettings drift;
    drift.seconds = 60;
    drift.sessions = 2;
    const DriftStudy study = buildDriftStudy(dir.folder(), driftFiles(), drift);
    const auto unsnapped = correctFixationRuns(study.db_folder, study.db_name, study.archive, study.runs, settingsOf(std::nullopt, 0), {});
    const auto snapped = correctFixationRuns(study.db_folder, study.db_name, study.archive, study.runs, settingsOf(std::nullopt, 2), {});
    ASSERT_EQ(unsnapped.runs.size(), 2u);
    ASSERT_EQ(snapped.runs.size(), 2u);
    for (std::size_t r = 0; r < 2; ++r) {
        const auto a = fixationsOf(dbPath(study), unsnapped.runs[r].run);
        const auto b = fixationsOf(dbPath(study), snapped.runs[r].run);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i][3], b[i][3]) << r << " " << i;  // y
        EXPECT_NE(unsnapped.runs[r].median_offset, 0.0);
    }
}

// The auto offset against the truth: a drifted study brought back to the same study without
// drift, on line and on token; a study without drift loses nothing.
TEST(CorrectFixationRuns, AutoBringsADriftedStudyBackAndHarmsNone) {
    for (const BaseY base : {BaseY::Top, BaseY::Bottom, BaseY::Fixed}) {
        SCOPED_TRACE(static_cast<int>(base));
        TempDir drifted_dir, plain_dir;
        DriftSettings drift;  // half a line, a third more per minute, 150 s, three sessions
        drift.base = base;
        DriftSettings none = drift;
        none.constant_lines = 0;
        none.growth_lines_per_minute = 0;
        const DriftStudy drifted = buildDriftStudy(drifted_dir.folder(), driftFiles(), drift);
        const DriftStudy plain = buildDriftStudy(plain_dir.folder(), driftFiles(), none);

        const auto corrected = correctFixationRuns(drifted.db_folder, drifted.db_name, drifted.archive, {}, {}, {});
        const auto kept = correctFixationRuns(plain.db_folder, plain.db_name, plain.archive, {}, {}, {});
        const auto unsnapped = correctFixationRuns(plain.db_folder, plain.db_name, plain.archive, {}, settingsOf(std::nullopt, 0), {});
        const auto nothing = correctFixationRuns(plain.db_folder, plain.db_name, plain.archive, {}, settingsOf(0, 0), {});
        const auto ids = [](const commands::CorrectionResult& r) {
            std::vector<std::int64_t> out;
            for (const auto& run : r.runs) out.push_back(run.run);
            return out;
        };
        const Accuracy drifted_raw = accuracyOf(drifted, drifted.runs);
        const Accuracy plain_raw = accuracyOf(plain, plain.runs);
        const Accuracy drifted_fixed = accuracyOf(drifted, ids(corrected));
        const Accuracy plain_auto = accuracyOf(plain, ids(kept));
        const Accuracy plain_auto_unsnapped = accuracyOf(plain, ids(unsnapped));
        const Accuracy plain_none = accuracyOf(plain, ids(nothing));
        std::cout << "line/token: drifted " << drifted_raw.line << "/" << drifted_raw.token << ", corrected "
                  << drifted_fixed.line << "/" << drifted_fixed.token << "; without drift " << plain_raw.line << "/"
                  << plain_raw.token << ", auto " << plain_auto.line << "/" << plain_auto.token << ", auto without snap "
                  << plain_auto_unsnapped.line << "\n";
        ASSERT_GT(drifted_raw.fixations, 1000u);
        EXPECT_LT(drifted_raw.line, plain_raw.line - 0.2);  // the drift does harm
        // At most three points fewer on their true line than without drift, and as many on their token.
        EXPECT_GE(drifted_fixed.line, plain_raw.line - 0.03);
        EXPECT_GE(drifted_fixed.token, plain_raw.token);
        // Do no harm: auto keeps as many fixations on their true line as none does.
        EXPECT_EQ(plain_none.line, plain_raw.line);
        EXPECT_GE(plain_auto_unsnapped.line, plain_none.line - 0.01);
        EXPECT_GE(plain_auto.line, plain_none.line - 0.01);
    }
}

// As real recordings are (tab-indented files drawn with tabs 6 wide, one double-spaced, gazes
// right of a line's end recorded at its end column): the drifted study back on its tokens as
// well as the same study without drift stored, and the undrifted study's lines kept.
TEST(CorrectFixationRuns, AutoOnARealisticStudy) {
    TempDir drifted_dir, plain_dir;
    DriftSettings drift = realisticDrift();
    drift.seconds = 100;
    DriftSettings none = drift;
    none.constant_lines = 0;
    none.growth_lines_per_minute = 0;
    const DriftStudy drifted = buildDriftStudy(drifted_dir.folder(), realisticFiles(), drift);
    const DriftStudy plain = buildDriftStudy(plain_dir.folder(), realisticFiles(), none);
    const auto corrected = correctFixationRuns(drifted.db_folder, drifted.db_name, drifted.archive, {}, {}, {});
    const auto kept = correctFixationRuns(plain.db_folder, plain.db_name, plain.archive, {}, settingsOf(std::nullopt, 0), {});
    std::vector<std::int64_t> corrected_runs, kept_runs;
    for (const auto& run : corrected.runs) {
        corrected_runs.push_back(run.run);
        EXPECT_EQ(run.tab_width, 6);
        EXPECT_TRUE(run.tab_width_learned);
    }
    for (const auto& run : kept.runs) {
        kept_runs.push_back(run.run);
        EXPECT_EQ(run.changed_line, 0u);
        EXPECT_EQ(run.median_offset, 0.0);
    }
    const Accuracy plain_raw = accuracyOf(plain, plain.runs);
    const Accuracy fixed = accuracyOf(drifted, corrected_runs);
    std::cout << "realistic: drifted corrected " << fixed.line << "/" << fixed.token << ", without drift stored "
              << plain_raw.line << "/" << plain_raw.token << "\n";
    EXPECT_GE(fixed.token, plain_raw.token);
    EXPECT_GE(fixed.line, plain_raw.line - 0.03);
    EXPECT_EQ(accuracyOf(plain, kept_runs).line, plain_raw.line);
}

TEST(CorrectFixationRuns, WithoutRunsEveryUncorrectedRunOnceForTheSameSettings) {
    TempDir dir;
    const DriftStudy study = buildDriftStudy(dir.folder(), driftFiles(40), small(0.5, 0.0));
    {
        sqlite::Connection conn(dbPath(study));
        conn.exec("INSERT INTO fixation_run (fixation_run_id, session_id, date_time, filter) VALUES (42, 9, 42, NULL)");
    }
    const auto first = correctFixationRuns(study.db_folder, study.db_name, study.archive, {}, {}, {});
    ASSERT_EQ(first.runs.size(), 2u);  // not the run without settings
    EXPECT_EQ(first.runs[0].source_run, study.runs[0]);
    EXPECT_EQ(first.runs[1].source_run, study.runs[1]);
    EXPECT_TRUE(correctFixationRuns(study.db_folder, study.db_name, study.archive, {}, {}, {}).runs.empty());
    // Other settings correct the sources again, never a correction.
    const auto other = correctFixationRuns(study.db_folder, study.db_name, study.archive, {}, settingsOf(std::nullopt, 1), {});
    ASSERT_EQ(other.runs.size(), 2u);
    EXPECT_EQ(other.runs[0].source_run, study.runs[0]);
    // Named runs that have this correction already: skipped, and said so.
    const auto skipped = correctFixationRuns(study.db_folder, study.db_name, study.archive, {study.runs[1]}, {}, {});
    EXPECT_TRUE(skipped.runs.empty());
    ASSERT_EQ(skipped.skipped.size(), 1u);
    EXPECT_NE(commands::correctionSummary(skipped).find("has this correction already"), std::string::npos);
    // Another archive makes another correction.
    const std::string other_archive = platform::joinPath(study.db_folder, "other.xml");
    std::filesystem::copy_file(study.archive, other_archive);
    {
        std::ofstream(other_archive, std::ios::app) << "\n";
    }
    EXPECT_EQ(correctFixationRuns(study.db_folder, study.db_name, other_archive, {}, {}, {}).runs.size(), 2u);
    // Named runs with --again: each once, in the order given, even when corrected before.
    const auto named = correctFixationRuns(study.db_folder, study.db_name, study.archive,
                                           {study.runs[1], study.runs[0], study.runs[1]}, {}, {}, true);
    ASSERT_EQ(named.runs.size(), 2u);
    EXPECT_EQ(named.runs[0].source_run, study.runs[1]);
    EXPECT_EQ(named.runs[1].source_run, study.runs[0]);
    EXPECT_LT(named.runs[0].run, named.runs[1].run);
    EXPECT_NE(commands::correctionSummary(named).find("Run " + platform::intToText(study.runs[1]) + " corrected as run "),
              std::string::npos);
}

TEST(CorrectFixationRuns, BadInputIsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    const DriftStudy study = buildDriftStudy(dir.folder(), driftFiles(40), small(0.5, 0.0));
    const auto before = runsOf(dbPath(study));
    const auto correct = [&](const std::vector<std::int64_t>& runs, const CorrectionSettings& s,
                             const std::string& archive) {
        return correctFixationRuns(study.db_folder, study.db_name, archive, runs, s, {});
    };
    const auto message = [&](auto&& call) -> std::string {
        try {
            call();
        } catch (const VelmorError& e) {
            return e.what();
        }
        return "no error";
    };
    // The core names the run and the database; the command line adds where the runs are listed.
    EXPECT_EQ(message([&] { correct({999}, {}, study.archive); }), "there is no fixation run 999 in " + dbPath(study));
    EXPECT_THROW(correct({999}, {}, study.archive), commands::UnknownFixationRun);
    EXPECT_NE(message([&] { correct({}, settingsOf(std::nullopt, -1), study.archive); }).find("snap"), std::string::npos);
    writeFile(dir.file("broken.xml"), "<unit");
    EXPECT_NE(message([&] { correct({}, {}, dir.file("broken.xml")); }).find("broken.xml"), std::string::npos);
    EXPECT_NE(message([&] { correct({}, {}, dir.file("missing.xml")); }).find("missing.xml"), std::string::npos);
    EXPECT_EQ(runsOf(dbPath(study)), before);

    const auto made = correct({study.runs[0]}, {}, study.archive);
    EXPECT_NE(message([&] { correct({study.runs[1], made.runs[0].run}, {}, study.archive); }).find("is a correction"),
              std::string::npos);
    EXPECT_EQ(runsOf(dbPath(study)).size(), before.size() + 1);

    writeFile(dir.file("other.db3"), "");
    {
        sqlite::Connection conn(dir.file("other.db3"));
        conn.exec("CREATE TABLE notes (x)");
    }
    EXPECT_NE(message([&] { correctFixationRuns(dir.folder(), "other.db3", study.archive, {}, {}, {}); })
                  .find("not a study database"),
              std::string::npos);
    sqlite::Connection conn(dir.file("other.db3"), sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement tables(conn, "SELECT count(*) FROM sqlite_master");
    EXPECT_EQ(tables.all().at(0).at(0), Value{std::int64_t{1}});
    // No backup copy is left beside the database.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("backup", 0), std::string::npos) << entry.path();
}

// An archive that holds none of a run's files makes no correction: nothing is written, the run is
// named with the reason, and a later correction with the right archive is not passed over.
TEST(CorrectFixationRuns, AWrongArchiveWritesNothing) {
    TempDir dir;
    const DriftStudy study = buildDriftStudy(dir.folder(), driftFiles(40), small(0.5, 0.0));
    const std::string wrong = dir.file("wrong.xml");
    writeFile(wrong, archiveXml({plainUnit("src/other/Main.java", "class Main {}\n")}));
    const auto before = runsOf(dbPath(study));
    const auto result = correctFixationRuns(study.db_folder, study.db_name, wrong, {}, {}, {});
    EXPECT_TRUE(result.runs.empty());
    ASSERT_EQ(result.failed.size(), 2u);
    EXPECT_EQ(result.failed[0].first, study.runs[0]);
    EXPECT_NE(result.failed[0].second.find("has a unit in " + wrong), std::string::npos) << result.failed[0].second;
    EXPECT_NE(commands::correctionSummary(result).find("Run " + platform::intToText(study.runs[0]) + " not corrected: "),
              std::string::npos);
    EXPECT_EQ(runsOf(dbPath(study)), before);
    EXPECT_EQ(correctFixationRuns(study.db_folder, study.db_name, study.archive, {}, {}, {}).runs.size(), 2u);

    // A run with no fixation on a source file is skipped, not failed.
    {
        sqlite::Connection conn(dbPath(study));
        conn.exec("UPDATE ide_context SET source_file_path = NULL");
    }
    const auto none = correctFixationRuns(study.db_folder, study.db_name, study.archive, {study.runs[0]}, settingsOf(5, 1), {});
    EXPECT_TRUE(none.failed.empty());
    ASSERT_EQ(none.skipped.size(), 1u);
    EXPECT_EQ(none.skipped[0].second, "none of its fixations is on a source file");
}

// Rows a study may hold: a start that is NULL or text, event times that are not whole numbers,
// a line height out of range.
TEST(CorrectFixationRuns, OddRowsAreCopiedOrRefusedByName) {
    TempDir dir;
    const DriftStudy study = buildDriftStudy(dir.folder(), driftFiles(40), small(1.0, 0.5));
    {
        sqlite::Connection conn(dbPath(study));
        conn.exec("UPDATE fixation SET fixation_start_event_time = NULL WHERE fixation_order_number = 3");
        conn.exec("UPDATE fixation SET fixation_start_event_time = 'soon' WHERE fixation_order_number = 4");
        conn.exec("UPDATE fixation_gaze SET event_time = event_time + 0.5 WHERE rowid = 1");
        conn.exec("UPDATE fixation_gaze SET event_time = 'later' WHERE rowid = 2");
    }
    const auto result = correctFixationRuns(study.db_folder, study.db_name, study.archive, study.runs, {}, {});
    ASSERT_EQ(result.runs.size(), 2u);
    {
        sqlite::Connection conn(dbPath(study), sqlite::Connection::Mode::ReadOnly);
        sqlite::Statement st(conn, "SELECT count(*) FROM fixation_gaze g JOIN fixation f ON f.fixation_id = g.fixation_id "
                                   "WHERE f.fixation_run_id = ? AND (g.event_time = 'later' OR typeof(g.event_time) = 'real')");
        st.bind(1, result.runs[0].run);
        EXPECT_EQ(st.all().at(0).at(0), Value{std::int64_t{2}});  // copied as stored
    }
    for (const auto& run : result.runs) EXPECT_EQ(run.fixations, fixationsOf(dbPath(study), run.source_run).size());

    {
        sqlite::Connection conn(dbPath(study));
        conn.exec("UPDATE ide_context SET editor_line_height = 1e-9 WHERE rowid = (SELECT min(rowid) + 5 FROM ide_context)");
    }
    const auto before = runsOf(dbPath(study));
    const auto refused = correctFixationRuns(study.db_folder, study.db_name, study.archive, study.runs, settingsOf(3, 2), {});
    ASSERT_EQ(refused.failed.size(), 1u);
    EXPECT_NE(refused.failed[0].second.find("line height of 1e-09 px, out of range (1.0 to 1000.0 px)"), std::string::npos)
        << refused.failed[0].second;
    EXPECT_EQ(refused.runs.size(), 1u);  // the other run goes on
    EXPECT_EQ(runsOf(dbPath(study)).size(), before.size() + 1);
}

// Another program holds the study's write lock longer than the correction waits: it stops with
// the writers' message and what it had corrected; the run it committed stays.
TEST(CorrectFixationRuns, ALockedStudyStopsItWithTheRunsCorrected) {
    TempDir dir;
    const DriftStudy study = buildDriftStudy(dir.folder(), driftFiles(40), small(0.5, 0.0));
    ASSERT_EQ(study.runs.size(), std::size_t{2});
    sqlite::Connection other;
    Progress progress;
    progress.status = [&](const std::string& text) {
        // The second run: the first is stored.
        if (text == "Correcting run " + std::to_string(study.runs[1])) {
            other = sqlite::Connection(dbPath(study));
            other.exec("BEGIN IMMEDIATE");
        }
    };
    try {
        correctFixationRuns(study.db_folder, study.db_name, study.archive, {}, {}, progress);
        FAIL() << "the command did not stop";
    } catch (const VelmorError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "another program is writing to the study database " + dbPath(study) +
                      ": it stayed locked for more than 5 seconds. 1 of 2 fixation runs were corrected; run the "
                      "command again once the other program is done");
    }
    other.exec("ROLLBACK");
    other.close();
    EXPECT_EQ(runsOf(dbPath(study)).size(), std::size_t{3});
}

}  // namespace
}  // namespace velmor::test
