// Heat pages in a real browser: a run page and a study page opened in headless Chromium
// offline, checked from the DOM once the page script has run, against the token AOIs the
// reading measures give for the same runs.
#include "commands/commands.h"
#include "core/export_support.h"
#include "core/heat_study.h"
#include "core/measures_study.h"
#include "core/srcml_fixtures.h"
#include "platform.h"
#include "resources/chromium.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using namespace velmor;
using namespace velmor::test;

namespace {

namespace fs = std::filesystem;

std::string unescaped(std::string text) {
    const std::pair<const char*, const char*> refs[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\xC2\xA0"}, {"&amp;", "&"}};
    for (const auto& [from, to] : refs) text = std::regex_replace(text, std::regex(from), to);
    return text;
}

// A token span of the DOM: its step, its attributes and its text.
struct DomSpan {
    int step = 0;
    std::map<std::string, std::string> data;  // data-* attributes, without "data-", unescaped
    std::string tabindex;
    std::string text;
};

// The token spans of a DOM (class "tok heat-N"), each with the text of everything inside it.
std::vector<DomSpan> tokenSpans(const std::string& dom) {
    std::vector<DomSpan> spans;
    const std::regex start("<span class=\"tok heat-(\\d)\"([^>]*)>");
    const std::regex attribute(" ([a-z-]+)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), start); it != std::sregex_iterator(); ++it) {
        DomSpan span;
        span.step = std::stoi((*it)[1]);
        const std::string attributes = (*it)[2];
        for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute); a != std::sregex_iterator();
             ++a) {
            const std::string name = (*a)[1];
            if (name == "tabindex") span.tabindex = (*a)[2];
            if (name.rfind("data-", 0) == 0) span.data[name.substr(5)] = unescaped((*a)[2]);
        }
        // The content up to the span's own end tag: prettifier spans may lie inside.
        std::size_t at = static_cast<std::size_t>(it->position(0) + it->length(0));
        int depth = 1;
        std::string inner;
        while (depth > 0 && at < dom.size()) {
            const std::size_t open = dom.find("<span", at);
            const std::size_t close = dom.find("</span>", at);
            if (close == std::string::npos) break;
            if (open < close) {
                inner += dom.substr(at, open - at);
                at = dom.find('>', open) + 1;
                ++depth;
            } else {
                inner += dom.substr(at, close - at);
                at = close + 7;
                --depth;
            }
        }
        span.text = unescaped(std::regex_replace(inner, std::regex("<[^>]*>"), ""));
        spans.push_back(std::move(span));
    }
    return spans;
}

// The legend's ranges by step.
std::map<int, std::pair<std::int64_t, std::int64_t>> legend(const std::string& dom) {
    std::map<int, std::pair<std::int64_t, std::int64_t>> ranges;
    const std::regex key("<span class=\"key heat-(\\d)\" data-step=\"\\d\" data-low=\"(\\d+)\" data-high=\"(\\d+)\"");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), key); it != std::sregex_iterator(); ++it)
        ranges[std::stoi((*it)[1])] = {std::stoll((*it)[2]), std::stoll((*it)[3])};
    return ranges;
}

// A token AOI: (line, column, token) -> total_ms.
using Tokens = std::map<std::tuple<std::int64_t, std::int64_t, std::string>, std::int64_t>;

// The token AOIs of `file` in the runs `runs` (all when empty), totals summed, from the
// reading measures' table.
Tokens tokensFromMeasures(const std::string& aoi_csv, const std::string& file, const std::set<std::string>& runs = {}) {
    Tokens tokens;
    const auto table = readCsv(readFile(aoi_csv));
    for (std::size_t r = 1; r < table.size(); ++r) {
        const auto& c = table[r];
        if (c[4] != "token" || c[5] != file || (!runs.empty() && !runs.count(c[0]))) continue;
        tokens[{std::stoll(c[6]), std::stoll(c[7]), c[8]}] += std::stoll(c[12]);
    }
    return tokens;
}

// A copy of `page` beside it that, once loaded, focuses each token span in turn and notes
// whether it can be reached by Tab (tabindex 0), took the focus, and shows its hover box then.
fs::path withFocusChecks(const fs::path& page) {
    std::string html = readFile(page.string());
    const std::string script =
        "<script>window.addEventListener('load', function () { setTimeout(function () {"
        "  var notes = [];"
        "  document.querySelectorAll('span.tok').forEach(function (s) {"
        "    s.focus();"
        "    var box = getComputedStyle(s, '::before').content;"
        "    notes.push((s.tabIndex === 0 ? 'T' : '-') + (document.activeElement === s ? 'F' : '-') +"
        "               (box && box !== 'none' && box !== 'normal' ? 'H' : '-'));"
        "  });"
        "  var out = document.createElement('div'); out.id = 'focus-checks'; out.textContent = notes.join(' ');"
        "  document.body.appendChild(out);"
        "}, 0); });</script>";
    html.insert(html.rfind("</body>"), script);
    const fs::path copy = page.parent_path() / ("check-" + page.filename().string());
    writeFile(copy.string(), html);
    return copy;
}

