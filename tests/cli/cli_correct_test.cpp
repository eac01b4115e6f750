// velmor-cli correct, and the reports that then read the newest correction of a run.
#include "cli.h"
#include "cli/cli_support.h"
#include "core/drift_study.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace velmor;
using namespace velmor::test;

namespace {

// Members are initialised in the order they are declared, and the later ones read the earlier: dir
// must come before study, and study before db, run0 and run1. GoogleTest builds a new fixture for
// each test, so corrections written by one test are not seen by the other.
class CliCorrect : public ::testing::Test {
protected:
    // Static, because it is called while the fixture's own members are still being initialised.
    // The two sessions give the two runs, run0 and run1, that the tests name.
    static DriftSettings settings() {
        DriftSettings s;
        s.seconds = 30;
        s.sessions = 2;
        return s;
    }
    TempDir dir;
    DriftStudy study = buildDriftStudy(dir.folder(), driftFiles(40), settings());
    std::string db = study.db_folder + study.db_name;
    std::string run0 = std::to_string(study.runs[0]);
    std::string run1 = std::to_string(study.runs[1]);
};

// Collects the first column of a CSV file, each value followed by a blank. The header line is read
// and dropped first, so a table with rows "3,a" and "4,b" gives "3 4 ". The rows stay in file
// order, which lets a caller check the order as well as the ids.
std::string runMeasuresIds(const std::filesystem::path& csv) {
    std::ifstream in(csv);
    std::string line, ids;
    std::getline(in, line);
    while (std::getline(in, line)) ids += line.substr(0, line.find(',')) + " ";
    return ids;
}

TEST_F(CliCorrect, CorrectsEveryRunAndSumsItUp) {
    const auto r = runCli({"correct", db, study.archive});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Correcting run " + run0 + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Run " + run1 + " corrected as run "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" px (least "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" changed line, on a token "), std::string::npos) << r.err;
    // Once for the same settings; a second time there is nothing left.
    const auto again = runCli({"correct", db, study.archive, "--offset", "auto", "--snap", "2"});
    // The options spelled out here are equal to the defaults of the first call, so they count as
    // the same correction and the command succeeds with nothing to do.
    EXPECT_EQ(again.code, 0);
    const std::string nothing = "No fixation run to correct: every run has this correction already (2 runs)\n";
    // Compares the end of the output with the expected line. The min keeps the start position from
    // wrapping below zero when the output is shorter than that line; substr would then throw
    // instead of letting the test report the text. The count stays at 2 runs although the study by
    // now also holds their corrections.
    EXPECT_EQ(again.err.substr(again.err.size() - std::min(again.err.size(), nothing.size())), nothing) << again.err;
    // A named run: said so, written only with --again.
    const auto skipped = runCli({"correct", db, study.archive, "--run", run0});
    EXPECT_EQ(skipped.code, 0);
    // A skipped run is not a failure: the exit code stays 0 and the message names the option that
    // writes another correction.
    EXPECT_NE(skipped.err.find("Run " + run0 + " skipped: it has this correction already (--again writes another)"),
              std::string::npos) << skipped.err;
    const auto forced = runCli({"correct", db, study.archive, "--run", run0, "--again"});
    EXPECT_EQ(forced.code, 0);
    // From here on run0 has two corrections and run1 has one, so the reports below must choose the
    // newest for run0.
    EXPECT_NE(forced.err.find("Run " + run0 + " corrected as run "), std::string::npos) << forced.err;

    // The reports read each run's newest correction, unless runs are named.
    const auto out = dir.path() / "all", named = dir.path() / "named";
    // Two separate folders, because measures refuses to replace tables that are already there.
    std::filesystem::create_directory(out);
    std::filesystem::create_directory(named);
    const auto m = runCli({"measures", db, study.archive, out.string()});
    ASSERT_EQ(m.code, 0) << m.err;
    EXPECT_NE(m.err.find("; run " + run0 + " read as its correction "), std::string::npos) << m.err;
    // The rows carry the id of the correction that was read, so the id of the original run must
    // not turn up in the first column.
    EXPECT_EQ(runMeasuresIds(out / "run_measures.csv").find(run0), std::string::npos);
    const auto n = runCli({"measures", db, study.archive, named.string(), "--run", run1, "--run", run0});
    ASSERT_EQ(n.code, 0) << n.err;
    // Naming a run switches off the replacement by its correction, so the original ids appear.
    // They were given as run1, run0 but the table lists run0 first: the order of the options does
    // not decide the order of the rows.
    EXPECT_EQ(runMeasuresIds(named / "run_measures.csv"), run0 + " " + run1 + " ");
}

