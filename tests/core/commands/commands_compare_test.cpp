/*
 * Runs compareRuns on a small study of three fixation runs (10, 20 and 30) and checks the tables
 * and the page it writes against literal values. The fixture builds the study and an output folder
 * in one temporary directory; a test writes its order or groups file, calls compare, then reads
 * the tables back from the folder. Status and warning texts collect in the fixture through the
 * Progress callbacks, so they can be compared as whole lists. Other cases cover chosen runs,
 * participants without a group, rejected input and an order file in spreadsheet style.
 */
#include "commands/commands.h"

#include "core/compare_study.h"
#include "core/export_support.h"
#include "core/measures_study.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::test;

namespace {

// Members are initialised in declaration order: dir has to come first, because study and out are
// both built from it. Being first also makes it the last one destroyed, after the study that lives
// inside it.
class CompareCommand : public ::testing::Test {
protected:
    // The command expects an existing output folder: BadInputWritesNothing shows that a missing
    // one is an error and isn't created.
    void SetUp() override { std::filesystem::create_directory(out); }

    // An empty archive stands for the study's own. The callbacks append to the fixture's vectors
    // and nothing clears them, so a test that compares the whole list of statuses or warnings
    // should call this once.
    commands::CompareResult compare(const commands::CompareSettings& settings, const std::string& archive = {}) {
        Progress progress;
        progress.status = [this](const std::string& text) { statuses.push_back(text); };
        progress.warning = [this](const std::string& text) { warnings.push_back(text); };
        return commands::compareRuns(study.db_folder, study.db_name, archive.empty() ? study.archive : archive,
                                     out.string(), settings, progress);
    }
    // Writes an input file beside the output folder, not in it, so that it doesn't show up in the
    // filesIn(out) listings. The returned full path is also what the warnings quote.
    std::string given(const std::string& name, const std::string& text) {
        const std::string path = dir.file(name);
        writeFile(path, text);
        return path;
    }
    std::string table(const char* name) { return readFile((out / name).string()); }

    TempDir dir;
    CompareStudy study{dir};
    std::filesystem::path out = dir.path() / "out";
    std::vector<std::string> statuses;
    std::vector<std::string> warnings;
};

// Every table of a study whose values were computed by hand and by an independent
// implementation of the definitions.
TEST_F(CompareCommand, WritesTheTablesWithGroupsAndAGivenOrder) {
    // Taken before the run and compared byte for byte at the end, to show that a comparison leaves
    // the database file unchanged.
    const std::string db_bytes = readFile(study.db_folder + study.db_name);
    commands::CompareSettings settings;
    settings.order_file = given("order.csv", kCompareOrderCsv);
    settings.groups_file = given("groups.csv", kCompareGroupsCsv);
    const auto result = compare(settings);

    // group_measures.csv is in the list only because a groups file was given; the run without
    // groups writes the other four.
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"category_transitions.csv", "compare.html", "group_measures.csv",
                                                      "order_measures.csv", "run_similarity.csv"}));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Comparing run 10", "Comparing run 20", "Comparing run 30",
                                                  "Comparing the runs pairwise"}));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Warning: " + settings.groups_file +
                                                  ", line 5: the participant \"P9\" is not in the study; the row is "
                                                  "not used"}));
    EXPECT_EQ(commands::compareSummary(result),
              "Comparison of 3 fixation runs on 2 files: 5 order rows, 4 run pairs, 12 category transition rows, "
              "2 groups (70 group rows)");

    // The filter text holds commas, so the CSV writer has to put it in quotes; without them it
    // would spread over three cells.
    const std::string filter = "\"IDT,125,10\"";
    // Empty cells mean that a measure has no value, which is different from 0.0000. Run 10 has a
    // single fixation on src/B.java, so there is no transition and its entropies are blank. The
    // given order says nothing of src/B.java, so given_alignment is blank in its three rows.
    EXPECT_EQ(table("order_measures.csv"),
              "run_id,session_id,participant_id,filter,group,file,fixations,line_sequence_length,story_alignment,"
              "given_alignment,line_entropy_stationary,line_entropy_transition,category_entropy_stationary,"
              "category_entropy_transition\n"
              "10,1,P1," + filter + ",expert,src/A.java,6,4,1.0000,-0.2500,0.9591,0.4000,0.9591,0.2000\n"
              "10,1,P1," + filter + ",expert,src/B.java,1,1,1.0000,,,,,\n"
              "20,2,P2," + filter + ",novice,src/A.java,5,4,0.5000,0.5000,0.9464,0.0000,0.9610,0.0000\n"
              "20,2,P2," + filter + ",novice,src/B.java,2,2,-0.5000,,1.0000,0.0000,1.0000,0.0000\n"
              "30,3,P3," + filter + ",novice,src/B.java,2,2,1.0000,,1.0000,0.0000,1.0000,0.0000\n");
    // Two runs are paired only on a file that both have read. Run 30 has no row for src/A.java, so
    // that file gives one pair and src/B.java three, which makes the four run pairs of the
    // summary.
    EXPECT_EQ(table("run_similarity.csv"),
              "file,run_a,run_b,participant_a,participant_b,group_a,group_b,line_similarity,line_alignment,"
              "token_similarity\n"
              "src/A.java,10,20,P1,P2,expert,novice,0.5000,0.2500,0.1667\n"
              "src/B.java,10,20,P1,P2,expert,novice,0.5000,0.0000,0.0000\n"
              "src/B.java,10,30,P1,P3,expert,novice,0.5000,0.0000,0.0000\n"
              "src/B.java,20,30,P2,P3,novice,novice,0.0000,-0.5000,0.0000\n");
    const std::string p1 = "10,1,P1," + filter + ",expert,", p2 = "20,2,P2," + filter + ",novice,",
                      p3 = "30,3,P3," + filter + ",novice,";
    // The share is taken within a run over the transitions that leave the same category. In run 10
    // three leave name, one each to block, name and type, so each gets 0.3333; both that leave
    // type go to name, so that row has count 2 and share 1.0000.
    EXPECT_EQ(table("category_transitions.csv"),
              "run_id,session_id,participant_id,filter,group,from,to,count,share\n" +
                  p1 + "class,type,1,1.0000\n" + p1 + "name,block,1,0.3333\n" + p1 + "name,name,1,0.3333\n" +
                  p1 + "name,type,1,0.3333\n" + p1 + "type,name,2,1.0000\n" +
                  p2 + "block,name,1,1.0000\n" + p2 + "class,name,1,1.0000\n" + p2 + "name,block,1,0.3333\n" +
                  p2 + "name,name,1,0.3333\n" + p2 + "name,type,1,0.3333\n" + p2 + "type,class,1,1.0000\n" +
                  p3 + "type,name,1,1.0000\n");

    // Groups: the expert's one run, the novices' two; rows by group, table, measure, file.
    const auto groups = readCsv(table("group_measures.csv"));
    // An assertion that ends the test, because the lines below index into the rows; the 1 is the
    // header.
    ASSERT_EQ(groups.size(), 1u + 70);
    EXPECT_EQ(groups[0], (std::vector<std::string>{"group", "table", "measure", "file", "runs", "mean", "sd", "median",
                                                   "q1", "q3"}));
    // An empty file cell marks the value over all files of a run, weighted by fixations. With one
    // run in the group the sd is left blank, while median and quartiles equal the mean.
    EXPECT_EQ(groups[1], (std::vector<std::string>{"expert", "order_measures", "fixations", "", "1", "5.2857", "",
                                                   "5.2857", "5.2857", "5.2857"}));  // (6·6 + 1·1) / 7
    // Finds a row by its four key cells. A missing row comes back as an empty vector, so the
    // comparison fails and prints the expected row instead of reading out of range.
    const auto row = [&](const std::string& group, const std::string& table_name, const std::string& measure,
                         const std::string& file) {
        for (const auto& r : groups)
            if (r[0] == group && r[1] == table_name && r[2] == measure && r[3] == file) return r;
        return std::vector<std::string>{};
    };
    // Novices over the files: run 20 (5 · 0.5 + 2 · −0.5) / 7, run 30 1.
    EXPECT_EQ(row("novice", "order_measures", "story_alignment", ""),
              (std::vector<std::string>{"novice", "order_measures", "story_alignment", "", "2", "0.6071", "0.5556",
                                        "0.6071", "0.4107", "0.8036"}));
    // The two values are -0.5 (run 20) and 1 (run 30). The sd divides by n - 1: 1.5 / sqrt(2) =
    // 1.0607. Quartiles interpolate linearly: q1 = -0.5 + 0.25 · 1.5 = -0.1250, and q3 = 0.6250.
    EXPECT_EQ(row("novice", "order_measures", "story_alignment", "src/B.java"),
              (std::vector<std::string>{"novice", "order_measures", "story_alignment", "src/B.java", "2", "0.2500",
                                        "1.0607", "0.2500", "-0.1250", "0.6250"}));
    // A measure without a value in any run of the group still gets its row, with 0 runs and blank
    // statistics.
    EXPECT_EQ(row("novice", "order_measures", "given_alignment", "src/B.java"),
              (std::vector<std::string>{"novice", "order_measures", "given_alignment", "src/B.java", "0", "", "", "",
                                        "", ""}));
    // The mean 5 and sd 2.8284 come from the values 7 and 3: 4 / sqrt(2) = 2.8284.
    EXPECT_EQ(row("novice", "run_measures", "fixations", ""),
              (std::vector<std::string>{"novice", "run_measures", "fixations", "", "2", "5.0000", "2.8284", "5.0000",
                                        "4.0000", "6.0000"}));
    EXPECT_EQ(groups.back()[0], "novice");
    EXPECT_EQ(groups.back()[2], "next_line_share");

    const std::string page = table("compare.html");
    EXPECT_NE(page.find("<h2 id=\"file-1-h\">src/A.java</h2>"), std::string::npos);
    // The bytes C2 B7 are the middle dot in UTF-8. The space after them matters, since a hex
    // escape would take in a following hex digit.
    EXPECT_NE(page.find("P1 \xC2\xB7 run 10 and P2 \xC2\xB7 run 20: line similarity 0.5000"), std::string::npos);
    EXPECT_EQ(readFile(study.db_folder + study.db_name), db_bytes) << "the database is only read";
}

