/*
 * Builds the HTML comparison page from three hand-made runs and checks it as text, by substring
 * searches and by regular expressions whose first group is collected. The fixture supplies the
 * runs and the pairs between them, and each test passes these with one group label per run. One
 * test covers grouped runs, the other ungrouped runs and then a page built from no runs at all.
 */
#include "export/compare_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::measures;

namespace {

RunComparison run(std::int64_t id, const char* participant, double story, measures::Sequence lines) {
    RunComparison r;
    r.run.run.run_id = id;
    r.run.run.participant_id = participant;
    FileOrder f;
    f.file = "src/A&B.java";
    f.fixations = 3;
    f.lines = std::move(lines);
    f.story_alignment = story;
    r.files.push_back(f);
    return r;
}

// Returns the first capture group of each match in text order, so a pattern needs parentheses even
// when only the number of matches is wanted.
std::vector<std::string> all(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    // Kept in a named variable because the iterator refers to the regex for as long as it runs.
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

class ComparePage : public ::testing::Test {
protected:
    std::vector<RunComparison> runs = {run(1, "P2", 0.5, {1, 2}), run(2, "P1", -0.25, {2, 1}), run(3, "P3", 1.0, {1, 2})};
    // The two numbers after the file name are indexes into `runs`, not run ids: 0 and 2 are runs 1
    // and 3, whose line orders are equal. The scores are written by hand, so a change to `runs`
    // must be carried over here.
    std::vector<RunPair> pairs = {{"src/A&B.java", 0, 1, 0.0, -1.0, std::nullopt, 0},
                                  {"src/A&B.java", 0, 2, 1.0, 1.0, std::nullopt, 0},
                                  {"src/A&B.java", 1, 2, 0.0, -1.0, std::nullopt, 0}};
};

// Everything a screen reader needs is in the page: each figure a focusable image named by its
// caption, and a table of its numbers; nothing is fetched from elsewhere.
TEST_F(ComparePage, FiguresAreNamedFocusableImagesWithTables) {
    const std::string page = compare_page::comparePageHtml(runs, {"b", "a", "b"}, true, pairs);
    const auto labelled = all(page, "<svg [^>]*role=\"img\" tabindex=\"0\" aria-labelledby=\"([^\"]+)\"");
    ASSERT_EQ(labelled.size(), 2u);
    for (const std::string& id : labelled) EXPECT_NE(page.find("<figcaption id=\"" + id + "\">"), std::string::npos) << id;
    // The same count as the labelled ones, so no figure lacks a role, focus or name.
    EXPECT_EQ(all(page, "<svg ([^>]*)>").size(), 2u);
    EXPECT_EQ(all(page, "(<table>)").size(), 2u);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    // The lookahead exempts the SVG namespace, which is an identifier and not fetched.
    EXPECT_EQ(all(page, "(https?://)(?!www\\.w3\\.org/2000/svg)").size(), 0u);
    EXPECT_NE(page.find("<h2 id=\"file-1-h\">src/A&amp;B.java</h2>"), std::string::npos);

    // Rows and columns by group (a before b), then participant: P1 (a), P2 and P3 (b).
    const auto rows = all(page, "<th scope=\"row\">([^<]+)</th>");
    EXPECT_EQ(rows, (std::vector<std::string>{"P1 \xC2\xB7 run 2", "P2 \xC2\xB7 run 1", "P3 \xC2\xB7 run 3"}));
    EXPECT_NE(page.find("<title>P2 \xC2\xB7 run 1 and P3 \xC2\xB7 run 3: line similarity 1.0000</title>"),
              std::string::npos);
    // The dots: a row per group, each run's story alignment.
    EXPECT_NE(page.find("<title>P1 \xC2\xB7 run 2: story alignment -0.2500</title>"), std::string::npos);
    // Group b holds 0.5 and 1.0, so its median is their mean, 0.75.
    EXPECT_NE(page.find("<title>b: median 0.7500</title>"), std::string::npos);
}

TEST_F(ComparePage, WithoutGroupsOneRowOfDotsAndAPageForNoLines) {
    const std::string page = compare_page::comparePageHtml(runs, {"", "", ""}, false, pairs);
    // Of -0.25, 0.5 and 1.0 the middle value is 0.5.
    EXPECT_NE(page.find("<title>all runs: median 0.5000</title>"), std::string::npos);
    const auto rows = all(page, "<th scope=\"row\">([^<]+)</th>");
    EXPECT_EQ(rows.front(), "P1 \xC2\xB7 run 2");

    const std::string empty = compare_page::comparePageHtml({}, {}, false, {});
    EXPECT_NE(empty.find("No run has a fixation on a line of a file of the archive."), std::string::npos);
    EXPECT_NE(empty.find("</html>"), std::string::npos);
}

}  // namespace
