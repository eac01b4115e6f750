#include "cli.h"
#include "cli/cli_support.h"
#include "core/export_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace velmor;
using namespace velmor::test;

namespace {

class CliExport : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(out); }

    TempDir dir;
    ExportStudy study{dir};
    std::string db = study.db_folder + study.db_name;
    std::filesystem::path out = dir.path() / "out";
};

TEST_F(CliExport, WritesThePagesAndSumsThemUp) {
    const auto r = runCli({"export", db, study.archive, out.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("FIX HIGHLIGHT\nFix Run: 1\n", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("Processing Fixation Run: 1\nProcessing Fixation Run: 2\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Exported 2 fixation runs, 3 pages written\n"), std::string::npos) << r.err;
    // The page script comes from the folder "stylesheet" beside the program.
    EXPECT_EQ(readFile((out / "1" / "run_prettify.js").string()), readFile(VELMOR_PAGE_SCRIPT));
    EXPECT_EQ(filesIn(out / "1").size(), 4u);
}

TEST_F(CliExport, DrawsRunsDoneOnATerminal) {
    const auto r = runCli({"export", db, study.archive, out.string()}, true);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("\r   50.0%"), std::string::npos) << r.err;
}

TEST_F(CliExport, FailuresAndUsageErrors) {
    const std::string other = dir.file("other.xml");
    writeFile(other, archiveXml({{"src/a/Util.java", "class Util {}\n"}}));
    const struct {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"unit not in the archive", {"export", db, other, out.string()}, 1,
         "velmor-cli export: Export of fixation run 1 failed: cannot read the unit of "},
        {"output folder missing", {"export", db, study.archive, dir.file("none")}, 2, "OUTDIR: Directory does not exist"},
        {"archive missing", {"export", db, dir.file("none.xml"), out.string()}, 2, "ARCHIVE: File does not exist"},
        {"argument missing", {"export", db, study.archive}, 2, "OUTDIR is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runCli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace
