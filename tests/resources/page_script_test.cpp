// The page script in a real browser: an exported page opened in headless Chromium is
// prettified, keeps every mark, and makes no request that could leave the machine.
#include "core/export_support.h"
#include "export/exporter.h"
#include "resources/chromium.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::test;

namespace {

// The text of every MARK element of a DOM, with the elements inside it removed and the
// character references the dump writes turned back into characters.
std::vector<std::string> markTexts(const std::string& dom) {
    std::vector<std::string> texts;
    const std::regex mark("<mark>([\\s\\S]*?)</mark>");
    const std::regex tag("<[^>]*>");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), mark); it != std::sregex_iterator(); ++it) {
        std::string text = std::regex_replace((*it)[1].str(), tag, "");
        text = std::regex_replace(text, std::regex("&lt;"), "<");
        text = std::regex_replace(text, std::regex("&gt;"), ">");
        text = std::regex_replace(text, std::regex("&amp;"), "&");
        texts.push_back(text);
    }
    return texts;
}

// (line, column, token) of the `nth` occurrence of `token` in line `line` (ASCII text).
exporter::TokenLocation at(const std::vector<std::string>& lines, std::int64_t line, const std::string& token,
                           int nth = 1) {
    std::size_t pos = std::string::npos;
    for (int i = 0; i < nth; ++i) pos = lines.at(line - 1).find(token, pos + 1);
    EXPECT_NE(pos, std::string::npos) << token;
    return {line, static_cast<std::int64_t>(pos) + 1, token};
}

class PageInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kChromium))
            GTEST_SKIP() << "no Chromium at " << kChromium << " (scripts/install-deps installs it)";
    }
    TempDir dir;
};

TEST_F(PageInBrowser, CodeIsPrettifiedAndEveryMarkSurvivesOffline) {
    std::vector<std::string> lines = {
        "public class Greeter {\n",
        "    private final String name = \"Velmor & co\";\n",
        "    int compare(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }\n",
        "    String greet() { return \"Hello, \" + name + name; }\n",
        "}\n",
    };
    // In the order the export hands them over: line up, column down.
    const std::vector<exporter::TokenLocation> locations = {
        at(lines, 1, "Greeter"),
        at(lines, 2, "name"),
        at(lines, 3, ">"),
        at(lines, 3, "<"),
        at(lines, 3, "compare"),
        at(lines, 4, "name", 2),
        at(lines, 4, "name", 1),
        at(lines, 4, "greet"),
    };
    const std::vector<std::string> expected_marks = {"Greeter", "name", "compare", "<", ">", "greet", "name", "name"};

    exporter::Page page;
    {
        StdoutCapture quiet;
        page = exporter::generateHighlightedFile(dir.folder(), "Greeter.java", lines, locations);
    }
    std::filesystem::copy_file(VELMOR_PAGE_SCRIPT, dir.path() / "run_prettify.js");

    const BrowserRun run = openInChromium(dir, page.path);
    ASSERT_EQ(run.code, 0) << "chromium failed";
    const std::string& dom = run.dom;

    // The prettifier ran: the code block is marked as done and its text is in token spans.
    EXPECT_NE(dom.find("class=\"prettyprint prettyprinted\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("<span class=\"kwd\">public</span>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<span class=\"str\">\"Velmor &amp; co\"</span>"), std::string::npos) << dom;
    // Its stylesheet and the mark style were applied from the script itself.
    EXPECT_NE(dom.find("<style>.pln{"), std::string::npos);
    EXPECT_NE(dom.find("mark{background:"), std::string::npos);

    EXPECT_EQ(markTexts(dom), expected_marks) << dom;

    // Nothing remote: the page refers only to its neighbour script, and no request was made
    // on its behalf.
    const std::regex reference(R"re(\s(?:src|href)="([^"]*)")re");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), reference); it != std::sregex_iterator(); ++it)
        EXPECT_EQ((*it)[1].str(), "run_prettify.js");
    EXPECT_EQ(readFile(VELMOR_PAGE_SCRIPT).find("://"), std::string::npos) << "the page script names a web address";
    ASSERT_FALSE(run.net_log.empty()) << "chromium wrote no net log";
    EXPECT_EQ(pageRequests(run.net_log), std::vector<std::string>{});
}

// The request check itself: a page that loads a remote image is caught.
TEST_F(PageInBrowser, ARemoteReferenceIsSeenInTheNetLog) {
    const auto page = dir.path() / "remote.html";
    writeFile(page.string(), "<HTML><BODY><IMG src=\"http://example.invalid/logo.png\"></BODY></HTML>\n");
    const BrowserRun run = openInChromium(dir, page);
    ASSERT_EQ(run.code, 0) << "chromium failed";
    EXPECT_EQ(pageRequests(run.net_log), std::vector<std::string>{"http://example.invalid/logo.png"});
}

}  // namespace
