// The command line makes the folders it writes into: an output folder, the folder of a new
// database or of a CSV file, with their parents, before the command starts; a folder it made is
// removed again when the command fails before writing into it; a path that cannot be made is
// named; files already there are never replaced.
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

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The members build on each other in the order they are declared: the study is made inside dir,
// and both db and not_db take their paths from the study. The archive serves as the wrong database
// because it exists, so the arguments pass and the failure comes when it is opened.
class CliFolders : public ::testing::Test {
protected:
    TempDir dir;
    HeatStudy study{dir};
    std::string db = study.db_folder + study.db_name;
    // Not a study database: a command given it fails before it writes anything.
    std::string not_db = study.archive;
};

TEST_F(CliFolders, MissingFoldersAreMadeWithTheirParents) {
    // Each case starts under a top folder of its own (c, e, m, h, q and r), so none finds a folder
    // made by the case before it. For create and the two --csv commands the last part of the path
    // is a file and just the folders above it are to be made; the others take the whole path as a
    // folder. The export path ends in a slash, which must not change the result.
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string written;  // what the command writes in the folder it made
    } cases[] = {
        {"create", {"create", dir.file("c/d/s.db3")}, dir.file("c/d/s.db3")},
        {"export", {"export", db, study.archive, dir.file("e/f/pages/")}, dir.file("e/f/pages/100/run_prettify.js")},
        {"measures", {"measures", db, study.archive, dir.file("m/tables")}, dir.file("m/tables/run_measures.csv")},
        {"heatmap", {"heatmap", db, study.archive, dir.file("h/heat")}, dir.file("h/heat/index.html")},
        {"quality --csv", {"quality", db, "--csv", dir.file("q/r/q.csv")}, dir.file("q/r/q.csv")},
        {"runs --csv", {"runs", db, "--csv", dir.file("r/runs.csv")}, dir.file("r/runs.csv")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runCli(c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        // Asks for a regular file, so a folder made by mistake under the file's own name would not
        // pass.
        EXPECT_TRUE(fs::is_regular_file(c.written)) << c.written;
    }
    // A folder made for a command that then wrote nothing stays: the command succeeded.
    TempDir empty;
    // A newly created database holds no fixation run, so the export after it succeeds without a
    // page to write.
    ASSERT_EQ(runCli({"create", empty.file("empty.db3")}).code, 0);
    EXPECT_EQ(runCli({"export", empty.file("empty.db3"), study.archive, dir.file("nothing/pages")}).code, 0);
    EXPECT_TRUE(fs::is_directory(dir.file("nothing/pages")));
}

TEST_F(CliFolders, AFolderMadeIsRemovedWhenTheCommandFailsBeforeWritingIntoIt) {
    // This folder exists before the commands run. It marks where the clean-up has to stop: the
    // folders below it go, the folder itself stays.
    fs::create_directory(dir.file("kept"));
    // The cases share the path kept/a/b, which works because each must remove kept/a again before
    // the next starts. The case of the unknown run uses the real study, so it fails later than the
    // others, after the database has been opened but still before anything is written.
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"export", {"export", not_db, study.archive, dir.file("kept/a/b/pages")}, "Cannot open database"},
        {"measures", {"measures", not_db, study.archive, dir.file("kept/a/b/tables")}, "Cannot open database"},
        {"heatmap", {"heatmap", not_db, study.archive, dir.file("kept/a/b/heat")}, "Cannot open database"},
        {"heatmap, unknown run", {"heatmap", db, study.archive, dir.file("kept/a/b/heat"), "--run", "17"},
         "there is no fixation run 17 in " + db + "; list the runs with: velmor-cli runs " + db},
        {"quality --csv", {"quality", not_db, "--csv", dir.file("kept/a/b/q.csv")}, "Cannot open database"},
        {"runs --csv", {"runs", not_db, "--csv", dir.file("kept/a/b/runs.csv")}, "Cannot open database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runCli(c.args);
        // The clean-up must not hide the failure: the exit code and the message are still those of
        // the command itself.
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        EXPECT_FALSE(fs::exists(dir.file("kept/a"))) << "the folders it made are gone, parents too";
        EXPECT_TRUE(fs::is_directory(dir.file("kept"))) << "a folder that was there stays";
    }
}

TEST_F(CliFolders, APathThatCannotBeMadeIsNamedAndNothingIsWritten) {
    // A file is put where a folder is needed, at different depths: it is the target itself for
    // measures, the direct parent for create, and further up the path for heatmap.
    const std::string file = dir.file("file");
    writeFile(file, "a file, not a folder\n");
    // Where the obstacle lies above the wanted folder, the expected message names both, first the
    // folder asked for and then the file in the way. For measures they are the same path, so it is
    // named once.
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"create", {"create", file + "/s.db3"}, "velmor-cli create: cannot make the folder " + file + "/: a file is in the way"},
        {"export", {"export", db, study.archive, file + "/pages"},
         "velmor-cli export: cannot make the folder " + file + "/pages: " + file + ": a file is in the way"},
        {"measures", {"measures", db, study.archive, file}, "velmor-cli measures: cannot make the folder " + file + ": a file"},
        {"heatmap", {"heatmap", db, study.archive, file + "/x/heat"},
         "velmor-cli heatmap: cannot make the folder " + file + "/x/heat: " + file + ": a file is in the way"},
        {"quality --csv", {"quality", db, "--csv", file + "/q.csv"}, "velmor-cli quality: cannot make the folder " + file},
        {"runs --csv", {"runs", db, "--csv", file + "/r/runs.csv"}, "velmor-cli runs: cannot make the folder " + file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runCli(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // The file in the way must keep its content whatever the command was, so it is read again
        // after each case.
        EXPECT_EQ(readFile(file), "a file, not a folder\n");
    }
}

TEST_F(CliFolders, FilesThereAreNeverReplaced) {
    // The folder exists already and holds one of the tables that measures writes, so it is the
    // file and not the folder that brings the refusal.
    const fs::path tables = dir.path() / "tables";
    fs::create_directory(tables);
    writeFile((tables / "aoi_measures.csv").string(), "kept\n");
    writeFile(dir.file("q.csv"), "kept\n");
    // The two --csv cases share one file. That works because the first must leave it as it was,
    // and the check after each case would show a change.
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string kept;
    } cases[] = {
        {"measures", {"measures", db, study.archive, tables.string()}, (tables / "aoi_measures.csv").string()},
        {"quality --csv", {"quality", db, "--csv", dir.file("q.csv")}, dir.file("q.csv")},
        {"runs --csv", {"runs", db, "--csv", dir.file("q.csv")}, dir.file("q.csv")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runCli(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(contains(r.err, "refusing to replace " + c.kept)) << r.err;
        EXPECT_EQ(readFile(c.kept), "kept\n");
    }
    // Measures writes other tables too, such as run_measures.csv. The listing proves that none of
    // them was written beside the kept one, so the refusal leaves no partial set of tables.
    EXPECT_EQ(filesIn(tables), std::vector<std::string>{"aoi_measures.csv"});
}

}  // namespace