// Opens `page` and checks it against `expected`: every token AOI has its span with a step
// class, the span's text is the token, the legend's range of its step holds its total, its
// hover data is there, it takes the focus by Tab and then shows its measures; the page was
// prettified and made no request.
void checkPage(const TempDir& dir, const fs::path& page, const Tokens& expected, bool study) {
    SCOPED_TRACE(page.string());
    const BrowserRun run = openInChromium(dir, withFocusChecks(page));
    ASSERT_EQ(run.code, 0) << "chromium failed";
    const std::string& dom = run.dom;
    EXPECT_NE(dom.find("prettyprinted"), std::string::npos) << "the page script did not run";

    const auto spans = tokenSpans(dom);
    const auto ranges = legend(dom);
    // In the page's order, by line and column, as the AOIs are ordered: (token, total) of each.
    std::vector<std::pair<std::string, std::int64_t>> shown, wanted;
    for (const auto& [key, ms] : expected) wanted.emplace_back(std::get<2>(key), ms);
    for (const DomSpan& span : spans) {
        SCOPED_TRACE(span.text);
        EXPECT_TRUE(span.step >= 1 && span.step <= 5);
        EXPECT_EQ(span.tabindex, "0");
        EXPECT_EQ(span.text, span.data.at("token"));
        std::vector<std::string> hover = {"fixations", "total", "visits", "in", "out"};
        if (study)
            hover.push_back("participants");
        else
            hover.insert(hover.end(), {"first", "first-pass", "order"});
        for (const auto& name : hover)
            EXPECT_TRUE(span.data.count(name) && std::regex_match(span.data.at(name), std::regex("[0-9]+(,[0-9]+)*")))
                << name;
        const std::int64_t total = std::stoll(span.data.at("total"));
        ASSERT_TRUE(ranges.count(span.step)) << "no legend range for step " << span.step;
        EXPECT_LE(ranges.at(span.step).first, total);
        EXPECT_GE(ranges.at(span.step).second, total);
        shown.emplace_back(span.text, total);
    }
    EXPECT_EQ(shown, wanted);

    std::smatch checks;
    ASSERT_TRUE(std::regex_search(dom, checks, std::regex("<div id=\"focus-checks\">([^<]*)</div>")));
    const std::string notes = checks[1];
    EXPECT_EQ(notes, [&] {
        std::string all;
        for (std::size_t i = 0; i < spans.size(); ++i) all += (i ? " " : "") + std::string("TFH");
        return all;
    }());

    ASSERT_FALSE(run.net_log.empty()) << "chromium wrote no net log";
    EXPECT_EQ(pageRequests(run.net_log), std::vector<std::string>{});
}

class HeatPagesInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kChromium)) GTEST_SKIP() << "no Chromium at " << kChromium << " (scripts/install-deps installs it)";
    }
    TempDir dir;
};

// The hand-made study, whose tokens hold "&", "<", ">" and '"'.
TEST_F(HeatPagesInBrowser, RunAndStudyPagesOfTheHandMadeStudy) {
    HeatStudy study(dir);
    const fs::path out = dir.path() / "out";
    const fs::path tables = dir.path() / "tables";
    fs::create_directory(out);
    fs::create_directory(tables);
    commands::exportReadingHeatMaps(study.db_folder, study.db_name, study.archive, out.string(), VELMOR_PAGE_SCRIPT, {},
                                    {});
    const auto measures = commands::writeReadingMeasures(study.db_folder, study.db_name, study.archive,
                                                         tables.string(), {});

    const Tokens run_tokens = tokensFromMeasures(measures.aoi_file, kHeatMain, {"100"});
    ASSERT_EQ(run_tokens.size(), 4u);
    checkPage(dir, onlyPage(out / "100", "Main-"), run_tokens, false);
    checkPage(dir, onlyPage(out / "study", "Main-"), tokensFromMeasures(measures.aoi_file, kHeatMain), true);
}

// A real study: the sample study's session read with two filters, over the archive its
// tokens were identified with.
TEST_F(HeatPagesInBrowser, RunAndStudyPagesOfTheSampleStudy) {
    const std::string archive = kSrcmlData + "/archive-small.xml";
    if (!fs::exists(archive)) GTEST_SKIP() << archive << " is absent";
    buildSampleStudy(dir, archive);
    if (HasFatalFailure()) return;
    const fs::path out = dir.path() / "out";
    const fs::path tables = dir.path() / "tables";
    fs::create_directory(out);
    fs::create_directory(tables);
    const auto result =
        commands::exportReadingHeatMaps(dir.folder(), "study.db3", archive, out.string(), VELMOR_PAGE_SCRIPT, {}, {});
    ASSERT_EQ(result.runs, 2u);
    const auto measures = commands::writeReadingMeasures(dir.folder(), "study.db3", archive, tables.string(), {});

    const std::string file = "gson/gson/src/main/java/com/google/gson/JsonPrimitive.java";
    const std::string first_run = platform::intToText(measures.run_rows.at(0).run.run_id);
    const Tokens run_tokens = tokensFromMeasures(measures.aoi_file, file, {first_run});
    ASSERT_GT(run_tokens.size(), 3u);
    checkPage(dir, onlyPage(out / first_run, "JsonPrimitive-"), run_tokens, false);
    checkPage(dir, onlyPage(out / "study", "JsonPrimitive-"), tokensFromMeasures(measures.aoi_file, file), true);
}

}  // namespace
