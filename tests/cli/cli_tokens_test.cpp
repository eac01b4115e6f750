/*
 * Tests the tokens command, which gives recorded gazes the source token found at their line and
 * column in a srcML archive. The fixture writes one list of gazes as a core file and a plug-in
 * file, and imports the pair into a new study; the tests then run the command and check its
 * messages, its exit status or the rows of the study. The list is both input and expected result,
 * so row i read back must belong to gaze i. If the archive is not on disk, the tests are skipped.
 */
#include "cli.h"
#include "cli/cli_support.h"
#include "core/import_fixtures.h"
#include "core/mapping_study.h"
#include "core/srcml_fixtures.h"
#include "database_access.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace velmor;
using namespace velmor::test;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A gaze the IDE plug-in recorded on a file, and what mapping it against the archive gives.
struct Gaze {
    std::string file;  // the archive's file name; recorded under a folder of the IDE's own
    std::int64_t line, col;
    std::string token;
    std::string context;  // empty: not checked
};

std::string recordedPath(const std::string& file) {
    std::string path = "C:\\Users\\ana\\src\\" + file;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Numbers the events in list order, gaze i getting firstEvent + i: from 1000, the nine gazes get
// 1000 to 1008. The checks by index rest on this order.
std::string pluginFileOf(const std::vector<Gaze>& gazes, std::int64_t firstEvent) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<velmor_plugin>\n";
    xml += tag("environment", {{"plugin_type", "vscode"}});
    for (std::size_t i = 0; i < gazes.size(); ++i) {
        const Gaze& g = gazes[i];
        const auto slash = g.file.find_last_of('/');
        xml += tag("response", with(pluginGazeAttrs(firstEvent + static_cast<std::int64_t>(i)),
                                    {{"gaze_target", g.file.substr(slash == std::string::npos ? 0 : slash + 1)},
                                     {"source_file_path", xmlEscape(recordedPath(g.file))},
                                     {"source_file_line", std::to_string(g.line)},
                                     {"source_file_col", std::to_string(g.col)}}));
    }
    xml += "</velmor_plugin>\n";
    return xml;
}

// This and kStore must stay above kGazes, which copies them: such objects are initialised in the
// order of their definitions, so further down they would be copied before they are made.
const std::string kPrimitive = "gson/gson/src/main/java/com/google/gson/JsonPrimitive.java";
const std::string kStore = "Newtonsoft.Json/Src/Newtonsoft.Json.Tests/TestObjects/Store.cs";

// Gazes on three files of the archive (one with a UTF-8 byte order mark, one with a character
// outside the Basic Multilingual Plane) and on one file the archive does not hold.
const std::vector<Gaze> kGazes = {
    {kPrimitive, 35, 20, "JsonPrimitive", "unit->class->name"},
    {kPrimitive, 35, 14, "class", "unit->class"},
    {kPrimitive, 103, 10, "boolean", "unit->class->block->function->type->name"},
    {kPrimitive, 103, 27, "(", "unit->class->block->function->parameter_list"},
    {kPrimitive, 103, 10, "boolean", "unit->class->block->function->type->name"},
    {kPrimitive, 103, 200, "WHITESPACE", ""},
    {"fmt/test/xchar-test.cc", 83, 57, "L\"\U00013028" "42\"", ""},
    {kStore, 53, 26, "\"\u00f6\u00e4\u00fc\u00d6\u00c4\u00dc\\\\'",
     "unit->namespace->block->class->block->constructor->block->block_content->expr_stmt->expr->call->argument_list->"
     "argument->expr->literal"},
    {"notes/todo.txt", 1, 1, "", ""},
};

class CliTokens : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is not run, so a missing archive shows
        // as skipped tests, not as failures.
        if (!std::filesystem::exists(archive)) GTEST_SKIP() << "the srcML fixtures are not at " << kSrcmlData;
        ASSERT_EQ(runCli({"create", db}).code, 0);
        writeFile(dir.file("s1_core.xml"), coreFile(7, 42, 1000, static_cast<int>(kGazes.size())));
        writeFile(dir.file("s1_plugin.xml"), pluginFileOf(kGazes, 1000));
        const auto r = runCli({"import", db, dir.file("s1_core.xml"), dir.file("s1_plugin.xml")});
        ASSERT_EQ(r.code, 0) << r.err;
    }

    TempDir dir;
    std::string db = dir.file("study.db3");
    std::string archive = kSrcmlData + "/archive-small-utf8.xml";
};

