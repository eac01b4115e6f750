/*
 * Checks the heat map pages: how totals become colour steps, how a page is written as HTML, and
 * how pages are built for one run, summed over a study and linked from an index. Tests of the page
 * text fill a HeatPage by hand and read the HTML back with small regex helpers, which depend on
 * the exact form of the markup. Tests of the numbers go the whole way instead: fixation records
 * pass through measureRun, with heatUnits supplying the source lines, then runPages, and for the
 * study StudyHeat::add.
 */
#include "export/heatmap.h"

#include "core/heat_study.h"
#include "measures/reading_measures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::heatmap;
using namespace velmor::test;

namespace {

// Character references turned back into characters, as a browser reads an attribute or text.
std::string unescaped(std::string text) {
    // "&amp;" has to come last. Replaced first, it would turn "&amp;lt;" into "&lt;" and the next
    // step into "<", though the text meant is "&lt;".
    const std::pair<const char*, const char*> refs[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (const auto& [from, to] : refs) text = std::regex_replace(text, std::regex(from), to);
    return text;
}

// Token and text are kept as written, with their references, so that a test can check the escaping
// itself before turning them back.
struct Span {
    int step;
    std::string token;       // data-token, as written
    std::string attributes;  // the rest of the start tag
    std::string text;        // the content, as written
};

// The token spans of a page as written (before any script has run: spans hold text only).
std::vector<Span> spansOf(const std::string& html) {
    std::vector<Span> spans;
    // The token may hold no quotation mark and the content no "<", so a span with either left
    // unescaped does not match as written; the tests notice it by the number or the text of the
    // spans.
    const std::regex span(R"re(<span class="tok heat-(\d)" tabindex="0" data-token="([^"]*)"([^>]*)>([^<]*)</span>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), span); it != std::sregex_iterator(); ++it)
        spans.push_back({std::stoi((*it)[1]), (*it)[2], (*it)[3], (*it)[4]});
    return spans;
}

// One data attribute of a start tag's attributes.
std::string data(const std::string& attributes, const std::string& name) {
    // The equals sign follows the name directly, so asking for "first" does not find "first-pass".
    // An absent attribute gives "(none)", which keeps it apart from one that is present but empty.
    std::smatch m;
    if (!std::regex_search(attributes, m, std::regex(" data-" + name + "=\"([^\"]*)\""))) return "(none)";
    return m[1];
}

// The code block's text as a browser shows it: every tag dropped, references turned back.
std::string codeText(const std::string& html) {
    const auto from = html.find("<code class=\"prettyprint\">");
    const auto to = html.find("</code>");
    // 26 is the length of the opening code tag searched for above, so the cut starts at the first
    // character after it.
    std::string code = html.substr(from + 26, to - from - 26);
    // Tags go first and references second. The other way round, an escaped "<" of the source would
    // become a bracket and could be dropped as part of a tag.
    return unescaped(std::regex_replace(code, std::regex("<[^>]*>"), ""));
}

// A token with one fixation and one visit; tests that need other measures set them on the result.
TokenHeat token(std::int64_t line, std::int64_t column, const std::string& text, std::int64_t total) {
    TokenHeat t;
    t.line = line;
    t.column = column;
    t.token = text;
    t.fixations = 1;
    t.total_ms = total;
    t.visits = 1;
    return t;
}

// With five or more totals, step k ends at the total of rank ceil(n*k/5), counted from the
// smallest, and a total takes the lowest step that reaches it. For 7 totals the ranks are 2, 3, 5,
// 6, 7, so the values 4 and 5 share step 3. With fewer than five, the step is the rank itself and
// ties take the lower one: 10, 30, 10 gives 1, 3, 1 and leaves step 2 empty.
TEST(HeatSteps, StepsByRank) {
    const struct {
        const char* label;
        std::vector<std::int64_t> totals;
        std::vector<int> steps;
    } cases[] = {
        {"no token", {}, {}},
        {"one token", {70}, {1}},
        {"three tokens use the three lowest steps", {30, 10, 20}, {3, 1, 2}},
        {"fewer than five with a tie", {10, 30, 10}, {1, 3, 1}},
        {"four equal", {5, 5, 5, 5}, {1, 1, 1, 1}},
        {"five: one step each", {50, 40, 30, 20, 10}, {5, 4, 3, 2, 1}},
        // Ranks ceil(6k/5): 2, 3, 4, 5, 6.
        {"six", {1, 2, 3, 4, 5, 6}, {1, 1, 2, 3, 4, 5}},
        // Ranks ceil(7k/5): 2, 3, 5, 6, 7.
        {"seven", {7, 6, 5, 4, 3, 2, 1}, {5, 4, 3, 3, 2, 1, 1}},
        // Ranks 2, 4, 6, 8, 10: the tie at ranks 2 and 3 shares step 1.
        {"ten with a tie across a bound", {1, 2, 2, 4, 5, 6, 7, 8, 9, 10}, {1, 1, 1, 2, 3, 3, 4, 4, 5, 5}},
        {"equal totals all on the lowest step", {9, 9, 9, 9, 9, 9}, {1, 1, 1, 1, 1, 1}},
        {"a tie at the top", {5, 5, 5, 5, 9}, {1, 1, 1, 1, 5}},
        {"zeros", {0, 0, 0, 0, 0, 300}, {1, 1, 1, 1, 1, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto steps = stepsByRank(c.totals);
        EXPECT_EQ(steps, c.steps);
        // Each step's range holds its totals, and the ranges rise with the steps.
        const auto ranges = stepRanges(c.totals, steps);
        std::size_t counted = 0;
        // Below any total used here, so a first range that starts at 0, as in the "zeros" case,
        // still passes the strict comparison.
        std::int64_t previous_high = -1;
        for (int k = 0; k < kSteps; ++k) {
            const StepRange& r = ranges[static_cast<std::size_t>(k)];
            counted += r.tokens;
            // An empty step has no range to compare; the next filled step is measured against the
            // last filled one.
            if (r.tokens == 0) continue;
            EXPECT_GT(r.low, previous_high);
            EXPECT_LE(r.low, r.high);
            previous_high = r.high;
        }
        // Together with the loop below, this shows that the ranges count every token, none of them
        // twice.
        EXPECT_EQ(counted, c.totals.size());
        for (std::size_t i = 0; i < c.totals.size(); ++i) {
            // Steps run from 1, the ranges are indexed from 0.
            const StepRange& r = ranges[static_cast<std::size_t>(steps[i] - 1)];
            EXPECT_TRUE(r.low <= c.totals[i] && c.totals[i] <= r.high) << c.totals[i];
        }
    }
}

TEST(HeatPageText, AttributeEscaping) {
    // The apostrophe stays as it is: the attributes are written in double quotation marks, so only
    // that kind could end a value early.
    EXPECT_EQ(escapeAttribute("a&b<c>\"d'e"), "a&amp;b&lt;c&gt;&quot;d'e");
    EXPECT_EQ(escapeAttribute("\" onmouseover=\"alert(1)"), "&quot; onmouseover=&quot;alert(1)");
    // Text that looks like a reference is escaped once more, so that a browser shows the same five
    // characters and not a bare "&".
    EXPECT_EQ(escapeAttribute("&amp;"), "&amp;amp;");
    EXPECT_EQ(escapeAttribute("plain"), "plain");
}

// Tokens holding "&", "<", ">" and '"' keep their text, in the span and in its hover data,
// and the source text around them reads as it is.
TEST(HeatPageText, TokensWithMarkupCharactersStayIntact) {
    HeatPage page;
    page.file = "src/<b>Main</b>.java";
    page.about = "Fixation run 1 \xC2\xB7 participant \"P&1\"";
    page.tokens = {token(2, 7, "<", 50), token(2, 11, "&&", 60), token(2, 16, ">", 30), token(2, 18, "\"x\"", 80),
                   token(1, 5, "total", 140)};
    const std::string html = heatPageHtml(page, kHeatMainLines);

    const auto spans = spansOf(html);
    // The loop below indexes the expected texts by span, so a wrong count has to stop the test
    // here.
    ASSERT_EQ(spans.size(), 5u) << html;
    const std::vector<std::string> expected = {"total", "<", "&&", ">", "\"x\""};
    for (std::size_t i = 0; i < spans.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(unescaped(spans[i].token), expected[i]);
        EXPECT_EQ(spans[i].token.find_first_of("<>\""), std::string::npos);
        EXPECT_EQ(spans[i].text.find_first_of("<>"), std::string::npos);
        // The text as the export writes source text: "&" unchanged.
        EXPECT_EQ(unescaped(spans[i].text), expected[i]);
    }
    // Source text and attributes follow different rules: "&&" stays raw between the tags, while
    // the attribute values go through the full escaping.
    EXPECT_EQ(spans[2].text, "&&");
    EXPECT_EQ(spans[4].token, "&quot;x&quot;");
    // With the tags dropped, the code block gives back the source lines character for character,
    // so spans and gutter add no text of their own.
    EXPECT_EQ(codeText(html), kHeatMainLines[0] + kHeatMainLines[1] + kHeatMainLines[2]);

    // Our own texts are escaped wherever they stand.
    EXPECT_NE(html.find("<h1>src/&lt;b&gt;Main&lt;/b&gt;.java</h1>"), std::string::npos);
    EXPECT_NE(html.find("participant &quot;P&amp;1&quot;"), std::string::npos);
    EXPECT_EQ(html.find("<b>Main"), std::string::npos);
}

TEST(HeatPageText, HoverDataLegendAndGutter) {
    HeatPage page;
    page.file = "src/Main.java";
    page.fixations = 6;
    page.total_ms = 390;
    page.unplaced = 1;
    TokenHeat total = token(1, 5, "total", 140);
    total.fixations = 2;
    total.visits = 2;
    total.regressions_in = 1;
    total.first_fixation_ms = 100;
    total.first_pass_ms = 100;
    total.orders = {1, 4};
    page.tokens = {total, token(2, 7, "<", 50), token(2, 11, "&&", 60)};
    // Set by hand and not derived from the tokens: the page draws its bars from these numbers
    // alone.
    page.line_totals = {{1, 200}, {2, 100}};

    const std::string run_html = heatPageHtml(page, kHeatMainLines);
    const auto spans = spansOf(run_html);
    ASSERT_EQ(spans.size(), 3u);
    // Three tokens take their ranks as steps: of 140, 50 and 60 the largest gets 3, the smallest 1
    // and the middle one 2.
    EXPECT_EQ(spans[0].step, 3);
    EXPECT_EQ(spans[1].step, 1);
    EXPECT_EQ(spans[2].step, 2);
    const std::string& a = spans[0].attributes;
    EXPECT_EQ(data(a, "fixations"), "2");
    EXPECT_EQ(data(a, "total"), "140");
    EXPECT_EQ(data(a, "first"), "100");
    EXPECT_EQ(data(a, "first-pass"), "100");
    EXPECT_EQ(data(a, "visits"), "2");
    EXPECT_EQ(data(a, "in"), "1");
    // A count of zero is still written, whereas an empty list of orders, as for the second token
    // below, leaves its attribute out.
    EXPECT_EQ(data(a, "out"), "0");
    EXPECT_EQ(data(a, "order"), "1,4");
    EXPECT_EQ(data(a, "participants"), "(none)");
    EXPECT_EQ(data(spans[1].attributes, "order"), "(none)");
    EXPECT_NE(run_html.find("<body class=\"run\">"), std::string::npos);
    EXPECT_NE(run_html.find("id=\"show-order\""), std::string::npos);
    // The unplaced fixation is named separately, with the singular form for a count of one.
    EXPECT_NE(run_html.find("6 fixations on this file, 390 ms in all; 1 fixation on tokens not found in the file"),
              std::string::npos);

    // The legend: three steps of one token each, two empty.
    EXPECT_NE(run_html.find("<span class=\"key heat-1\" data-step=\"1\" data-low=\"50\" data-high=\"50\" "
                            "data-tokens=\"1\">50 ms</span>"),
              std::string::npos)
        << run_html;
    EXPECT_NE(run_html.find("<span class=\"key heat-4 empty\" data-step=\"4\" data-tokens=\"0\">none</span>"),
              std::string::npos);

    // The gutter: bars scaled to the largest line total; a line without fixations has none.
    EXPECT_NE(run_html.find("<i class=\"g\" data-ms=\"200\" title=\"line 1: 200 ms\"><b style=\"width:100.0%\"></b></i>int "),
              std::string::npos);
    EXPECT_NE(run_html.find("<i class=\"g\" data-ms=\"100\" title=\"line 2: 100 ms\"><b style=\"width:50.0%\"></b></i>if "),
              std::string::npos);
    EXPECT_NE(run_html.find("<i class=\"g\"></i>// done"), std::string::npos);

    // A study page: participants instead of the first fixation, first pass and order.
    page.kind = PageKind::Study;
    // The same page is drawn again as a study page. The run-only values are still set on the
    // token, so their absence below comes from the page's kind and not from missing data.
    page.tokens[0].participants = 2;
    const std::string study_html = heatPageHtml(page, kHeatMainLines);
    const auto study_spans = spansOf(study_html);
    ASSERT_EQ(study_spans.size(), 3u);
    EXPECT_EQ(data(study_spans[0].attributes, "participants"), "2");
    EXPECT_EQ(data(study_spans[0].attributes, "first"), "(none)");
    EXPECT_EQ(data(study_spans[0].attributes, "first-pass"), "(none)");
    EXPECT_EQ(data(study_spans[0].attributes, "order"), "(none)");
    EXPECT_NE(study_html.find("<body class=\"study\">"), std::string::npos);
    EXPECT_EQ(study_html.find("show-order\""), std::string::npos);
}

// Columns count code points; a token that overlaps one drawn before it on its line has no span.
TEST(HeatPageText, CodePointColumnsAndOverlaps) {
    const std::vector<std::string> lines = {"\xC3\xA9 = caf\xC3\xA9 + ab;\n"};  // é = café + ab;
    HeatPage page;
    // "ab" and "a" share column 12, and the one listed first keeps the span although the other has
    // the larger total. Counted in code points, the accented letters take one column each, which
    // puts "ab" at 12 and not at its byte position.
    page.tokens = {token(1, 5, "caf\xC3\xA9", 10), token(1, 12, "ab", 20), token(1, 12, "a", 30),
                   token(1, 1, "x", 5)};
    // Filled through the optional last argument, so the numbers can be compared directly as well
    // as in the page's text.
    WrittenPage counts;
    const std::string html = heatPageHtml(page, lines, &counts);
    const auto spans = spansOf(html);
    ASSERT_EQ(spans.size(), 2u) << html;
    EXPECT_EQ(spans[0].text, "caf\xC3\xA9");
    EXPECT_EQ(spans[1].text, "ab");
    EXPECT_EQ(counts.drawn, 2u);
    EXPECT_EQ(counts.not_drawn, 2u);  // "a" inside "ab", and "x" not where it is said to be
    EXPECT_NE(html.find("2 tokens overlapping a token before it, not shaded"), std::string::npos);
    EXPECT_EQ(codeText(html), lines[0]);
}

// Puts the token one step below the given unit step, so the record belongs to that step's file.
// Records without any code position are written out by hand in the test.
measures::FixationRecord fixation(std::int64_t order, std::int64_t duration, std::int64_t line, std::int64_t column,
                                  const std::string& text, const std::string& step) {
    return {order, duration, line, column, text, std::string("unit->name"), step + "/src:name", std::nullopt};
}

// Supplies source lines to the measuring, by file name only; the second argument is not used. The
// lines are static because the caller receives a pointer to them, and an unknown file gives null.
const std::vector<std::string>* heatUnits(const std::string& file, const std::string&) {
    static const std::vector<std::string> help = {"class Help {}\n"};
    if (file == kHeatMain) return &kHeatMainLines;
    if (file == kHeatHelp) return &help;
    return nullptr;
}

TEST(HeatRunPages, OnePagePerFileWithItsTokensLinesOrdersAndUnplaced) {
    // The reading goes from Main to Help and back, so the two fixations on "total" are separate
    // visits. They lie on columns 6 and 7, inside the token, not at its start. The fifth is on
    // whitespace, the sixth names a token that is not there, and the last has no place in the
    // code.
    const std::vector<measures::FixationRecord> sequence = {
        fixation(1, 100, 1, 6, "total", kHeatMainStep),  fixation(2, 50, 2, 7, "<", kHeatMainStep),
        fixation(3, 90, 1, 8, "Help", kHeatHelpStep),    fixation(4, 40, 1, 7, "total", kHeatMainStep),
        fixation(5, 25, 1, 4, "WHITESPACE", kHeatMainStep), fixation(6, 30, 1, 2, "nope", kHeatMainStep),
        {7, 70, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // off the code
    };
    // The braces hold the run id, session, participant and filter settings, which come back in the
    // page's about line.
    const auto reading = measures::measureRun({100, "1", "P01", "IDT,125,10"}, sequence, heatUnits);
    const auto pages = runPages(reading, sequence);
    ASSERT_EQ(pages.size(), 2u);

    const HeatPage& main = pages[0];
    EXPECT_EQ(main.file, kHeatMain);
    EXPECT_EQ(main.about, "Fixation run 100 \xC2\xB7 participant P01 \xC2\xB7 session 1 \xC2\xB7 filter IDT,125,10");
    EXPECT_EQ(main.fixations, 5);
    EXPECT_EQ(main.total_ms, 245);
    // Only "nope" is unplaced; the whitespace fixation is not counted as a token that could not be
    // found.
    EXPECT_EQ(main.unplaced, 1);
    EXPECT_EQ(main.line_totals, (std::map<std::int64_t, std::int64_t>{{1, 195}, {2, 50}}));
    ASSERT_EQ(main.tokens.size(), 2u);
    const TokenHeat& total = main.tokens[0];
    EXPECT_EQ(total.token, "total");
    // The column where the token starts, although neither fixation was on it.
    EXPECT_EQ(total.column, 5);
    EXPECT_EQ(total.fixations, 2);
    EXPECT_EQ(total.total_ms, 140);
    EXPECT_EQ(total.first_fixation_ms, 100);
    // The first pass ended when the reading moved on to "<", so the 40 ms of the later visit count
    // only in the total.
    EXPECT_EQ(total.first_pass_ms, 100);
    EXPECT_EQ(total.visits, 2);
    EXPECT_EQ(total.regressions_in, 0);  // entered again from the other file
    EXPECT_EQ(total.orders, (std::vector<std::int64_t>{1, 4}));
    EXPECT_EQ(main.tokens[1].token, "<");
    EXPECT_EQ(main.tokens[1].regressions_out, 0);

    EXPECT_EQ(pages[1].file, kHeatHelp);
    EXPECT_EQ(pages[1].fixations, 1);
    ASSERT_EQ(pages[1].tokens.size(), 1u);
    EXPECT_EQ(pages[1].tokens[0].orders, (std::vector<std::int64_t>{3}));
}

TEST(HeatStudyPages, SumsOverRunsAndCountsDistinctParticipants) {
    // Every run is measured by itself, so visits and regressions cannot reach from one run into
    // the next.
    const auto pagesOf = [](std::int64_t run, const std::vector<measures::FixationRecord>& sequence) {
        return runPages(measures::measureRun({run, "", "", ""}, sequence, heatUnits), sequence);
    };
    const auto run1 = pagesOf(1, {fixation(1, 100, 1, 6, "total", kHeatMainStep), fixation(2, 50, 2, 7, "<", kHeatMainStep),
                                  fixation(3, 40, 1, 7, "total", kHeatMainStep)});
    const auto run2 = pagesOf(2, {fixation(1, 200, 1, 5, "total", kHeatMainStep), fixation(2, 30, 1, 2, "nope", kHeatMainStep)});
    const auto run3 = pagesOf(3, {fixation(1, 10, 1, 9, "total", kHeatMainStep), fixation(2, 90, 1, 8, "Help", kHeatHelpStep)});

    StudyHeat study;
    // The second argument identifies the participant. P01 is given for two runs, so three runs
    // count as two participants.
    study.add(run1, "participant P01");
    study.add(run2, "participant P02");
    study.add(run3, "participant P01");
    const auto pages = study.pages();
    ASSERT_EQ(pages.size(), 2u);
    const HeatPage& main = pages[0];
    EXPECT_EQ(main.kind, PageKind::Study);
    EXPECT_EQ(main.file, kHeatMain);
    EXPECT_EQ(main.about, "The study: 3 fixation runs of 2 participants on this file, summed");
    // 3 + 2 + 1 fixations; the one on Help in run 3 belongs to the other page. The times add up in
    // the same way: 190 + 230 + 10 = 430 ms.
    EXPECT_EQ(main.fixations, 6);
    EXPECT_EQ(main.total_ms, 430);
    EXPECT_EQ(main.unplaced, 1);
    EXPECT_EQ(main.line_totals, (std::map<std::int64_t, std::int64_t>{{1, 380}, {2, 50}}));
    ASSERT_EQ(main.tokens.size(), 2u);
    const TokenHeat& total = main.tokens[0];
    EXPECT_EQ(total.token, "total");
    EXPECT_EQ(total.fixations, 4);
    EXPECT_EQ(total.total_ms, 350);
    EXPECT_EQ(total.visits, 4);  // two in run 1, one each in runs 2 and 3
    EXPECT_EQ(total.regressions_in, 1);  // run 1 came back from line 2
    // Three runs looked at "total", but two of them are by one participant. The summing has to
    // remember who was seen, not add up one per run.
    EXPECT_EQ(total.participants, 2);
    EXPECT_EQ(main.tokens[1].token, "<");
    EXPECT_EQ(main.tokens[1].participants, 1);
    EXPECT_EQ(study.fileSums(kHeatMain).runs, 3u);
    EXPECT_EQ(study.fileSums(kHeatMain).participants, 2u);
    // Only run 3 looked at Help, which also checks the singular wording.
    EXPECT_EQ(pages[1].about, "The study: 1 fixation run of 1 participant on this file, summed");
}

TEST(HeatIndex, LinksSortedByTotalLargestFirst) {
    IndexFile small{{"a/Small.java", "study/Small-1.html", 2, 90}, 1, 1};
    IndexFile large{{"b/Large & Co.java", "study/Large%20%26%20Co-1.html", 9, 900}, 2, 2};
    IndexRun quiet;
    quiet.run = {7, "1", "P<1>", "IDT,125,10"};
    quiet.on_code_ms = 10;
    IndexRun busy;
    busy.run = {8, "2", "P02", "BASIC,4,35,40"};
    busy.fixations = 12;
    busy.on_code_fixations = 11;
    busy.on_code_ms = 980;
    busy.pages = {{"a/Small.java", "8/Small-1.html", 2, 80}, {"b/Large & Co.java", "8/Large%20%26%20Co-1.html", 9, 900}};
    // Files, runs and the pages within a run are all passed with the smaller total first, so the
    // order found below can come only from the sorting.
    const std::string html = indexHtml({small, large}, {quiet, busy});

    EXPECT_LT(html.find("Large &amp; Co.java</a>"), html.find("a/Small.java</a>"));
    EXPECT_LT(html.find("<td>8</td>"), html.find("<td>7</td>"));
    EXPECT_LT(html.find("href=\"8/Large%20%26%20Co-1.html\""), html.find("href=\"8/Small-1.html\""));
    EXPECT_NE(html.find("<td>P&lt;1&gt;</td>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"n\">980</td>"), std::string::npos);

    // The link is relative to the output folder. The slash between folder and page stays, while
    // spaces, "&" and quotation marks are percent-encoded.
    EXPECT_EQ(pageHref("/out", "/out/8/Large & Co \"1\"-5.html"), "8/Large%20%26%20Co%20%221%22-5.html");
    // A slash at the end of the output folder makes no difference. The accented letter is encoded
    // byte by byte, so its two UTF-8 bytes give two escapes.
    EXPECT_EQ(pageHref("/out/", "/out/study/caf\xC3\xA9-5.html"), "study/caf%C3%A9-5.html");
}

TEST(HeatPageFiles, NamedAsTheExportNamesPagesNeverReplacing) {
    TempDir dir;
    HeatPage page;
    page.file = "src/util/Main.test.java";
    page.tokens = {token(1, 5, "total", 10)};
    // Only the folders are dropped here; the cut at the first dot, which turns Main.test.java into
    // "Main-", happens when the page is named.
    EXPECT_EQ(pageFilename(page.file), "Main.test.java");
    const WrittenPage first = writeHeatPage(dir.folder(), page, kHeatMainLines);
    // Written straight after the first with the same file name, so a name made of base name and
    // second alone could collide; the path has to differ all the same.
    const WrittenPage second = writeHeatPage(dir.folder(), page, kHeatMainLines);
    EXPECT_NE(first.path, second.path);
    for (const auto& written : {first, second}) {
        const std::string name = std::filesystem::path(written.path).filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex("Main-[0-9]+\\.html"))) << name;
        // Both files equal a fresh rendering, so the text depends on the page and its lines and
        // not on when or under what name it was written.
        EXPECT_EQ(readFile(written.path), heatPageHtml(page, kHeatMainLines));
    }
}

}  // namespace
