/*
 * Drives the import command against a fresh database and reads the result back through the files
 * command and the gaze table. The tests tell three outcomes apart: a file is imported, refused
 * (known content or an unknown format) or failed (broken XML), and only a failed file makes the
 * exit status 1. They also pin that a failed file leaves no gaze rows behind, that stored paths
 * are full ones, and that bad arguments end with status 2.
 */
#include "cli.h"
#include "cli/cli_support.h"
#include "core/import_fixtures.h"
#include "db/database.h"
#include "database_access.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace velmor;
using namespace velmor::test;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CliImport : public ::testing::Test {
protected:
    // The import command does not make a missing database, so each test needs this one first; the
    // assertion stops the test here if it cannot be made.
    void SetUp() override { ASSERT_EQ(runCli({"create", db}).code, 0); }

    // Returns the full path, the form in which the files command later lists the file.
    std::string put(const std::string& name, const std::string& xml) {
        writeFile(dir.file(name), xml);
        return dir.file(name);
    }
    // Sorted because directory_iterator gives no fixed order, and two listings are compared for
    // equality.
    std::vector<std::string> folderContents() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    std::string db = dir.file("study.db3");
};

TEST_F(CliImport, ImportsEveryFileInTurnAndPrintsEachRefusal) {
    const auto core = put("s1_core.xml", coreFile(7, 42, 1000, 2000));
    const auto plugin = put("s1_plugin.xml", pluginFile(1000, 2000));
    const auto other = put("notes.xml", "<notes/>");
    // Taken before the import, so that any file the import leaves in the folder shows up as a
    // difference afterwards.
    const auto contents = folderContents();

    // The second naming of the core file comes after its import: refused like any known content.
    auto r = runCli({"import", db, core, plugin, other, core}, true);
    // Two of the four files are refused here and the status is still 0: a refusal is not a
    // failure.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Importing: " + core + "\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "\nInvalid Velmor XML Format\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "The contents of " + core + " have already been imported\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "%\r")) << "no progress line on a terminal: " << r.err;
    EXPECT_TRUE(contains(r.err, "Imported 2, refused 2, failed 0 of 4 files")) << r.err;
    EXPECT_EQ(folderContents(), contents) << "the backup copy must be gone";

    r = runCli({"import", db, plugin});
    EXPECT_EQ(r.code, 0);
    // The plug-in file's refusal says "of file" where the core file's above says only "of", so the
    // two texts cannot share one expected string.
    EXPECT_TRUE(contains(r.err, "The contents of file " + plugin + " have already been imported\n")) << r.err;
    EXPECT_FALSE(contains(r.err, "\r")) << "progress is drawn only on a terminal";

    r = runCli({"files", db});
    EXPECT_EQ(r.out, core + "\n" + plugin + "\n");
}

TEST_F(CliImport, AFailedFileIsNamedNothingOfItIsKeptAndTheOthersStillImport) {
    const auto core = put("s1_core.xml", coreFile(7, 42, 1000, 3));
    const std::string good = coreFile(8, 43, 2000, 3);
    // Cutting the last 30 characters leaves a sound beginning and a broken end, so the error comes
    // only after earlier parts of the file have been read.
    const auto broken = put("s2_core.xml", good.substr(0, good.size() - 30));
    const auto plugin = put("s1_plugin.xml", pluginFile(1000, 3));

    auto r = runCli({"import", db, core, broken, plugin});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "velmor-cli import: " + broken + ", line 12: not well-formed XML")) << r.err;
    EXPECT_TRUE(contains(r.err, "Imported 2, refused 0, failed 1 of 3 files")) << r.err;
    // The plug-in file comes after the broken one on the command line, so its presence shows that
    // the import went on past the failure.
    EXPECT_EQ(runCli({"files", db}).out, core + "\n" + plugin + "\n");
    {
        VelmorDB v;
        v.create(dir.folder(), "study.db3");
        sqlite::Statement st(test::connectionOf(v), "SELECT count(*) FROM gaze WHERE session_id = 8");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(std::get<std::int64_t>(st.column(0)), 0);
    }

    // Once mended, running the same command again imports it; the rest is refused, not failed.
    put("s2_core.xml", good);
    r = runCli({"import", db, core, broken, plugin});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Imported 1, refused 2, failed 0 of 3 files")) << r.err;
    // The mended file is listed last although it was named second: the list follows the order of
    // import, not that of the command line.
    EXPECT_EQ(runCli({"files", db}).out, core + "\n" + plugin + "\n" + broken + "\n");
}

TEST_F(CliImport, StoresTheFullPathOfARelativeOrDottedFileName) {
    // The folder must exist, because the system resolves "sub/.." by walking through sub; without
    // it the dotted name would not open.
    std::filesystem::create_directory(dir.path() / "sub");
    const auto core = put("s1_core.xml", coreFile(7, 42, 1000, 1));
    const auto r = runCli({"import", db, dir.folder() + "sub/.././s1_core.xml"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(runCli({"files", db}).out, core + "\n");
}

TEST_F(CliImport, UsageErrors) {
    EXPECT_EQ(runCli({"import", db}).code, 2);
    EXPECT_EQ(runCli({"import", dir.file("absent.db3"), put("a.xml", "<a/>")}).code, 2);
    // A mistyped database name must not leave a new, empty database behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent.db3")));
}

}  // namespace
