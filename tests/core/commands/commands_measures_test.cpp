/*
 * Runs the reading-measures command on a small study and compares its two CSV tables with the
 * expected text, then checks that a failing input leaves no table behind. The fixture holds a
 * temporary folder, a study inside it and an output folder, and its measure() hands the command
 * two callbacks that record what it reports. The last test builds a database through the other
 * commands, in the order load, import, identify tokens, generate fixations, measure. It then looks
 * up each token row of the result in the archive's own text.
 */
#include "commands/commands.h"

#include "core/export_support.h"
#include "core/measures_study.h"
#include "core/srcml_fixtures.h"
#include "db/database.h"
#include "database_access.h"
#include "mapping/srcml_handler.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

using namespace velmor;
using namespace velmor::test;

namespace {

class MeasuresCommand : public ::testing::Test {
protected:
    // The command refuses an output folder that does not exist, so each test starts with an empty
    // one.
    void SetUp() override { std::filesystem::create_directory(out); }

    // Both callbacks append to the fixture's vectors, so a second call in one test adds to what
    // the first recorded. An error from the command passes through to the caller, which is what
    // the failure cases catch.
    commands::ReadingMeasuresResult measure(const std::string& archive, const std::string& db_name = "study.db3") {
        Progress progress;
        progress.status = [this](const std::string& text) { statuses.push_back(text); };
        progress.progress = [this](std::uint64_t done, std::uint64_t total) {
            steps.push_back(std::to_string(done) + "/" + std::to_string(total));
        };
        return commands::writeReadingMeasures(study.db_folder, db_name, archive, out.string(), progress);
    }

    // Members are initialised in the order they are declared, and study and out are both built
    // from dir, so dir has to stay first. It is also destroyed last, after the study that lies in
    // it.
    TempDir dir;
    MeasuresStudy study{dir};
    std::filesystem::path out = dir.path() / "out";
    std::vector<std::string> statuses;
    std::vector<std::string> steps;
};

TEST_F(MeasuresCommand, WritesBothTables) {
    // Taken before the command runs, to be compared with the file's bytes at the end of the test.
    const std::string db_bytes = readFile(study.db_folder + study.db_name);
    const auto result = measure(study.archive);

    EXPECT_EQ(result.runs, 2u);
    // The 12 rows are 1 file, 2 lines, 3 elements, 3 tokens and 3 categories. Run 200 has no
    // fixations and adds none.
    EXPECT_EQ(result.aoi_rows, 12u);
    EXPECT_EQ(result.unplaced_fixations, 1u);
    EXPECT_EQ(commands::readingMeasuresSummary(result),
              "Reading measures of 2 fixation runs: 12 AOI rows, 1 unplaced fixation");
    EXPECT_EQ(statuses, (std::vector<std::string>{"Reading measures for run 100", "Reading measures for run 200"}));
    EXPECT_EQ(steps, (std::vector<std::string>{"1/2", "2/2"}));
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"aoi_measures.csv", "run_measures.csv"}));
    EXPECT_EQ(result.aoi_file, (out / "aoi_measures.csv").string());

    // The filter text contains commas, so the CSV writer must put it in quotes to keep it in one
    // cell.
    const std::string run = "100,1,P01,\"IDT,125,10\",";
    EXPECT_EQ(readFile(result.aoi_file),
              "run_id,session_id,participant_id,filter,kind,file,line,column,token,element,category,fixations,total_ms,"
              "first_fixation_ms,first_pass_ms,visits,first_order,regressions_in,regressions_out\n" +
                  run + "file,src/Main.java,,,,,,4,250,100,250,1,1,0,0\n" +
                  run + "line,src/Main.java,1,,,,,2,130,100,100,2,1,1,0\n" +
                  run + "line,src/Main.java,2,,,,,2,120,50,120,1,2,0,1\n" +
                  run + "element,src/Main.java,,,," + kMeasuresStep + "/src:decl/src:name,name,1,100,100,100,1,1,0,0\n" +
                  run + "element,src/Main.java,,,," + kMeasuresStep + "/src:comment,comment,2,120,50,120,1,2,0,1\n" +
                  run + "element,src/Main.java,,,," + kMeasuresStep + ",unit,1,30,30,30,1,4,1,0\n" +
                  run + "token,src/Main.java,1,5,total,,,1,100,100,100,1,1,0,0\n" +
                  run + "token,src/Main.java,2,8,\"\"\"a,b\"\"\",,,1,50,50,50,1,2,0,0\n" +
                  run + "token,src/Main.java,2,14,NA,,,1,70,70,70,1,3,0,1\n" +
                  run + "category,,,,,,name,1,100,100,100,1,1,0,0\n" +
                  run + "category,,,,,,comment,2,120,50,120,1,2,0,1\n" +
                  run + "category,,,,,,unit,1,30,30,30,1,4,1,0\n");
    // Saccades: forward to the next line, forward on the line, back to an earlier line.
    EXPECT_EQ(readFile(result.run_file),
              "run_id,session_id,participant_id,filter,fixations,total_ms,on_code_fixations,token_fixations,"
              "unplaced_fixations,saccades_on_code,forward_share,regression_share,line_regression_share,"
              "same_line_share,next_line_share\n"
              "100,1,P01,\"IDT,125,10\",4,250,4,3,1,3,0.6667,0.3333,0.3333,0.3333,0.3333\n"
              "200,5,,,0,0,0,0,0,0,,,,,\n");
    ASSERT_EQ(result.run_rows.size(), 2u);
    EXPECT_EQ(result.run_rows[0].run.participant_id, "P01");
    // The rows hold the count, while the table holds the share: 1 of 3 saccades is written as
    // 0.3333.
    EXPECT_EQ(result.run_rows[0].next_line, 1);
    // A run without fixations still gets a row. Its counts are 0 and its five share cells stay
    // empty, since there are no saccades to divide by.
    EXPECT_EQ(result.run_rows[1].run.run_id, 200);

    EXPECT_EQ(readFile(study.db_folder + study.db_name), db_bytes) << "the database is only read";
}

