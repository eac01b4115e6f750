/*
 * Tests the command that draws reading heat maps as HTML pages from the fixation runs of a study
 * and a srcML archive of its source code. The fixture sets up a small study, an existing output
 * folder and a page script, and draw() runs the command while gathering its status, progress and
 * warning texts. The tests then read the written pages back with regular expressions and compare
 * single token measures, links and folder contents. They also fix what may be replaced when
 * drawing again, and that faulty input leaves the output folder untouched.
 */
#include "commands/commands.h"

#include "core/export_support.h"
#include "core/heat_study.h"
#include "db/database.h"
#include "database_access.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::test;

namespace {

namespace fs = std::filesystem;

// A data attribute of the token span of `token` on a page, as written.
std::string spanData(const std::string& html, const std::string& token, const std::string& name) {
    std::smatch span;
    // The token goes into the pattern as it stands in the page, so callers pass the escaped form
    // such as "&amp;&amp;", and characters special to regular expressions would act as such. The
    // first matching span wins.
    if (!std::regex_search(html, span, std::regex("<span class=\"tok heat-\\d\" tabindex=\"0\" data-token=\"" + token +
                                                  "\"[^>]*>")))
        return "(no span)";
    // Copied into a named string because the second match keeps pointing into the text it
    // searched, so that text has to outlive it.
    const std::string tag = span[0];
    std::smatch value;
    // "(none)" means that the span is there without this attribute, "(no span)" that the token is
    // not marked at all; the tests depend on the difference.
    if (!std::regex_search(tag, value, std::regex(" data-" + name + "=\"([^\"]*)\""))) return "(none)";
    return value[1];
}

// The links of a page.
std::vector<std::string> hrefs(const std::string& html) {
    std::vector<std::string> links;
    // Kept in a variable since the iterator holds a pointer to the expression for as long as it
    // runs.
    const std::regex href(" href=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), href); it != std::sregex_iterator(); ++it)
        links.push_back((*it)[1]);
    return links;
}

class HeatMapCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The command does not create the output folder; it stops with an error if the folder is
        // missing.
        fs::create_directory(out);
        writeFile(script, "// the page script\n");
    }

    // An empty list of runs means all runs, and an empty archive name stands for the archive of
    // the study. The collected texts are not cleared, so a second call in one test adds to them.
    commands::HeatMapResult draw(const std::vector<std::int64_t>& runs = {}, const std::string& db_name = "study.db3",
                                 const std::string& archive = "") {
        Progress progress;
        progress.status = [this](const std::string& text) { statuses.push_back(text); };
        progress.progress = [this](std::uint64_t done, std::uint64_t total) {
            steps.push_back(std::to_string(done) + "/" + std::to_string(total));
        };
        progress.warning = [this](const std::string& text) { warnings.push_back(text); };
        return commands::exportReadingHeatMaps(study.db_folder, db_name, archive.empty() ? study.archive : archive,
                                               out.string(), script, runs, progress);
    }

    // Declared first because the members below are initialized from it, and members are
    // initialized in the order of their declaration.
    TempDir dir;
    HeatStudy study{dir};
    fs::path out = dir.path() / "out";
    std::string script = dir.file("run_prettify.js");
    std::vector<std::string> statuses, steps, warnings;
};

