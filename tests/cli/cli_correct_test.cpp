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

class CliCorrect : public ::testing::Test {
protected:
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
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.err, "No fixation run to correct\n");

    // The reports read each run's newest correction, unless runs are named.
    const auto out = dir.path() / "all", named = dir.path() / "named";
    std::filesystem::create_directory(out);
    std::filesystem::create_directory(named);
    const auto m = runCli({"measures", db, study.archive, out.string()});
    ASSERT_EQ(m.code, 0) << m.err;
    EXPECT_NE(m.err.find("; run " + run0 + " read as its correction "), std::string::npos) << m.err;
    EXPECT_EQ(runMeasuresIds(out / "run_measures.csv").find(run0), std::string::npos);
    const auto n = runCli({"measures", db, study.archive, named.string(), "--run", run1, "--run", run0});
    ASSERT_EQ(n.code, 0) << n.err;
    EXPECT_EQ(runMeasuresIds(named / "run_measures.csv"), run0 + " " + run1 + " ");
}

TEST_F(CliCorrect, RefusesBadInputWithItsExitCode) {
    const struct {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"offset not a number", {"correct", db, study.archive, "--offset", "1,5"}, 2,
         "--offset: \"1,5\" is not a number, auto or none"},
        {"offset beyond a screen", {"correct", db, study.archive, "--offset", "99999999999999999999"}, 2,
         "--offset: 99999999999999999999 is out of range (-100000 to 100000)"},
        {"snap below 0", {"correct", db, study.archive, "--snap", "-1"}, 2, "--snap: -1 is out of range (0 to 1000)"},
        {"snap not a number", {"correct", db, study.archive, "--snap", "two"}, 2, "--snap: \"two\" is not a number"},
        {"archive missing", {"correct", db, dir.file("none.xml")}, 2, "none.xml"},
        {"unknown run", {"correct", db, study.archive, "--run", "999"}, 1,
         "velmor-cli correct: there is no fixation run 999 in " + db + "; list the runs with: velmor-cli runs " + db},
        {"not a study database", {"correct", study.archive, study.archive}, 1, "velmor-cli correct: Cannot"},
        {"measures of an unknown run", {"measures", db, study.archive, dir.folder(), "--run", "999"}, 1,
         "velmor-cli measures: there is no fixation run 999 in " + db + "; list the runs with: velmor-cli runs " + db},
    };
    for (const auto& c : cases) {
        const auto r = runCli(c.args);
        EXPECT_EQ(r.code, c.code) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.label << ": " << r.err;
    }
    const auto help = runCli({"correct", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--offset"), std::string::npos);
    EXPECT_NE(help.out.find("--snap"), std::string::npos);
    EXPECT_NE(help.out.find("none (or 0) takes none (-100000 to 100000)"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("0 turns both off (0 to 1000)"), std::string::npos) << help.out;
}

}  // namespace
