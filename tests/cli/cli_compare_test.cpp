/*
 * Runs the compare command through runCli and checks exit code, messages and written files. The
 * fixture tests work on a small prepared study with known results, so they compare exact text and
 * table rows. The last test builds its study from session files through the command line and
 * checks only the shape of the tables and the ranges of their values, as its input is a real
 * archive.
 */
#include "cli.h"
#include "cli/cli_support.h"
#include "cli/reading_road.h"
#include "cli/reading_session.h"
#include "core/compare_study.h"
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

class CliCompare : public ::testing::Test {
protected:
    std::string given(const std::string& name, const std::string& text) {
        const std::string path = dir.file(name);
        writeFile(path, text);
        return path;
    }

    TempDir dir;
    // Members are initialised in this order: the study is built in dir, and db and out are derived
    // from the two.
    CompareStudy study{dir};
    std::string db = study.db_folder + study.db_name;
    std::filesystem::path out = dir.path() / "new" / "out";  // made by the command
};

TEST_F(CliCompare, WritesTheTablesIntoAFolderItMakes) {
    const std::string order = given("order.csv", kCompareOrderCsv);
    const std::string groups = given("groups.csv", kCompareGroupsCsv);
    const auto r = runCli({"compare", db, study.archive, out.string(), "--order", order, "--groups", groups});
    EXPECT_EQ(r.code, 0) << r.err;
    // The whole of standard error is compared, so the warning, the progress lines and the summary
    // must come in this order with nothing between them. The unknown participant P9 is only a
    // warning, and the exit code stays 0.
    EXPECT_EQ(r.err, "Warning: " + groups +
                         ", line 5: the participant \"P9\" is not in the study; the row is not used\n"
                         "Comparing run 10\nComparing run 20\nComparing run 30\nComparing the runs pairwise\n"
                         "Comparison of 3 fixation runs on 2 files: 5 order rows, 4 run pairs, 12 category transition "
                         "rows, 2 groups (70 group rows)\n");
    // The full listing is compared, so a leftover or additional file in the folder fails the test
    // as well.
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"category_transitions.csv", "compare.html", "group_measures.csv",
                                                      "order_measures.csv", "run_similarity.csv"}));
    // Index 0 is the head row, so this is the first data row. It has 14 cells because a groups
    // file was given; "expert" is the group of P1.
    EXPECT_EQ(readCsv(readFile((out / "order_measures.csv").string()))[1],
              (std::vector<std::string>{"10", "1", "P1", "IDT,125,10", "expert", "src/A.java", "6", "4", "1.0000",
                                        "-0.2500", "0.9591", "0.4000", "0.9591", "0.2000"}));

    // A second run refuses to replace the tables and leaves them as they are.
    const std::string before = readFile((out / "run_similarity.csv").string());
    // Other options than in the first run, but the same folder: the tables already there are
    // enough for the refusal.
    const auto again = runCli({"compare", db, study.archive, out.string(), "--run", "10", "--run", "20"});
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("velmor-cli compare: refusing to replace"), std::string::npos) << again.err;
    EXPECT_EQ(readFile((out / "run_similarity.csv").string()), before);
}

TEST_F(CliCompare, HelpFailuresAndUsageErrors) {
    const auto help = runCli({"compare", "--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* word : {"order_measures.csv", "run_similarity.csv", "category_transitions.csv",
                             "group_measures.csv", "compare.html", "--order", "--groups", "--run"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;

    const std::string bad_order = given("order.csv", "file,step,line\nsrc/A.java,one,1\n");
    const std::string twice = given("groups.csv", "participant_id,group\nP1,a\nP1,b\n");
    // Code 1 is expected when the command itself fails on its input, code 2 when the arguments are
    // rejected. The err text needs only to occur somewhere in the output.
    const struct {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"bad order row", {"compare", db, study.archive, out.string(), "--order", bad_order}, 1,
         "velmor-cli compare: " + bad_order + ", line 2: the step \"one\" is not a whole number"},
        {"participant twice", {"compare", db, study.archive, out.string(), "--groups", twice}, 1,
         "velmor-cli compare: " + twice + ", line 3: the participant \"P1\" is named twice (first on line 2)"},
        {"unknown run", {"compare", db, study.archive, out.string(), "--run", "99"}, 1,
         "there is no fixation run 99 in " + db + "; list the runs with: velmor-cli runs " + db},
        {"order file missing", {"compare", db, study.archive, out.string(), "--order", dir.file("none.csv")}, 2,
         "--order: File does not exist"},
        {"argument missing", {"compare", db, study.archive}, 2, "OUTDIR is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runCli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Checks "new", the upper of the two folders, so leaving behind an empty parent would fail
        // too. It also means that each case starts without an output folder.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "new")) << "the folders made are taken away again";
    }
}

// The whole road on a real archive: session files imported, tokens identified, fixations
// detected, and the comparisons written; the tables as Python's csv module reads them.
TEST(CliCompareRoad, FromSessionFilesToTables) {
    const std::string archive = kSrcmlData + "/archive-small.xml";
    if (!std::filesystem::exists(archive)) GTEST_SKIP() << archive << " is absent";
    std::ostringstream quiet;
    const SRCMLHandler handler(archive, quiet);
    const auto sessions = gsonReading(handler);

    TempDir dir;
    const std::string db = dir.file("study.db3");
    // A fatal failure inside a helper returns only from the helper; the macro ends this test as
    // well, so that compare is not run on an incomplete study.
    ASSERT_NO_FATAL_FAILURE(readingStudyThroughCli(dir, db, archive, sessions));
    const auto out = dir.path() / "tables";
    const auto r = runCli({"compare", db, archive, out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Comparison of 2 fixation runs on "), std::string::npos) << r.err;

    const auto order = readCsv(readFile((out / "order_measures.csv").string()));
    ASSERT_GT(order.size(), 1u);
    // Without a groups file the group column is absent, which leaves 13 cells instead of 14. The
    // fixed width also makes the column indexes below valid.
    for (const auto& row : order) ASSERT_EQ(row.size(), 13u);
    // Alignments lie in [−1, 1], entropies in [0, 1].
    for (std::size_t i = 1; i < order.size(); ++i) {
        // Columns 7 and 8 hold the alignments, with a lower bound of −1, and 9 to 12 the
        // entropies, with a lower bound of 0. Empty cells are skipped, as std::stod throws on
        // them.
        for (std::size_t c = 7; c < 13; ++c) {
            if (order[i][c].empty()) continue;
            const double v = std::stod(order[i][c]);
            EXPECT_GE(v, c < 9 ? -1.0 : 0.0) << order[0][c];
            EXPECT_LE(v, 1.0) << order[0][c];
        }
    }
    const auto transitions = readCsv(readFile((out / "category_transitions.csv").string()));
    // The head counts as one row, so more than one means at least one transition was written.
    EXPECT_GT(transitions.size(), 1u);
}

}  // namespace
