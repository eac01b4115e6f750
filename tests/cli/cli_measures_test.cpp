/*
 * Checks the measures command and the two CSV tables it writes, first on a small built study and
 * then on a study made through the command line from session files and a real archive. The fixture
 * tests cover messages, progress and refusals. The tables are also given to Python's csv module,
 * so their quoting is judged by an independent reader. Tests that need python3 or the archive are
 * skipped where these are absent.
 */
#include "cli.h"
#include "cli/cli_support.h"
#include "cli/reading_road.h"
#include "cli/reading_session.h"
#include "core/export_support.h"
#include "core/measures_study.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

using namespace velmor;
using namespace velmor::test;

namespace {

class CliMeasures : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(out); }

    TempDir dir;
    // Built inside dir, and db is built from it, so these members must keep their order.
    MeasuresStudy study{dir};
    std::string db = study.db_folder + study.db_name;
    std::filesystem::path out = dir.path() / "out";
};

TEST_F(CliMeasures, WritesBothTablesAndSumsThemUp) {
    const auto r = runCli({"measures", db, study.archive, out.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err,
              "Reading measures for run 100\nReading measures for run 200\n"
              "Reading measures of 2 fixation runs: 12 AOI rows, 1 unplaced fixation\n");
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"aoi_measures.csv", "run_measures.csv"}));
}

TEST_F(CliMeasures, DrawsRunsDoneOnATerminal) {
    const auto r = runCli({"measures", db, study.archive, out.string()}, true);
    EXPECT_EQ(r.code, 0) << r.err;
    // The study has two runs, so the step after the first one reads 1 / 2 = 50.0%.
    EXPECT_NE(r.err.find("\r   50.0%"), std::string::npos) << r.err;
}

TEST_F(CliMeasures, HelpFailuresAndUsageErrors) {
    const auto help = runCli({"measures", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("aoi_measures.csv"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("ARCHIVE"), std::string::npos) << help.out;

    // Only one of the two tables is in the way. The first case must still refuse before writing
    // the other one, which the folder listing after the loop confirms.
    writeFile((out / "run_measures.csv").string(), "kept");
    const struct {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"a table there already", {"measures", db, study.archive, out.string()}, 1,
         "velmor-cli measures: refusing to replace " + (out / "run_measures.csv").string()},
        {"not a study database", {"measures", study.archive, study.archive, dir.path().string()}, 1,
         "velmor-cli measures: Cannot open database " + study.archive + ": the file is not an SQLite database"},
        {"output folder a file", {"measures", db, study.archive, db}, 1,
         "velmor-cli measures: cannot make the folder " + db + ": a file is in the way, not a folder"},
        {"archive missing", {"measures", db, dir.file("none.xml"), out.string()}, 2, "ARCHIVE: File does not exist"},
        {"argument missing", {"measures", db, study.archive}, 2, "OUTDIR is required"},
    };
    // The cases share the folder and run in turn, so a file wrongly written by one of them stays
    // and is caught by the checks below the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runCli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_EQ(filesIn(out), std::vector<std::string>{"run_measures.csv"});
    // The case with no study database writes to dir itself instead of out, so that the table
    // already in out cannot be the reason for its refusal. Its folder is therefore checked
    // separately.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "aoi_measures.csv"));
}

// What Python's csv module reads from the two tables: for each file the header, the number of
// rows, whether every row has the header's length, and the cells of the named columns.
std::string readWithPython(const TempDir& dir, const std::string& aoi, const std::string& runs) {
    const std::string script = dir.file("read.py");
    // newline='' leaves line ends to the csv module, which needs that to read quoted cells with
    // line breaks correctly. Printing with repr makes quotes and commas inside a cell visible.
    writeFile(script,
              "import csv, sys\n"
              "for path, column in ((sys.argv[1], 'token'), (sys.argv[2], 'forward_share')):\n"
              "    with open(path, newline='', encoding='utf-8') as f:\n"
              "        rows = list(csv.reader(f))\n"
              "    header = rows[0]\n"
              "    at = header.index(column)\n"
              "    print(len(header), len(rows) - 1, all(len(r) == len(header) for r in rows))\n"
              "    print(repr([r[at] for r in rows[1:] if r[at] != '']))\n");
    // Python's error output is joined to its normal output, so a traceback lands in the returned
    // text and shows in the failed comparison.
    const std::string command = "python3 '" + script + "' '" + aoi + "' '" + runs + "' 2>&1";
    // If popen fails the pointer is null: the loop below does not run, pclose is not called and
    // the result is an empty string.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
    return text;
}

bool havePython() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

TEST_F(CliMeasures, PythonsCsvModuleReadsEveryCellBack) {
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(runCli({"measures", db, study.archive, out.string()}).code, 0);
    // 19 columns and 12 rows for the AOIs, 15 columns and 2 rows for the runs. The token "a,b"
    // holds both quotes and a comma, so it comes back whole only if the writer quoted the cell and
    // doubled its quotes. Only one run has a forward_share; the other's cell is empty and is
    // filtered out by the script.
    EXPECT_EQ(readWithPython(dir, (out / "aoi_measures.csv").string(), (out / "run_measures.csv").string()),
              "19 12 True\n"
              "['total', '\"a,b\"', 'NA']\n"
              "15 2 True\n"
              "['0.6667']\n");
}

// The whole road on a real archive: session files imported, tokens identified, fixations
// detected, and the reading measures written and read back by Python's csv module.
TEST(CliMeasuresRoad, FromSessionFilesToTables) {
    const std::string archive = kSrcmlData + "/archive-small.xml";
    if (!std::filesystem::exists(archive)) GTEST_SKIP() << archive << " is absent";
    // Takes what the handler prints, to keep it out of the test output.
    std::ostringstream quiet;
    const SRCMLHandler handler(archive, quiet);
    const auto sessions = gsonReading(handler);

    TempDir dir;
    const std::string db = dir.file("study.db3");
    // A failed ASSERT inside a helper only leaves that helper; this wrapper makes it end the test
    // as well, before measures runs on a half-made study.
    ASSERT_NO_FATAL_FAILURE(readingStudyThroughCli(dir, db, archive, sessions));
    const auto out = dir.path() / "tables";
    std::filesystem::create_directory(out);
    const auto r = runCli({"measures", db, archive, out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // Each dwell is one fixation; the blank and nothing else has no token AOI.
    EXPECT_NE(r.err.find("Reading measures of 2 fixation runs: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", 0 unplaced fixations\n"), std::string::npos) << r.err;
    const std::string runs = readFile((out / "run_measures.csv").string());
    // The filter text contains commas, so it must stand in quotes. Matching from the comma before
    // it to the comma after the next cell pins both cells whole: 17 for one run, 2 for the other.
    EXPECT_NE(runs.find(",\"IDT,125,10,gap=75\",17,"), std::string::npos) << runs;
    EXPECT_NE(runs.find(",\"IDT,125,10,gap=75\",2,"), std::string::npos) << runs;

    // Placed this late so that the checks above also run on machines without Python.
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    const std::string read = readWithPython(dir, (out / "aoi_measures.csv").string(), (out / "run_measures.csv").string());
    EXPECT_NE(read.find("'requireNonNull', "), std::string::npos) << read;
    EXPECT_NE(read.find("True\n"), std::string::npos) << read;
    // The script prints False for a table in which some row differs in length from its header.
    EXPECT_EQ(read.find("False"), std::string::npos) << read;
}

}  // namespace