// Nothing is written when any input is at fault, and an existing table is never replaced.
TEST_F(MeasuresCommand, FailuresWriteNothing) {
    const std::string malformed = dir.file("malformed.xml");
    writeFile(malformed, "<unit xmlns=\"http://www.srcML.org/srcML/src\"><unit filename=\"a\">");
    const std::string packed = dir.file("packed.xml.gz");
    // The length of 4 is given because the fourth byte is zero; without it the string would end
    // after three bytes.
    writeFile(packed, std::string("\x1f\x8b\x08\x00", 4) + "rest");
    {
        sqlite::Connection other(dir.file("notes.db"));
        other.exec("CREATE TABLE notes (text)");
    }
    const std::string notes_bytes = readFile(dir.file("notes.db"));
    const std::string aoi = (out / "aoi_measures.csv").string();
    const std::string runs = (out / "run_measures.csv").string();

    // Each message is a fragment that the error text must contain. In the last two cases one of
    // the tables is already in the output folder.
    const struct {
        const char* label;
        std::string archive;
        std::string db_name;
        std::string existing;  // a file put into the output folder first
        std::string message;
    } cases[] = {
        {"archive missing", dir.file("none.xml"), "study.db3", "", "cannot read srcML archive " + dir.file("none.xml")},
        {"archive not well-formed", malformed, "study.db3", "", malformed + ", line 1: not a well-formed srcML archive"},
        {"archive packed", packed, "study.db3", "", packed + ": the srcML archive is compressed with gzip"},
        {"not a study database", study.archive, "notes.db", "", dir.file("notes.db") + ": it is not a study database"},
        {"database missing", study.archive, "none.db3", "", dir.file("none.db3") + ": it does not exist"},
        {"AOI table there", study.archive, "study.db3", aoi, "refusing to replace " + aoi},
        {"run table there", study.archive, "study.db3", runs, "refusing to replace " + runs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The folder is made afresh for each case, so the file count below cannot include anything
        // from the case before.
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        if (!c.existing.empty()) writeFile(c.existing, "kept");
        try {
            measure(c.archive, c.db_name);
            // This marks the test as failed but does not leave it, so the output folder is still
            // checked.
            ADD_FAILURE() << "no error";
        } catch (const VelmorError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        const auto files = filesIn(out);
        // With one table already present the count must stay at 1. This also shows that the other
        // table was not written before the command came upon the existing one.
        EXPECT_EQ(files.size(), c.existing.empty() ? 0u : 1u);
        if (!c.existing.empty()) {
            EXPECT_EQ(readFile(c.existing), "kept");
        }
    }
    EXPECT_EQ(readFile(dir.file("notes.db")), notes_bytes);
    // SQLite by default creates a database file that it is asked to open and does not find, so a
    // mistyped name could leave an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.db3")));

    std::filesystem::remove_all(out);
    try {
        measure(study.archive);
        ADD_FAILURE() << "no error";
    } catch (const VelmorError& e) {
        EXPECT_EQ(std::string(e.what()), "the output folder " + out.string() + " does not exist");
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The sample study from its session files: every fixation on a token is placed in the
// archive the tokens were identified with, at an occurrence of the token on its line.
TEST(MeasuresSampleStudy, EveryTokenIsPlacedWhereItStands) {
    const std::string archive = kSrcmlData + "/archive-small.xml";
    if (!std::filesystem::exists(archive)) GTEST_SKIP() << archive << " is absent";
    TempDir dir;
    const std::string sample = std::string(VELMOR_TEST_DATA) + "/sample_study/";
    {
        QuietStdout quiet;
        commands::loadDatabase(dir.folder(), "study.db3");
        const auto imported =
            commands::importXmlFiles(dir.folder(), "study.db3", {sample + "s1_core.xml", sample + "s1_plugin.xml"}, {});
        // Stops here if a session file was not imported, as the later steps would have no gazes to
        // work on.
        for (const auto& file : imported) ASSERT_EQ(file.status, commands::FileImportResult::Status::Imported) << file.message;
        std::ostringstream lines;
        // Tokens are identified before the fixations are generated, because fixations take their
        // tokens from the gazes they are made of.
        commands::identifyTokens(dir.folder(), "study.db3", archive, false, {}, lines);
        commands::generateFixationData(dir.folder(), "study.db3", {}, {});
    }
    const auto out = dir.path() / "out";
    std::filesystem::create_directory(out);
    const auto result = commands::writeReadingMeasures(dir.folder(), "study.db3", archive, out.string(), {});
    ASSERT_EQ(result.runs, 1u);
    EXPECT_EQ(result.unplaced_fixations, 0u);
    const auto& run = result.run_rows.front();
    EXPECT_EQ(run.run.participant_id, "P01");
    EXPECT_GT(run.token_fixations, 0);
    EXPECT_EQ(run.on_code_fixations, run.fixations);

    // Each token row's token stands at its line and column in the unit text.
    std::ostringstream quiet;
    const SRCMLHandler handler(archive, quiet);
    std::set<std::string> files;
    const auto table = readCsv(readFile(result.aoi_file));
    std::size_t tokens = 0;
    // Starts at 1 to pass over the header row.
    for (std::size_t r = 1; r < table.size(); ++r) {
        const auto& cells = table[r];
        // The cells are read by position below: 4 is the kind, 5 the file, 6 the line, 7 the
        // column and 8 the token. A row of another width would shift them.
        ASSERT_EQ(cells.size(), 19u);
        if (cells[4] == "file") files.insert(cells[5]);
        if (cells[4] != "token") continue;
        ++tokens;
        const auto lines = handler.getFileUnitText("//src:unit[@filename=" + xpathLiteral(cells[5]) + "]");
        const std::string& text = lines.at(std::stoul(cells[6]) - 1);
        EXPECT_EQ(text.substr(std::stoul(cells[7]) - 1, cells[8].size()), cells[8]) << cells[6] << ":" << cells[7];
    }
    // Without a lower bound the loop would also pass on a table that has no token rows.
    EXPECT_GT(tokens, 3u);
    EXPECT_EQ(files, (std::set<std::string>{"gson/gson/src/main/java/com/google/gson/JsonPrimitive.java",
                                            "gson/gson/src/main/java/com/google/gson/stream/JsonToken.java"}));
}

}  // namespace