TEST_F(HeatMapCommand, WritesRunFoldersStudyPagesAndIndex) {
    const std::string db_bytes = readFile(study.db_folder + study.db_name);
    const auto result = draw();

    EXPECT_EQ(result.runs, 3u);  // run 400 has no fixations
    // Run 100 has pages for Help.java and Main.java, and runs 200 and 300 have one page each.
    EXPECT_EQ(result.run_pages, 4u);
    EXPECT_EQ(result.study_pages, 2u);
    EXPECT_EQ(result.unplaced_fixations, 1u);
    EXPECT_EQ(result.index_file, (out / "index.html").string());
    EXPECT_EQ(commands::heatMapSummary(result), "Heat maps of 3 fixation runs: 4 run pages, 2 study pages, "
                                                "1 unplaced fixation; index " + result.index_file);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Heat map for run 100", "Heat map for run 200", "Heat map for run 300",
                                                  "Heat map for the study"}));
    // Progress counts twice from the start: first over the 4 runs, then over the 2 study pages.
    EXPECT_EQ(steps, (std::vector<std::string>{"1/4", "2/4", "3/4", "4/4", "1/2", "2/2"}));  // run 400 read too
    EXPECT_EQ(warnings, std::vector<std::string>{});

    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"100", "200", "300", "index.html", "study"}));
    for (const char* folder : {"100", "study"}) {
        // Run pages and study pages are laid out alike, so one folder of each kind is checked.
        SCOPED_TRACE(folder);
        const auto names = filesIn(out / folder);
        ASSERT_EQ(names.size(), 3u);
        // The number in a page name is not fixed, so it is matched by pattern. The indexes depend
        // on the sorted listing, where capitals come before the small r of run_prettify.js.
        EXPECT_TRUE(std::regex_match(names[0], std::regex("Help-[0-9]+\\.html"))) << names[0];
        EXPECT_TRUE(std::regex_match(names[1], std::regex("Main-[0-9]+\\.html"))) << names[1];
        EXPECT_EQ(readFile((out / folder / "run_prettify.js").string()), "// the page script\n");
    }

    // Run 100's page of Main.java: the measures of its tokens, their order numbers.
    const std::string run_page = readFile(onlyPage(out / "100", "Main-").string());
    EXPECT_EQ(spanData(run_page, "total", "fixations"), "2");
    EXPECT_EQ(spanData(run_page, "total", "total"), "140");
    EXPECT_EQ(spanData(run_page, "total", "first"), "100");
    EXPECT_EQ(spanData(run_page, "total", "in"), "1");  // back from line 2
    // The token holds the first and the fourth place in the order of fixations, which agrees with
    // its count of 2.
    EXPECT_EQ(spanData(run_page, "total", "order"), "1,4");
    EXPECT_EQ(spanData(run_page, "&amp;&amp;", "out"), "1");
    EXPECT_EQ(spanData(run_page, "&quot;x&quot;", "total"), "80");
    EXPECT_NE(run_page.find("7 fixations on this file, 385 ms in all; 1 fixation on tokens not found in the file"),
              std::string::npos);
    EXPECT_NE(run_page.find("Fixation run 100 \xC2\xB7 participant P01 \xC2\xB7 session 1 \xC2\xB7 filter IDT,125,10"),
              std::string::npos);

    // The study page of Main.java: runs 100 and 300 are P01's, run 200 is P02's.
    const std::string study_page = readFile(onlyPage(out / "study", "Main-").string());
    EXPECT_EQ(spanData(study_page, "total", "fixations"), "4");
    // The sum over the runs: 140 ms from run 100, 200 ms from run 200 and the remaining 10 ms from
    // run 300.
    EXPECT_EQ(spanData(study_page, "total", "total"), "350");
    EXPECT_EQ(spanData(study_page, "total", "visits"), "4");
    EXPECT_EQ(spanData(study_page, "total", "in"), "1");
    // Counts people and not runs: three runs were added up, but two of them are by P01.
    EXPECT_EQ(spanData(study_page, "total", "participants"), "2");
    // The attribute is left out on a study page, while run 100's page gives 100 for the same
    // token.
    EXPECT_EQ(spanData(study_page, "total", "first"), "(none)");
    EXPECT_EQ(spanData(study_page, "&gt;", "participants"), "1");
    EXPECT_EQ(spanData(study_page, "&lt;", "total"), "50");
    EXPECT_NE(study_page.find("The study: 3 fixation runs of 2 participants on this file, summed"), std::string::npos);
    // Run 100 alone has 7 fixations and 385 ms on this file, so runs 200 and 300 add 3 fixations
    // and 240 ms.
    EXPECT_NE(study_page.find("10 fixations on this file, 625 ms in all"), std::string::npos);

    // The index links every page written, the study's files first, largest total first.
    const std::string index = readFile(result.index_file);
    const auto links = hrefs(index);
    // One link for each of the 4 run pages and 2 study pages. The links are relative to the output
    // folder, which is why they can be checked by joining them to it.
    EXPECT_EQ(links.size(), 6u);
    for (const auto& link : links) EXPECT_TRUE(fs::is_regular_file(out / link)) << link;
    ASSERT_GE(links.size(), 2u);
    // Both compared beginnings, "study/Main-" and "study/Help-", are 11 characters long; the
    // number that follows varies.
    EXPECT_EQ(links[0].substr(0, 11), "study/Main-");
    EXPECT_EQ(links[1].substr(0, 11), "study/Help-");
    EXPECT_LT(index.find("<td>100</td>"), index.find("<td>200</td>"));  // 475 ms on code before 230
    EXPECT_LT(index.find("<td>200</td>"), index.find("<td>300</td>"));

    EXPECT_EQ(readFile(study.db_folder + study.db_name), db_bytes) << "the database is only read";
}

