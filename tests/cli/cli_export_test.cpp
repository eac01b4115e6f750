/*
 * Runs the export command and checks its exit code, its two output streams and the pages it leaves
 * on disk. The fixture tests share the layout of a ready-made study with two fixation runs, and an
 * output folder made before each test. The last test builds its own study instead: known dwells
 * are turned into session files, pass through the commands up to the fixations, and are exported.
 * The same dwells then serve as the expected result, as each one on a visible character must lie
 * under a mark on its page. That test is skipped when the real archive is absent.
 */
#include "cli.h"
#include "cli/cli_support.h"
#include "cli/reading_road.h"
#include "cli/reading_session.h"
#include "core/export_support.h"
#include "export/exporter.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

using namespace velmor;
using namespace velmor::test;

namespace {

// The study is built inside dir and db is put together from the study, so the order of the members
// matters.
class CliExport : public ::testing::Test {
protected:
    // SetUp runs after the members are built, so out already holds its path here.
    void SetUp() override { std::filesystem::create_directory(out); }

    TempDir dir;
    ExportStudy study{dir};
    std::string db = study.db_folder + study.db_name;
    std::filesystem::path out = dir.path() / "out";
};

TEST_F(CliExport, WritesThePagesAndSumsThemUp) {
    const auto r = runCli({"export", db, study.archive, out.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    // A search with rfind from position 0 can match only at the very start, so this demands that
    // the output begins with these lines.
    EXPECT_EQ(r.out.rfind("FIX HIGHLIGHT\nFix Run: 1\n", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("Processing Fixation Run: 1\nProcessing Fixation Run: 2\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Exported 2 fixation runs, 3 pages written\n"), std::string::npos) << r.err;
    // The page script comes from the folder "stylesheet" beside the program.
    EXPECT_EQ(readFile((out / "1" / "run_prettify.js").string()), readFile(VELMOR_PAGE_SCRIPT));
    // The script copied beside the pages counts as one of the four files.
    EXPECT_EQ(filesIn(out / "1").size(), 4u);
}

TEST_F(CliExport, DrawsRunsDoneOnATerminal) {
    // With the second argument true, progress is redrawn in place after a carriage return. One of
    // the study's two runs done gives the 50.0% looked for below.
    const auto r = runCli({"export", db, study.archive, out.string()}, true);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("\r   50.0%"), std::string::npos) << r.err;
}

TEST_F(CliExport, FailuresAndUsageErrors) {
    const std::string other = dir.file("other.xml");
    // The archive is well formed but holds another file, so it opens normally and the failure
    // comes when the first run asks for its unit.
    writeFile(other, archiveXml({{"src/a/Util.java", "class Util {}\n"}}));
    // Failures during the export end with code 1, mistakes in the arguments with code 2. The
    // database path doubles as an output folder that is really a file.
    const struct {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"unit not in the archive", {"export", db, other, out.string()}, 1,
         "velmor-cli export: Export of fixation run 1 failed: cannot read the unit of "},
        {"output folder a file", {"export", db, study.archive, db}, 1,
         "velmor-cli export: cannot make the folder " + db + ": a file is in the way, not a folder"},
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

// The whole road on a real archive: session files imported, tokens identified, fixations
// detected, and the pages exported with a mark on every fixated token and nothing skipped.
TEST(CliExportRoad, FromSessionFilesToMarkedPages) {
    const std::string archive = kSrcmlData + "/archive-small.xml";
    if (!std::filesystem::exists(archive)) GTEST_SKIP() << archive << " is absent";
    // Takes the handler's messages so that they do not mix with the test's own output.
    std::ostringstream quiet;
    const SRCMLHandler handler(archive, quiet);
    const auto sessions = gsonReading(handler);

    TempDir dir;
    const std::string db = dir.file("study.db3");
    // A fatal failure inside a helper leaves only the helper. The wrapper stops this test too, so
    // that export is not run on a half-built study.
    ASSERT_NO_FATAL_FAILURE(readingStudyThroughCli(dir, db, archive, sessions));
    const auto out = dir.path() / "pages";
    std::filesystem::create_directory(out);
    const auto r = runCli({"export", db, archive, out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Exported 2 fixation runs, 3 pages written"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("skipped"), std::string::npos) << r.out;

    // Per run and file, the lines that should hold marks: what each dwell's token covers.
    const auto runs = filesIn(out);
    // The loop below uses the session's index to pick the run's folder, so there must be exactly
    // one folder for each of the two sessions.
    ASSERT_EQ(runs.size(), 2u);
    std::size_t marks_expected = 0, marks_found = 0;
    for (std::size_t s = 0; s < sessions.size(); ++s) {
        // Runs are named by their time in milliseconds, in session order.
        const auto folder = out / runs[s];
        std::map<std::string, std::vector<std::string>> pages;  // file name -> page lines of the code
        for (const auto& name : filesIn(folder)) {
            if (name == "run_prettify.js") continue;
            std::istringstream page(readFile((folder / name).string()));
            std::string line;
            std::vector<std::string> code;
            std::getline(page, line);
            // The pattern spans the whole line, so replacing it by its group leaves just the
            // title, which is the key for the page.
            const std::string title = std::regex_replace(line, std::regex(".*<TITLE>(.*)</TITLE>.*"), "$1");
            // The second line is read and dropped. The code starts on the third, so entry n of the
            // vector is source line n + 1.
            std::getline(page, line);
            while (std::getline(page, line)) code.push_back(line);
            pages[title] = code;
        }
        for (const Dwell& dwell : sessions[s]) {
            const auto lines = handler.getFileUnitText("//src:unit[@filename=" + xpathLiteral(dwell.file) + "]");
            // Lines and columns of a dwell count from 1, the containers from 0, hence the minus 1
            // here and below.
            const std::string& text = lines.at(static_cast<std::size_t>(dwell.line - 1));
            if (text[static_cast<std::size_t>(dwell.col - 1)] == ' ') continue;  // a blank: nothing to mark
            // For a name without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the
            // whole name is kept.
            const std::string name = dwell.file.substr(dwell.file.find_last_of('/') + 1);
            ASSERT_EQ(pages.count(name), 1u) << name << " in run " << runs[s];
            const std::string& marked = pages[name].at(static_cast<std::size_t>(dwell.line - 1));
            ++marks_expected;
            // The mark covers the dwell's column once the marks before it are taken out.
            std::size_t plain = 0;
            bool covered = false;
            // Walks the marked line and counts in plain the characters outside the tags. For
            // "ab<MARK>cd</MARK>e" and column 3, plain is 2 at the tag, end is 10 and len is 10 -
            // 2 - 6 = 2. Since 2 < 3 and 3 <= 4 the column is covered; plain becomes 4 and i moves
            // to 17, the "e".
            for (std::size_t i = 0; i < marked.size();) {
                if (marked.compare(i, 6, "<MARK>") == 0) {
                    const auto end = marked.find("</MARK>", i);
                    const std::size_t len = end - i - 6;
                    covered = covered || (plain < static_cast<std::size_t>(dwell.col) &&
                                          static_cast<std::size_t>(dwell.col) <= plain + len);
                    plain += len;
                    i = end + 7;
                } else {
                    ++plain;
                    ++i;
                }
            }
            EXPECT_TRUE(covered) << name << ":" << dwell.line << ":" << dwell.col << " " << marked;
            if (covered) ++marks_found;
        }
    }
    EXPECT_EQ(marks_found, marks_expected);
}

}  // namespace