TEST_F(CliCorrect, RefusesBadInputWithItsExitCode) {
    // The table separates two exit codes. Code 2 is for arguments turned down before the work
    // starts, such as a bad number or an archive path with no file. Code 1 is for a command that
    // started and then failed, such as an unknown run or a file that is not a database.
    const struct {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"offset not a number", {"correct", db, study.archive, "--offset", "1,5"}, 2,
         "--offset: \"1,5\" is not a number, auto or none"},
        {"offset beyond a screen", {"correct", db, study.archive, "--offset", "99999999999999999999"}, 2,
         "--offset: 99999999999999999999 is out of range (-10000 to 10000)"},
        {"snap below 0", {"correct", db, study.archive, "--snap", "-1"}, 2, "--snap: -1 is out of range (0 to 1000)"},
        {"snap not a number", {"correct", db, study.archive, "--snap", "two"}, 2, "--snap: \"two\" is not a number"},
        {"tab width 0", {"correct", db, study.archive, "--tab-width", "0"}, 2, "--tab-width: 0 is out of range (1 to 32)"},
        {"an archive without the run's files", {"correct", db, dir.file("wrong.xml")}, 1, "not corrected: none of the "},
        {"archive missing", {"correct", db, dir.file("none.xml")}, 2, "none.xml"},
        {"unknown run", {"correct", db, study.archive, "--run", "999"}, 1,
         "velmor-cli correct: there is no fixation run 999 in " + db + "; list the runs with: velmor-cli runs " + db},
        {"not a study database", {"correct", study.archive, study.archive}, 1, "velmor-cli correct: Cannot"},
        {"measures of an unknown run", {"measures", db, study.archive, dir.folder(), "--run", "999"}, 1,
         "velmor-cli measures: there is no fixation run 999 in " + db + "; list the runs with: velmor-cli runs " + db},
    };
    // The table above holds just the path, so the file can be written after it, but it must be
    // there before the loop. Without it the case would end as a missing archive with code 2,
    // instead of reaching the search for the run's files.
    writeFile(dir.file("wrong.xml"), archiveXml({plainUnit("src/other/Main.java", "class Main {}\n")}));
    for (const auto& c : cases) {
        const auto r = runCli(c.args);
        EXPECT_EQ(r.code, c.code) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.label << ": " << r.err;
    }
    const auto help = runCli({"correct", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--offset"), std::string::npos);
    EXPECT_NE(help.out.find("--snap"), std::string::npos);
    // The ranges in the help are the same as those in the error messages above, so a changed limit
    // has to be changed in both places.
    EXPECT_NE(help.out.find("takes none (-10000 to 10000)"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("0 turns both off (0 to 1000)"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--tab-width"), std::string::npos);
    EXPECT_NE(help.out.find("character widths on screen"), std::string::npos);
}

// The sample study is read cleanly (every fixation on a token): auto keeps every line, and says why.
TEST(CliCorrectSample, TheSampleStudyKeepsEveryLine) {
    const std::string archive = kSrcmlData + "/archive-small.xml";
    if (!std::filesystem::exists(archive)) GTEST_SKIP() << archive << " is absent";
    TempDir dir;
    const std::string db = dir.file("s.db3");
    const std::string sample = std::string(VELMOR_TEST_DATA) + "/sample_study/";
    ASSERT_EQ(runCli({"create", db}).code, 0);
    ASSERT_EQ(runCli({"import", db, sample + "s1_core.xml", sample + "s1_plugin.xml"}).code, 0);
    // The steps depend on each other: the archive gives the imported gaze its tokens, and the
    // fixation run made from it in the next step is what correct works on.
    ASSERT_EQ(runCli({"tokens", db, archive}).code, 0);
    ASSERT_EQ(runCli({"fixations", db, "--filter", "IDT"}).code, 0);
    const auto r = runCli({"correct", db, archive});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("offset kept at 0: "), std::string::npos) << r.err;
    // Opened read-only, so the check cannot alter the study it looks at.
    sqlite::Connection conn(db, sqlite::Connection::Mode::ReadOnly);
    // Pairs the fixations of the lowest run id with those of the highest by their order number.
    // One session gives one run, and correct adds one more, so the lowest is the original and the
    // highest its correction. Another run written before this query would change which two are
    // compared.
    sqlite::Statement st(conn, "SELECT f.fixation_order_number, f.source_file_line, g.source_file_line FROM fixation f "
                               "JOIN fixation g ON g.fixation_order_number = f.fixation_order_number "
                               "AND g.fixation_run_id = (SELECT max(fixation_run_id) FROM fixation_run) "
                               "WHERE f.fixation_run_id = (SELECT min(fixation_run_id) FROM fixation_run)");
    std::size_t fixations = 0;
    while (st.step()) {
        ++fixations;
        // Column 1 is the line before the correction and column 2 the line after it. They must
        // agree, since an offset kept at 0 should move no fixation.
        EXPECT_EQ(st.column(1), st.column(2)) << "fixation " << sqlite::plainText(st.column(0));
    }
    // Without this the test would pass on an empty result, as the loop would compare nothing.
    EXPECT_GT(fixations, 0u);
}

}  // namespace