TEST_F(CliTokens, MapsAnImportedStudyAgainstARealArchive) {
    auto r = runCli({"tokens", db, archive}, true);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Found matching srcML unit: " + kPrimitive +
                         "\nFound matching srcML unit: fmt/test/xchar-test.cc\nFound matching srcML unit: " + kStore +
                         "\nCannot locate srcML unit filename: c:/users/ana/src/notes/todo.txt\n");
    EXPECT_TRUE(contains(r.err, "Identify tokens for " + recordedPath(kPrimitive) + "\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "%\r")) << "no progress line on a terminal: " << r.err;
    EXPECT_TRUE(contains(r.err, "Mapped 3 of 4 viewed files (1 without a unit in the archive); 8 gazes given a token\n"))
        << r.err;

    const auto mapped = mappedRows(db);
    ASSERT_EQ(mapped.size(), kGazes.size());
    for (std::size_t i = 0; i < kGazes.size(); ++i) {
        const Gaze& g = kGazes[i];
        SCOPED_TRACE(g.file + " " + std::to_string(g.line) + ":" + std::to_string(g.col));
        if (g.token.empty()) {
            EXPECT_EQ(mapped[i], Mapped{});
            continue;
        }
        EXPECT_EQ(text(mapped[i].token), g.token);
        EXPECT_TRUE(sqlite::isNull(mapped[i].tokenType));
        if (!g.context.empty()) {
            EXPECT_EQ(text(mapped[i].context), g.context);
        }
        // rfind with position 0 can match at the start alone, so this checks that the xpath begins
        // with the unit of the right file; the rest is left open.
        EXPECT_EQ(text(mapped[i].xpath).rfind("//src:unit[@filename='" + g.file + "']", 0), 0u) << text(mapped[i].xpath);
    }

    // Without --overwrite nothing is left to do; with it every positioned row is written again.
    r = runCli({"tokens", db, archive});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "; no gaze was left to map: all 8 gazes on the found files already have a token (map "
                                "them again with --overwrite)\n"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "\r")) << "progress is drawn only on a terminal";
    r = runCli({"tokens", "--overwrite", db, archive});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "; 8 gazes given a token\n")) << r.err;
    EXPECT_EQ(mappedRows(db), mapped);
}

// The closing line says what was found: gazes given a token, and those that had one already
// and were left alone, with the option that maps them again.
TEST_F(CliTokens, ClosingLineSaysWhatWasFoundAndNamesOverwrite) {
    // The cases run in order on one study, and each after the first rests on what the earlier ones
    // left. The first maps all 8 gazes, so the second finds nothing to do; the third clears 2
    // tokens, so 2 are given and 6 were there already. Moving a case changes the ending it should
    // expect.
    const struct {
        const char* label;
        const char* before;  // SQL run on the study first, or nothing
        bool overwrite;
        std::string ending;
    } cases[] = {
        {"first mapping", nullptr, false, "; 8 gazes given a token\n"},
        {"nothing left", nullptr, false,
         "; no gaze was left to map: all 8 gazes on the found files already have a token (map them again with "
         "--overwrite)\n"},
        {"two tokens cleared",
         "UPDATE ide_context SET source_token = NULL WHERE rowid IN "
         "(SELECT rowid FROM ide_context WHERE source_token IS NOT NULL ORDER BY rowid LIMIT 2)",
         false, "; 2 gazes given a token, 6 already had one (map those again with --overwrite)\n"},
        {"overwrite", nullptr, true, "; 8 gazes given a token\n"},
        {"nothing left after overwrite", nullptr, false, "; no gaze was left to map: all 8 gazes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.before) {
            VelmorDB study;
            study.create(dir.folder(), "study.db3");
            beginWrite(study);
            connectionOf(study).exec(c.before);
            study.close();
        }
        std::vector<std::string> args{"tokens", db, archive};
        if (c.overwrite) args.push_back("--overwrite");
        const auto r = runCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "Mapped 3 of 4 viewed files (1 without a unit in the archive)" + c.ending)) << r.err;
    }
}

TEST_F(CliTokens, UnusableArchiveFailsWithItsNameAndChangesNothing) {
    const auto before = snapshot(db);
    const std::string truncated = dir.file("truncated.xml");
    // Cut after 5000 characters, the archive begins as srcML but its elements are not closed, so
    // the error arises while reading and names a line.
    writeFile(truncated, readFile(archive).substr(0, 5000));
    auto r = runCli({"tokens", db, truncated});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "velmor-cli tokens: " + truncated + ", line ")) << r.err;
    EXPECT_TRUE(contains(r.err, "not a well-formed srcML archive")) << r.err;
    EXPECT_EQ(snapshot(db), before);

    // The core file is a session file and not srcML, so it is refused for its kind and gets a
    // different message from the truncated archive.
    r = runCli({"tokens", db, dir.file("s1_core.xml")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, dir.file("s1_core.xml") + ": not a srcML archive")) << r.err;
    EXPECT_EQ(snapshot(db), before);

    r = runCli({"tokens", db});
    EXPECT_EQ(r.code, 2);
    // An archive that does not exist is a usage error (2), like one left out; an archive that is
    // there but unusable gives 1.
    r = runCli({"tokens", db, dir.file("missing.xml")});
    EXPECT_EQ(r.code, 2);
}

}  // namespace
