/*
 * Runs the heatmap command in process against a small study built in a temporary folder, and
 * checks its exit status, its messages and the files it leaves. Every test starts from an empty
 * output folder, which SetUp makes next to the study. The first two tests look at successful runs,
 * over the whole study and over chosen runs. The last sends a table of bad calls at one shared
 * folder and then checks that none of them wrote into it.
 */
#include "cli.h"
#include "cli/cli_support.h"
#include "core/export_support.h"
#include "core/heat_study.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace velmor;
using namespace velmor::test;

namespace {

class CliHeatmap : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(out); }

    TempDir dir;
    // Members are built in the order they are declared: the study needs dir, and db needs the
    // study. Moving dir below them would use it before it exists.
    HeatStudy study{dir};
    std::string db = study.db_folder + study.db_name;
    std::filesystem::path out = dir.path() / "out";
};

TEST_F(CliHeatmap, WritesThePagesAndSumsThemUp) {
    const auto r = runCli({"heatmap", db, study.archive, out.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    // The whole error stream is compared, so an extra or missing line fails too. The closing line
    // counts in words, with the singular for 1 unplaced fixation.
    EXPECT_EQ(r.err, "Heat map for run 100\nHeat map for run 200\nHeat map for run 300\nHeat map for the study\n"
                     "Heat maps of 3 fixation runs: 4 run pages, 2 study pages, 1 unplaced fixation; index " +
                         (out / "index.html").string() + "\n");
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"100", "200", "300", "index.html", "study"}));
    // The page script the program finds beside itself.
    EXPECT_EQ(readFile((out / "study" / "run_prettify.js").string()), readFile(VELMOR_PAGE_SCRIPT));
}

TEST_F(CliHeatmap, RunsChosenByRepeatingTheOption) {
    // One option stands before the positional arguments and one after them, and the ids come in
    // falling order. Run 100 must get no folder, while the study pages are still made.
    const auto r = runCli({"heatmap", "--run", "300", db, study.archive, out.string(), "--run", "200"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"200", "300", "index.html", "study"}));
}

TEST_F(CliHeatmap, HelpFailuresAndUsageErrors) {
    const auto help = runCli({"heatmap", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--run"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("index.html"), std::string::npos) << help.out;

    // Status 2 goes with arguments refused as usage errors, status 1 with a command that started
    // and then failed. Each err is only a fragment to be found in the output, so a case can name
    // just the part that matters.
    const struct {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"unknown run", {"heatmap", db, study.archive, out.string(), "--run", "999"}, 1,
         "velmor-cli heatmap: there is no fixation run 999 in " + db + "; list the runs with: velmor-cli runs " + db + "\n"},
        {"not a study database", {"heatmap", study.archive, study.archive, out.string()}, 1,
         "velmor-cli heatmap: Cannot open database " + study.archive},
        {"run id not a number", {"heatmap", db, study.archive, out.string(), "--run", "last"}, 2, "--run"},
        {"run without its id", {"heatmap", db, study.archive, out.string(), "--run"}, 2, "--run"},
        {"database missing", {"heatmap", dir.file("none.db3"), study.archive, out.string()}, 2,
         "make a study database with: velmor-cli create " + dir.file("none.db3")},
        {"output folder a file", {"heatmap", db, study.archive, db}, 1,
         "velmor-cli heatmap: cannot make the folder " + db + ": a file is in the way, not a folder"},
        {"archive missing", {"heatmap", db, dir.file("none.xml"), out.string()}, 2, "ARCHIVE: File does not exist"},
        {"argument missing", {"heatmap", db, study.archive}, 2, "OUTDIR is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runCli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(filesIn(out), std::vector<std::string>{});
}

}  // namespace
