#include "commands/commands.h"
#include "core/export_support.h"
#include "db/database.h"
#include "database_access.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

using namespace velmor;
using namespace velmor::test;

namespace {

class ExportCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(out);
        writeFile(script, "// page script\n");
    }

    commands::ExportResult exportAll(const std::string& archive) {
        Progress progress;
        progress.status = [this](const std::string& text) { statuses.push_back(text); };
        progress.progress = [this](std::uint64_t done, std::uint64_t total) {
            steps.push_back(std::to_string(done) + "/" + std::to_string(total));
        };
        StdoutCapture capture;
        try {
            const auto result = commands::exportFixationHighlighting(study.db_folder, study.db_name, archive,
                                                                     out.string(), script, progress);
            stdout_text = capture.text();
            return result;
        } catch (...) {
            stdout_text = capture.text();
            throw;
        }
    }

    TempDir dir;
    ExportStudy study{dir};
    std::filesystem::path out = dir.path() / "out";
    std::string script = dir.file("run_prettify.js");
    std::vector<std::string> statuses;
    std::vector<std::string> steps;
    std::string stdout_text;
};

TEST_F(ExportCommand, WritesARunFolderPerRunWithFixations) {
    const std::string db_bytes = readFile(study.db_folder + study.db_name);
    const auto result = exportAll(study.archive);

    EXPECT_EQ(result.runs, 2u);
    EXPECT_EQ(result.pages, 3u);
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"1", "2"})) << "a run without fixations gets no folder";
    EXPECT_EQ(statuses, (std::vector<std::string>{"Processing Fixation Run: 1", "Processing Fixation Run: 2"}));
    EXPECT_EQ(steps, (std::vector<std::string>{"1/2", "2/2"}));
    EXPECT_EQ(stdout_text,
              "FIX HIGHLIGHT\n"
              "Fix Run: 1\n"
              "(1, 9, 'here')\n(1, 14, 'Util')\n(1, 15, 'count')\n(2, 13, '<')\n"
              "processing: it's.java\nprocessing: Util.java\nprocessing: Util.java\nDONE!\n"
              "Fix Run: 2\n"
              "DONE!\n");

    // Run 1: the two units named Util.java got pages of distinct seconds.
    const auto run1 = filesIn(out / "1");
    ASSERT_EQ(run1.size(), 4u);
    EXPECT_TRUE(std::regex_match(run1[0], std::regex(R"(Util-\d+\.html)")));
    EXPECT_TRUE(std::regex_match(run1[1], std::regex(R"(Util-\d+\.html)")));
    EXPECT_TRUE(std::regex_match(run1[2], std::regex(R"(it's-\d+\.html)")));
    EXPECT_EQ(run1[3], "run_prettify.js");
    const std::string a = readFile((out / "1" / run1[0]).string());
    EXPECT_NE(a.find("<TITLE>Util.java</TITLE>"), std::string::npos);
    EXPECT_NE(a.find("public class <MARK>Util</MARK> {\n  int x = 1 <MARK>&lt;</MARK> 2 && y;\n}\n</CODE>"),
              std::string::npos)
        << a;
    EXPECT_NE(readFile((out / "1" / run1[1]).string()).find("class B { int <MARK>count</MARK>; }"), std::string::npos);
    EXPECT_NE(readFile((out / "1" / run1[2]).string()).find("// it's <MARK>here</MARK>"), std::string::npos);
    EXPECT_EQ(readFile((out / "1" / "run_prettify.js").string()), "// page script\n");

    // Run 2: nothing exportable, only the page script.
    EXPECT_EQ(filesIn(out / "2"), std::vector<std::string>{"run_prettify.js"});

    // The export only reads: the database is byte for byte as before, and no backup was made.
    EXPECT_EQ(readFile(study.db_folder + study.db_name), db_bytes);
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"archive.xml", "out", "run_prettify.js", "study.db3"}));
}