TEST_F(HeatMapCommand, DrawsTheChosenRunsOnly) {
    // Run 200 is given twice and after 400, but it is drawn once and in ascending order. Drawn
    // twice, it would double the 200 ms expected on the study page.
    const auto result = draw({400, 200, 200});
    EXPECT_EQ(result.runs, 1u);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Heat map for run 200", "Heat map for run 400", "Heat map for the study"}));
    // A chosen run without fixations gets no folder, but its line in the index.
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"200", "index.html", "study"}));
    EXPECT_NE(readFile(result.index_file).find("<td>400</td>"), std::string::npos);
    const std::string study_page = readFile(onlyPage(out / "study", "Main-").string());
    EXPECT_EQ(spanData(study_page, "total", "total"), "200");
    EXPECT_EQ(spanData(study_page, "total", "participants"), "1");
    // Run 200 did not touch this token, so it is not marked at all, unlike on the page of the full
    // study.
    EXPECT_EQ(spanData(study_page, "&lt;", "total"), "(no span)");
}

// Every input at fault stops the command before anything is written.
TEST_F(HeatMapCommand, FailuresBeforeAnyPageWriteNothing) {
    const std::string malformed = dir.file("malformed.xml");
    // Both units are left open, so the archive ends in the middle of an element.
    writeFile(malformed, "<unit xmlns=\"http://www.srcML.org/srcML/src\"><unit filename=\"a\">");
    {
        // A valid SQLite file without the tables of a study. The block closes the connection
        // before the command opens the file.
        sqlite::Connection other(dir.file("notes.db"));
        other.exec("CREATE TABLE notes (text)");
    }
    const struct {
        const char* label;
        std::vector<std::int64_t> runs;
        std::string db_name;
        std::string archive;
        std::string blocking;  // a file put into the output folder first
        std::string message;
    } cases[] = {
        {"unknown run id", {200, 999}, "study.db3", "", "",
         "there is no fixation run 999 in " + study.db_folder + "study.db3"},
        {"archive missing", {}, "study.db3", dir.file("none.xml"), "", "cannot read srcML archive " + dir.file("none.xml")},
        {"archive not well-formed", {}, "study.db3", malformed, "", malformed + ", line 1: not a well-formed srcML archive"},
        {"not a study database", {}, "notes.db", "", "", dir.file("notes.db") + ": it is not a study database"},
        {"a file where the study folder goes", {}, "study.db3", "", "study",
         "cannot write into " + (out / "study").string() + ": it is not a folder"},
        {"a file where a run folder goes", {}, "study.db3", "", "300",
         "cannot write into " + (out / "300").string() + ": it is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from an empty folder, so files of the case before cannot hide or cause
        // a result.
        fs::remove_all(out);
        fs::create_directory(out);
        if (!c.blocking.empty()) writeFile((out / c.blocking).string(), "kept");
        try {
            draw(c.runs, c.db_name, c.archive);
            ADD_FAILURE() << "no error";
        } catch (const VelmorError& e) {
            // Looks for the message as a part of the text, so a case may give just the telling
            // piece of a longer error.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Folders for other runs must not appear either: with "300" blocked, nothing may have been
        // written for run 100 or 200 before the fault is found.
        EXPECT_EQ(filesIn(out), c.blocking.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.blocking});
    }

    fs::remove(script);
    try {
        draw();
        ADD_FAILURE() << "no error";
    } catch (const VelmorError& e) {
        EXPECT_EQ(std::string(e.what()), "the page script " + script + " does not exist");
    }
    fs::remove_all(out);
    // The script is put back so that the missing output folder is the only fault left.
    writeFile(script, "// the page script\n");
    try {
        draw();
        ADD_FAILURE() << "no error";
    } catch (const VelmorError& e) {
        EXPECT_EQ(std::string(e.what()), "the output folder " + out.string() + " does not exist");
    }
    EXPECT_FALSE(fs::exists(out));
}

// Drawing again adds pages beside the old ones, which stay as they were; the index is replaced.
TEST_F(HeatMapCommand, PagesAreNeverReplacedTheIndexIs) {
    draw({300});
    // Has to be looked up before the second drawing, after which the folder holds two pages of
    // Main.java.
    const fs::path first_run_page = onlyPage(out / "300", "Main-");
    const fs::path first_study_page = onlyPage(out / "study", "Main-");
    const std::string first_bytes = readFile(first_run_page.string());
    const std::string first_index = readFile((out / "index.html").string());

    draw({300});
    // Two pages of Main.java and one page script: the pages add up, while the script stays a
    // single file.
    EXPECT_EQ(filesIn(out / "300").size(), 3u);
    EXPECT_EQ(filesIn(out / "study").size(), 3u);
    EXPECT_EQ(readFile(first_run_page.string()), first_bytes);
    EXPECT_TRUE(fs::exists(first_study_page));
    const std::string index = readFile((out / "index.html").string());
    EXPECT_NE(index, first_index);
    for (const auto& link : hrefs(index)) {
        // The new index lists the pages of the latest drawing only; the older page stays on disk
        // without a link.
        EXPECT_NE(link, "300/" + first_run_page.filename().string());
        EXPECT_TRUE(fs::is_regular_file(out / link)) << link;
    }
    // No partly written index may stay beside the finished one.
    EXPECT_FALSE(fs::exists(out / "index.html.part"));
}

// Runs of one session are added up on the study pages with a warning; a file the archive lacks
// gets no page, once said.
TEST_F(HeatMapCommand, WarnsOfRunsOfOneSessionAndFilesWithoutUnit) {
    {
        VelmorDB db;
        db.create(study.db_folder, study.db_name);
        // A second run for session 1 would count that session's reading twice in the sums, which
        // is what the warning tells the user.
        addFixationRun(db, 500);  // session 1, as run 100
        // The path names a file that has no unit in the archive, so there is no source text to
        // draw a page from.
        addFixationRow(db, 500, std::string("//src:unit[@filename='src/Gone.java']/src:name"), 1, 1, "gone");
        addFixationRow(db, 500, kHeatMainStep + "/src:name", 1, 5, "total");
        db.close();
    }
    const auto result = draw();
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Fixation runs 100 and 500 are both of session 1: the study pages add them up",
                            "No unit of " + study.archive + " has the file name src/Gone.java: its fixations are not drawn",
                        }));
    EXPECT_EQ(result.files_without_unit, 1u);
    // One more than the 1 that the study has without run 500.
    EXPECT_EQ(result.unplaced_fixations, 2u);
    EXPECT_EQ(filesIn(out / "500").size(), 2u);  // Main.java and the page script
    // This part of the summary appears only when a page is missing; the summary of the full study
    // in the first test goes straight from the unplaced fixations to the index.
    EXPECT_NE(commands::heatMapSummary(result).find(", 1 page not written (no unit in the archive); index "),
              std::string::npos);
}

}  // namespace