// The group columns vanish from the tables altogether, while given_alignment stays as a blank
// column when no order is given.
TEST_F(CompareCommand, WithoutGroupsNoGroupColumnsAndChosenRuns) {
    commands::CompareSettings settings;
    // Given in descending order on purpose: the rows below still come out as run 20, then run 30.
    // Leaving out run 10 also removes its five category transition rows, 12 - 5 = 7.
    settings.runs = {30, 20};
    const auto result = compare(settings);
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"category_transitions.csv", "compare.html", "order_measures.csv",
                                                      "run_similarity.csv"}));
    EXPECT_EQ(commands::compareSummary(result),
              "Comparison of 2 fixation runs on 2 files: 3 order rows, 1 run pair, 7 category transition rows");
    const std::string filter = "\"IDT,125,10\"";
    EXPECT_EQ(table("order_measures.csv"),
              "run_id,session_id,participant_id,filter,file,fixations,line_sequence_length,story_alignment,"
              "given_alignment,line_entropy_stationary,line_entropy_transition,category_entropy_stationary,"
              "category_entropy_transition\n"
              "20,2,P2," + filter + ",src/A.java,5,4,0.5000,,0.9464,0.0000,0.9610,0.0000\n"
              "20,2,P2," + filter + ",src/B.java,2,2,-0.5000,,1.0000,0.0000,1.0000,0.0000\n"
              "30,3,P3," + filter + ",src/B.java,2,2,1.0000,,1.0000,0.0000,1.0000,0.0000\n");
    EXPECT_EQ(table("run_similarity.csv"),
              "file,run_a,run_b,participant_a,participant_b,line_similarity,line_alignment,token_similarity\n"
              "src/B.java,20,30,P2,P3,0.0000,-0.5000,0.0000\n");
}

// Participants the groups file does not name are warned of and left out of the group table.
TEST_F(CompareCommand, ParticipantsWithoutAGroup) {
    commands::CompareSettings settings;
    // The columns are swapped and one is extra, so this passes only if they are found by their
    // header names.
    settings.groups_file = given("groups.csv", "group,participant_id,notes\nexpert,P1,x\n");
    const auto result = compare(settings);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Warning: The participant \"P2\" (fixation run 20) is not named in " + settings.groups_file +
                                ": no group, left out of group_measures.csv",
                            "Warning: The participant \"P3\" (fixation run 30) is not named in " + settings.groups_file +
                                ": no group, left out of group_measures.csv"}));
    EXPECT_EQ(result.groups, 1u);
    const auto similarity = readCsv(table("run_similarity.csv"));
    // The pair stays in the similarity table with a blank group_b: a missing group removes a
    // participant from the group table only.
    EXPECT_EQ(similarity[1], (std::vector<std::string>{"src/A.java", "10", "20", "P1", "P2", "expert", "", "0.5000",
                                                       "0.2500", "0.1667"}));
    for (const auto& r : readCsv(table("group_measures.csv"))) EXPECT_NE(r[0], "novice");
}