TEST_F(ExportCommand, AUnitMissingFromTheArchiveNamesTheRunAndTheFile) {
    // Another archive, without the unit src/b/Util.java.
    const std::string other = dir.file("other.xml");
    writeFile(other, archiveXml({{"src/a/Util.java", "public class Util {\n  int x = 1 &lt; 2;\n}\n"},
                                 {"it's.java", "// it's here\n"}}));
    try {
        exportAll(other);
        FAIL() << "expected an error";
    } catch (const VelmorError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("Export of fixation run 1 failed: cannot read the unit of Util.java "
                            "(//src:unit[@filename='src/b/Util.java'])"),
                  std::string::npos)
            << what;
    }
    // The pages written before the failure stay; nothing after it was written.
    EXPECT_EQ(filesIn(out), std::vector<std::string>{"1"});
    EXPECT_EQ(filesIn(out / "1").size(), 2u);
}

TEST_F(ExportCommand, BadPathsFailBeforeAnythingIsWritten) {
    const struct {
        const char* label;
        std::string archive, outdir, script, message;
    } cases[] = {
        {"no page script", study.archive, out.string(), dir.file("gone.js"),
         "the page script " + dir.file("gone.js") + " does not exist"},
        {"no output folder", study.archive, dir.file("gone"), script, "the output folder " + dir.file("gone") + " does not exist"},
        {"archive not XML", script, out.string(), script, "Export of fixation run 1 failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StdoutCapture quiet;
        try {
            commands::exportFixationHighlighting(study.db_folder, study.db_name, c.archive, c.outdir, c.script, {});
            ADD_FAILURE() << "expected an error";
        } catch (const VelmorError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(filesIn(out), std::vector<std::string>{}) << "nothing written";
    }
}

// A run holding a value of another storage class is read as it is stored: its other rows give
// the pages they give when read compactly, and the odd row is reported.
TEST_F(ExportCommand, ARunWithAnOddValueGivesThePagesOfItsOtherRows) {
    {
        VelmorDB db;
        db.create(study.db_folder, study.db_name);
        beginWrite(db);
        connectionOf(db).exec(
            "INSERT INTO fixation (fixation_id, fixation_run_id, source_file_line, source_file_col, token, "
            "syntactic_category, xpath) SELECT fixation_id || '-4', 4, source_file_line, source_file_col, token, "
            "syntactic_category, xpath FROM fixation WHERE fixation_run_id = 1");
        connectionOf(db).exec(
            "INSERT INTO fixation (fixation_id, fixation_run_id, source_file_line, source_file_col, token, "
            "syntactic_category, xpath) VALUES ('odd', 4, 'one', 1, 'public', 'name', "
            "'//src:unit[@filename=''src/a/Util.java'']')");
        db.close();
    }
    exportAll(study.archive);

    const auto run1 = filesIn(out / "1");
    const auto run4 = filesIn(out / "4");
    ASSERT_EQ(run4.size(), run1.size());
    for (std::size_t i = 0; i < run1.size(); ++i)
        EXPECT_EQ(readFile((out / "4" / run4[i]).string()), readFile((out / "1" / run1[i]).string())) << run1[i];
    const std::string run1Lines = "(1, 9, 'here')\n(1, 14, 'Util')\n(1, 15, 'count')\n(2, 13, '<')\n";
    EXPECT_NE(stdout_text.find("Fix Run: 4\n" + run1Lines +
                               "('one', 1, 'public')\nskipped ('one', 1, 'public'): line and column must be whole "
                               "numbers\n"),
              std::string::npos)
        << stdout_text;
}

TEST_F(ExportCommand, ExportingTwiceAddsAPagePerFile) {
    exportAll(study.archive);
    exportAll(study.archive);
    EXPECT_EQ(filesIn(out / "1").size(), 7u);
    EXPECT_EQ(filesIn(out / "2"), std::vector<std::string>{"run_prettify.js"});
}

}  // namespace
