/*
 * Checks the general behaviour of the command line: path splitting, the version, help, exit
 * statuses and the advice given when a database is missing. Apart from the path splitting, which
 * is called directly, the tests go through runCli and look at the exit status and the captured
 * output. Status 0 stands for success and help, 1 for a command that fails at its work, and 2 for
 * wrong usage or a missing database. Files are made in temporary folders, so the tests share no
 * state.
 */
#include "cli.h"
#include "cli/cli_support.h"
#include "db/database.h"
#include "database_access.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

using namespace velmor;
using namespace velmor::test;

namespace {

// The folder part keeps its closing slash, so the two parts joined give the path back; a bare file
// name has an empty folder part.
TEST(Cli, SplitsTheDatabasePathAtTheLastSlash) {
    EXPECT_EQ(cli::splitDatabasePath("study/s.db3"), (std::pair<std::string, std::string>{"study/", "s.db3"}));
    EXPECT_EQ(cli::splitDatabasePath("/a/b/s.db3"), (std::pair<std::string, std::string>{"/a/b/", "s.db3"}));
    EXPECT_EQ(cli::splitDatabasePath("s.db3"), (std::pair<std::string, std::string>{"", "s.db3"}));
}

TEST(Cli, CreateThenListFiles) {
    test::TempDir dir;
    const std::string db = dir.file("s.db3");
    auto r = runCli({"create", db});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(db));

    {
        VelmorDB v;
        // Opens the study the command just made, by the same folder and name, to put in rows
        // without an import.
        v.create(dir.folder(), "s.db3");
        test::beginWrite(v);
        test::connectionOf(v).exec("INSERT INTO files VALUES ('h1', '/data/s1_core.xml'), ('h2', '/data/s1_plugin.xml')");
        v.close();
    }
    r = runCli({"files", db});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "/data/s1_core.xml\n/data/s1_plugin.xml\n");
}

TEST(Cli, VersionNamesTheBuild) {
    const auto r = runCli({"--version"});
    EXPECT_EQ(r.code, 0);
    // The whole output must match. The commit is optional, but where it is given it has exactly 12
    // hex digits.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(velmor-cli \d+\.\d+\.\d+( \(commit [0-9a-f]{12}\))?\n)"))) << r.out;
    EXPECT_EQ(r.err, "");
}

// Every command but create needs the study database to exist, and says how to make it; none
// of them makes the file.
TEST(Cli, MissingDatabaseSaysHowToMakeOne) {
    test::TempDir dir;
    const std::string db = dir.file("absent.db3");
    const std::string archive = dir.file("archive.xml");
    // The archive exists, so that the missing database is what each call is refused for.
    test::writeFile(archive, "<unit/>");
    const std::vector<std::vector<std::string>> calls{{"files", db},
                                                      {"import", db, archive},
                                                      {"tokens", db, archive},
                                                      {"fixations", db, "--filter", "BASIC"},
                                                      {"export", db, archive, dir.folder()},
                                                      {"quality", db},
                                                      {"measures", db, archive, dir.folder()}};
    for (const auto& args : calls) {
        const auto r = runCli(args);
        EXPECT_EQ(r.code, 2) << args[0];
        EXPECT_NE(r.err.find("DB: File does not exist: " + db + "; make a study database with: velmor-cli create " + db),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(db)) << args[0];
    }
    // A folder where the database should be is no database, and creating one would not help.
    const auto r = runCli({"files", dir.folder()});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.find("velmor-cli create"), std::string::npos) << r.err;

    // Following the advice in the message makes the refused command work.
    EXPECT_EQ(runCli({"create", db}).code, 0);
    EXPECT_EQ(runCli({"files", db}).code, 0);
}

TEST(Cli, ExitStatusesForFailureUsageAndHelp) {
    test::TempDir dir;
    // A plain file stands where the path needs a folder, so create fails at its work (1) and not
    // as wrong usage (2).
    test::writeFile(dir.file("file"), "not a folder");
    auto r = runCli({"create", dir.file("file/s.db3")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot make the folder " + dir.file("file/") + ": a file is in the way"), std::string::npos)
        << r.err;

    EXPECT_EQ(runCli({}).code, 2);
    EXPECT_EQ(runCli({"frobnicate"}).code, 2);
    EXPECT_EQ(runCli({"files", dir.file("absent.db3")}).code, 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent.db3")));

    for (const char* sub : {"create", "files", "import", "tokens", "fixations", "export", "runs"}) {
        r = runCli({sub, "--help"});
        EXPECT_EQ(r.code, 0) << sub;
        EXPECT_NE(r.out.find(sub), std::string::npos) << r.out;
    }
    r = runCli({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("fixations"), std::string::npos);
}

}  // namespace