// Bad input stops the command before anything is written, naming the file and the row.
TEST_F(CompareCommand, BadInputWritesNothing) {
    const struct {
        const char* label;
        std::string order, groups;  // texts of the two files; empty for none
        std::string existing;       // a file put into the output folder first
        std::string message;
    } cases[] = {
        {"order without a column", "file,line\nsrc/A.java,1\n", "", "", "order.csv, line 1: the header has no column step"},
        {"step not whole", "file,step,line\nsrc/A.java,1,1\nsrc/A.java,1.5,2\n", "", "",
         "order.csv, line 3: the step \"1.5\" is not a whole number"},
        {"line not whole", "file,step,line\nsrc/A.java,1,two\n", "", "", "order.csv, line 2: the line \"two\" is not a whole number"},
        {"file not in the archive", "file,step,line\nsrc/A.java,1,1\nA.java,2,1\n", "", "",
         "order.csv, line 3: the file \"A.java\" is not in the srcML archive"},
        {"step repeated", "file,step,line\nsrc/A.java,1,1\nsrc/B.java,1,1\nsrc/A.java,1,2\n", "", "",
         "order.csv, line 4: the step 1 of \"src/A.java\" is given twice"},
        {"quote never closed", "file,step,line\n\"src/A.java,1,1\n", "", "", "order.csv, line 2: a quoted cell is never closed"},
        {"groups without a column", "", "participant,group\nP1,a\n", "", "groups.csv, line 1: the header has no column participant_id"},
        {"participant twice", "", "participant_id,group\nP1,a\nP2,b\nP1,b\n", "",
         "groups.csv, line 4: the participant \"P1\" is named twice (first on line 2)"},
        {"empty group", "", "participant_id,group\nP1,\n", "", "groups.csv, line 2: the participant \"P1\" has an empty group"},
        {"empty groups file", "", "\n", "", "groups.csv: the file is empty"},
        {"a table there", "", "", "run_similarity.csv", "refusing to replace"},
        {"the group table there", "", "participant_id,group\nP1,a\n", "group_measures.csv", "refusing to replace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder for each case, so that a file left by one can't change the count or cause
        // a refusal in the next.
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        if (!c.existing.empty()) writeFile((out / c.existing).string(), "kept");
        commands::CompareSettings settings;
        if (!c.order.empty()) settings.order_file = given("order.csv", c.order);
        if (!c.groups.empty()) settings.groups_file = given("groups.csv", c.groups);
        try {
            compare(settings);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const VelmorError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The folder holds just what the case put there: nothing, or the one existing file. A
        // command that wrote some tables before failing would raise the count.
        EXPECT_EQ(filesIn(out).size(), c.existing.empty() ? 0u : 1u);
    }
    // Last case: with valid settings but no output folder the command fails and doesn't create the
    // folder.
    std::filesystem::remove_all(out);
    EXPECT_THROW(compare({}), VelmorError);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// An order read from a spreadsheet: byte-order mark, CR LF, quoted cells, columns in another
// order with one more, spaces around the numbers, a blank line at the end.
TEST_F(CompareCommand, GivenOrderAsASpreadsheetWritesIt) {
    commands::CompareSettings settings;
    // The steps are 10, 30, 40 and +20, so the rows have to be sorted by step: the lines are then
    // 4, 4, 1, 2, not 4, 1, 2, 4 as they stand in the file. Steps may have gaps, and a leading
    // plus sign or spaces are accepted.
    settings.order_file = given("order.csv", "\xEF\xBB\xBFline,note,file,step\r\n 4 ,\"a, b\",src/A.java,10\r\n"
                                             "1,,\"src/A.java\",30\r\n2,,src/A.java, 40\r\n4,,src/A.java,+20\r\n\r\n");
    compare(settings);
    const auto rows = readCsv(table("order_measures.csv"));
    // Column 8 is given_alignment when there is no group column. Rows 1 and 3 are runs 10 and 20
    // on src/A.java, with the same values as in the first test; row 2 is src/B.java, which the
    // order doesn't name.
    EXPECT_EQ(rows[1][8], "-0.2500");
    EXPECT_EQ(rows[3][8], "0.5000");
    EXPECT_EQ(rows[2][8], "");
}

}  // namespace
