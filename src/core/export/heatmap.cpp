/*
 * Turns fixation measures into self-contained HTML text. runPages builds one HeatPage per file of
 * a run, StudyHeat::add sums such pages over runs and pages() hands the sums back as study pages,
 * and heatPageHtml renders either kind over the file's lines. Rendering first settles each token's
 * shade and place, then writes heading, legend and code in one pass. writeHeatPage hands the text
 * to the exporter, and indexHtml links the pages through hrefs of the kind pageHref makes. Text
 * from the data is escaped on its way out, except a page's reading_order, which is already HTML.
 */
#include "export/heatmap.h"

#include "export/exporter.h"
#include "mapping/srcml_handler.h"
#include "mapping/token_place.h"
#include "platform.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace velmor::heatmap {

using platform::counted;

namespace {

// The page's own style: five shades of ColorBrewer's sequential "Oranges" (light to dark,
// ordered by lightness, so that they stay ordered for readers with any of the common colour
// vision deficiencies), dark text on the three lightest and white text on the two darkest
// (each at least 4.5:1), the hover and focus box, the gutter bars and the order numbers.
// Shaded tokens take their step's text colour over the prettifier's, whose colours would not
// keep their contrast on the darker shades.
constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:1em 1.5em;color:#111;background:#fff}"
    "h1{font-size:1.2em;margin:0 0 .3em;word-break:break-all}"
    ".about{margin:.15em 0;color:#333}"
    ".legend{margin:.7em 0;line-height:2}"
    ".legend-title{margin-right:.5em}"
    ".key{padding:.2em .5em;margin-right:.3em;border-radius:3px;font-family:monospace;white-space:nowrap}"
    ".key.empty{background:none;border:1px dashed #999;color:#555!important}"
    "pre{margin:.6em 0;line-height:1.45;overflow:visible}"
    ".heat-1{background:#fee6ce}.heat-2{background:#fdae6b}.heat-3{background:#f16913}"
    ".heat-4{background:#a63603}.heat-5{background:#7f2704}"
    ".heat-1,.heat-1 *,.heat-2,.heat-2 *,.heat-3,.heat-3 *{color:#000!important}"
    ".heat-4,.heat-4 *,.heat-5,.heat-5 *{color:#fff!important}"
    ".tok{position:relative;border-radius:2px;cursor:default}"
    ".tok:focus{outline:2px solid #1a4fa0;outline-offset:1px}"
    ".tok:hover::before,.tok:focus::before{position:absolute;left:0;top:100%;margin-top:3px;z-index:10;"
    "white-space:pre;background:#222;color:#fff;padding:.35em .6em;border-radius:4px;"
    "font:12px/1.5 sans-serif;box-shadow:0 2px 6px rgba(0,0,0,.35);pointer-events:none}"
    "body.run .tok:hover::before,body.run .tok:focus::before{content:attr(data-token) "
    "'\\A fixations ' attr(data-fixations) '\\A total ' attr(data-total) ' ms\\A first fixation ' "
    "attr(data-first) ' ms\\A first pass ' attr(data-first-pass) ' ms\\A visits ' attr(data-visits) "
    "'\\A regressions in ' attr(data-in) ', out ' attr(data-out)}"
    "body.study .tok:hover::before,body.study .tok:focus::before{content:attr(data-token) "
    "'\\A participants ' attr(data-participants) '\\A fixations ' attr(data-fixations) '\\A total ' "
    "attr(data-total) ' ms\\A visits ' attr(data-visits) '\\A regressions in ' attr(data-in) ', out ' "
    "attr(data-out)}"
    "#show-order:checked~pre .tok[data-order]::after{content:attr(data-order);vertical-align:super;"
    "font:bold .62em sans-serif;margin-left:1px}"
    ".g{display:inline-block;width:2.5em;height:.75em;margin-right:.9em;background:#ececec;"
    "vertical-align:middle;user-select:none}"
    ".g b{display:block;height:100%;background:#5a5a5a}";

// The index page has a stylesheet of its own and uses nothing from kStyle. The class n is what the
// cell helper in indexHtml puts on number cells, so that digits line up from the right.
constexpr std::string_view kIndexStyle =
    "body{font-family:sans-serif;margin:1em 1.5em;color:#111}"
    "table{border-collapse:collapse;margin:.5em 0 1.5em}"
    "th,td{border-bottom:1px solid #ddd;padding:.3em .7em;text-align:left;vertical-align:top}"
    "th{background:#f4f4f4;white-space:nowrap}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".pages a{margin-right:.2em}";

// Appends without a temporary string. The longest value, the least 64-bit integer, takes 20
// characters with its sign, so 24 are enough. std::to_chars writes no terminating null, hence the
// length taken from the returned pointer.
void appendNumber(std::string& out, std::int64_t n) {
    char digits[24];
    out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

// Text of ours in an element: escaped as an attribute is, which is safe there too.
void appendText(std::string& out, std::string_view text) { appendAttribute(out, text); }

// Writes the name as it stands, so it must be a literal that is valid as an attribute name. The
// value is digits and perhaps a sign and needs no escaping.
void appendDataNumber(std::string& out, const char* name, std::int64_t n) {
    out += ' ';
    out += name;
    out += "=\"";
    appendNumber(out, n);
    out += '"';
}

}  // namespace

// Works on a sorted copy, so the result keeps the order of the input: steps[i] belongs to
// totals[i]. With 10, 10, 10, 20, 30 the bounds are 10, 10, 10, 20, 30, and the steps become 1, 1,
// 1, 4, 5; equal totals may leave steps in between unused.
std::vector<int> stepsByRank(const std::vector<std::int64_t>& totals) {
    const std::size_t n = totals.size();
    if (n == 0) return {};
    std::vector<std::int64_t> sorted(totals);
    std::sort(sorted.begin(), sorted.end());
    // The greatest total of each step: the one at rank ceil(k * n / 5), or at rank k on a page
    // of fewer than five tokens.
    std::array<std::int64_t, kSteps> bound{};
    for (std::size_t k = 1; k <= kSteps; ++k) {
        // Adding kSteps - 1 before the division rounds up in integers. For n = 7 the ranks are 2,
        // 3, 5, 6, 7. For n = 2 they are 1, 2, 2, 2, 2, so the steps above the second repeat the
        // greatest total and stay empty.
        const std::size_t rank = n >= kSteps ? (k * n + kSteps - 1) / kSteps : std::min(k, n);
        bound[k - 1] = sorted[rank - 1];
    }
    std::vector<int> steps;
    steps.reserve(n);
    for (const std::int64_t total : totals) {
        // The search needs no check against kSteps: the last bound is taken at rank n in both
        // cases, which is the greatest total, so no total can pass it. Comparing with > rather
        // than >= gives equal totals the lowest step whose bound reaches them.
        int step = 1;
        while (total > bound[static_cast<std::size_t>(step - 1)]) ++step;
        steps.push_back(step);
    }
    return steps;
}

// Pairs the two vectors by index and stops at the shorter one. Each step has to lie in 1 to
// kSteps, as stepsByRank gives them, because it is used as an index unchecked.
std::array<StepRange, kSteps> stepRanges(const std::vector<std::int64_t>& totals, const std::vector<int>& steps) {
    std::array<StepRange, kSteps> ranges{};
    for (std::size_t i = 0; i < totals.size() && i < steps.size(); ++i) {
        StepRange& r = ranges[static_cast<std::size_t>(steps[i] - 1)];
        // The count of zero marks a step without totals yet, whose low and high are only defaults.
        // Without that test a step holding 40 and 70 would keep 0 as its low, since neither is
        // below 0.
        if (r.tokens == 0 || totals[i] < r.low) r.low = totals[i];
        if (r.tokens == 0 || totals[i] > r.high) r.high = totals[i];
        ++r.tokens;
    }
    return ranges;
}

// Copies the stretches between special characters whole and replaces only the four characters
// searched for. Other bytes, UTF-8 sequences among them, pass unchanged. The apostrophe is not
// escaped, so the value must stand between double quotation marks.
void appendAttribute(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = text.find_first_of("&<>\"", i);
        if (next == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, next - i));
        switch (text[next]) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            // find_first_of stops only at the four listed characters, so what is left here is the
            // quotation mark. A character added to the search string needs a case of its own
            // above.
            default: out += "&quot;"; break;
        }
        i = next + 1;
    }
}

std::string escapeAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendAttribute(out, text);
    return out;
}

// Asks the exporter for the name by way of an XPath that selects the unit with this filename, so
// heat pages follow the exporter's naming rule instead of repeating it. xpathLiteral makes the
// file name a string literal inside the expression.
std::string pageFilename(const std::string& file) {
    return exporter::getFilenameFromXpath("//src:unit[@filename=" + xpathLiteral(file) + "]");
}

// Three stages that must keep their order: rank the tokens, decide which of them get a span, then
// write the page. The counts have to be known before the heading is written, since the heading
// reports the tokens left out.
std::string heatPageHtml(const HeatPage& page, const std::vector<std::string>& lines, WrittenPage* counts) {
    const bool run = page.kind == PageKind::Run;

    // The tokens by line and column; on each line, a token that begins before the end of one
    // drawn before it cannot have a span of its own and is left unshaded.
    std::vector<const TokenHeat*> tokens;
    tokens.reserve(page.tokens.size());
    for (const TokenHeat& t : page.tokens) tokens.push_back(&t);
    // Sorts pointers into page.tokens, so the page stays untouched and no token is copied. From
    // here on, totals, steps and Drawn::token all use the index in this sorted order, not the one
    // in page.tokens. The stable sort keeps the page's own order for tokens at one place, and so
    // decides which of them is drawn: where that order is by text, "foo" comes before "foo.bar"
    // and takes the span.
    std::stable_sort(tokens.begin(), tokens.end(), [](const TokenHeat* a, const TokenHeat* b) {
        return a->line != b->line ? a->line < b->line : a->column < b->column;
    });
    std::vector<std::int64_t> totals;
    totals.reserve(tokens.size());
    for (const TokenHeat* t : tokens) totals.push_back(t->total_ms);
    // Ranks all tokens of the page, before it is known which can be drawn. The legend's ranges and
    // counts therefore include tokens that end up unshaded.
    const std::vector<int> steps = stepsByRank(totals);
    const auto ranges = stepRanges(totals, steps);

    struct Drawn {
        std::size_t token;  // index in `tokens`
        std::size_t begin;  // bytes of the line
        std::size_t end;
    };
    std::vector<std::vector<Drawn>> drawn_on(lines.size());
    std::size_t drawn = 0, not_drawn = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const TokenHeat& t = *tokens[i];
        bool placed = false;
        // The test for line >= 1 comes before the cast to unsigned, where a negative number would
        // turn into a huge one. An empty token is refused because it would match anywhere and give
        // a span without text.
        if (t.line >= 1 && static_cast<std::uint64_t>(t.line) <= lines.size() && t.column >= 1 && !t.token.empty()) {
            const std::string& line = lines[static_cast<std::size_t>(t.line - 1)];
            // Columns count code points while the spans are cut by bytes, so the column is
            // converted on this very line. After a two-byte character such as "é" the byte offset
            // is one more than the code point offset.
            const std::size_t begin = codePointOffset(line, static_cast<std::size_t>(t.column - 1));
            auto& on_line = drawn_on[static_cast<std::size_t>(t.line - 1)];
            // The line must really hold the token's text at that place, and the token must not
            // start inside the last span. Checking only the last span is enough, because tokens
            // arrive by column and the accepted spans never overlap, so the last one ends furthest
            // right. A token that fails here is counted but gets no entry.
            if (line.compare(begin, t.token.size(), t.token) == 0 && (on_line.empty() || begin >= on_line.back().end)) {
                on_line.push_back({i, begin, begin + t.token.size()});
                placed = true;
            }
        }
        placed ? ++drawn : ++not_drawn;
    }
    if (counts) {
        counts->drawn = drawn;
        counts->not_drawn = not_drawn;
    }

    // Stays 0 when the page has no line totals or only zeros; the gutter below then avoids
    // dividing by it.
    std::int64_t largest_line = 0;
    for (const auto& [line, ms] : page.line_totals) largest_line = std::max(largest_line, ms);

    std::string html;
    std::size_t text_size = 0;
    for (const std::string& line : lines) text_size += line.size();
    // Only an estimate that saves repeated growth: the text with a quarter more for escapes, about
    // 200 bytes of markup per token, and a fixed part for head and legend. A longer page still
    // grows as needed.
    html.reserve(text_size + text_size / 4 + tokens.size() * 200 + page.reading_order.size() + 4096);

    // The script is named without a folder, so the browser looks for it beside the page.
    html += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>";
    appendText(html, page.file);
    // The two escaped bytes are the UTF-8 form of the middle dot. The space after them matters: a
    // hexadecimal digit directly behind would be read as part of the escape.
    html += run ? " \xC2\xB7 reading heat map" : " \xC2\xB7 reading heat map of the study";
    html += "</title>\n<script src=\"run_prettify.js\"></script>\n<style>";
    html += kStyle;
    html += "</style>\n</head>\n<body class=\"";
    // The class picks the hover box in kStyle: the rules for body.run read the data attributes for
    // first fixation and first pass, those for body.study the number of participants. The names
    // written on the token spans must match the attr() names there.
    html += run ? "run" : "study";
    html += "\">\n<h1>";
    appendText(html, page.file);
    html += "</h1>\n<p class=\"about\">";
    appendText(html, page.about);
    html += "</p>\n<p class=\"about\">";
    html += counted(page.fixations, "fixation", "fixations") + " on this file, " + platform::intToText(page.total_ms) +
            " ms in all";
    if (page.unplaced > 0)
        html += "; " + counted(page.unplaced, "fixation", "fixations") + " on tokens not found in the file, not drawn";
    if (not_drawn > 0)
        html += "; " + counted(not_drawn, "token", "tokens") +
                " overlapping a token before it, not shaded";
    html += ".</p>\n<p class=\"legend\"><span class=\"legend-title\">Total fixation time per token:</span>";
    for (std::size_t k = 0; k < kSteps; ++k) {
        const StepRange& r = ranges[k];
        html += "<span class=\"key heat-" + std::to_string(k + 1);
        // A step without totals still gets its key, marked "none", so the legend always shows all
        // the shades.
        if (r.tokens == 0) {
            html += " empty\" data-step=\"" + std::to_string(k + 1) + "\" data-tokens=\"0\">none</span>";
            continue;
        }
        html += "\" data-step=\"" + std::to_string(k + 1) + "\"";
        appendDataNumber(html, "data-low", r.low);
        appendDataNumber(html, "data-high", r.high);
        appendDataNumber(html, "data-tokens", static_cast<std::int64_t>(r.tokens));
        html += ">";
        appendNumber(html, r.low);
        // A step whose totals are all equal shows a single number, such as "120 ms", rather than
        // "120–120 ms".
        if (r.high != r.low) {
            html += "\xE2\x80\x93";  // en dash
            appendNumber(html, r.high);
        }
        html += " ms</span>";
    }
    html += "</p>\n";
    // Inserted without escaping, so whoever sets it must supply finished HTML. Neither runPages
    // nor StudyHeat::pages fills it in; it stays empty unless a caller adds it.
    html += page.reading_order;
    // The checkbox must come before the pre element and share its parent: the rule
    // "#show-order:checked~pre" reaches only later siblings. Study pages carry no order numbers
    // and get no checkbox.
    if (run) html += "<input type=\"checkbox\" id=\"show-order\"><label for=\"show-order\">show fixation order</label>\n";
    html += "<pre><code class=\"prettyprint\">";

    char width[32];
    // The loop adds no line break of its own, so the text of each line has to bring its line end
    // with it.
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        const auto line_number = static_cast<std::int64_t>(l + 1);
        // The gutter: the line's total as a bar, scaled to the page's largest line total.
        const auto total = page.line_totals.find(line_number);
        if (total == page.line_totals.end()) {
            // A line without a total still gets an empty gutter box of the same width, otherwise
            // its code would start further left than that of its neighbours.
            html += "<i class=\"g\"></i>";
        } else {
            // The bar's width in per cent: with a largest line total of 600 ms, a line of 150 ms
            // gets 25.0. When all totals are 0 the share is 0 instead of the result of 0 / 0.
            const double share = largest_line > 0 ? 100.0 * static_cast<double>(total->second) /
                                                        static_cast<double>(largest_line)
                                                  : 0.0;
            std::snprintf(width, sizeof width, "%.1f", share);
            html += "<i class=\"g\" data-ms=\"";
            appendNumber(html, total->second);
            html += "\" title=\"line ";
            appendNumber(html, line_number);
            html += ": ";
            appendNumber(html, total->second);
            html += " ms\"><b style=\"width:";
            html += width;
            html += "%\"></b></i>";
        }

        // The first byte of the line not yet written. For a token at bytes 4 to 7, the loop writes
        // bytes 0 to 4 as plain text, the token in its span, and goes on from 7. Since placed
        // spans are in order and do not overlap, d.begin - at cannot fall below zero.
        std::size_t at = 0;
        for (const Drawn& d : drawn_on[l]) {
            const TokenHeat& t = *tokens[d.token];
            exporter::appendEscapedText(html, std::string_view(line).substr(at, d.begin - at));
            html += "<span class=\"tok heat-";
            // One character is enough because the steps run from 1 to 5; a scale with ten or more
            // steps would need a real number here.
            html += static_cast<char>('0' + steps[d.token]);
            html += "\" tabindex=\"0\" data-token=\"";
            appendAttribute(html, t.token);
            html += '"';
            appendDataNumber(html, "data-fixations", t.fixations);
            appendDataNumber(html, "data-total", t.total_ms);
            if (run) {
                appendDataNumber(html, "data-first", t.first_fixation_ms);
                appendDataNumber(html, "data-first-pass", t.first_pass_ms);
            } else {
                appendDataNumber(html, "data-participants", t.participants);
            }
            appendDataNumber(html, "data-visits", t.visits);
            appendDataNumber(html, "data-in", t.regressions_in);
            appendDataNumber(html, "data-out", t.regressions_out);
            // The attribute is left out when there are no order numbers, because the style adds
            // the raised number to every token that has the attribute. Several fixations give a
            // list such as "3,7,12".
            if (run && !t.orders.empty()) {
                html += " data-order=\"";
                for (std::size_t o = 0; o < t.orders.size(); ++o) {
                    if (o) html += ',';
                    appendNumber(html, t.orders[o]);
                }
                html += '"';
            }
            html += '>';
            exporter::appendEscapedText(html, std::string_view(line).substr(d.begin, d.end - d.begin));
            html += "</span>";
            at = d.end;
        }
        // The rest after the last span, or the whole line when no token was drawn on it.
        exporter::appendEscapedText(html, std::string_view(line).substr(at));
    }
    html += "</code></pre>\n</body></html>\n";
    return html;
}

// Renders the whole page before the exporter is asked for a file, so the callback only passes on
// finished text and the counts are already set. The path is the one writeNewPage returns.
WrittenPage writeHeatPage(const std::string& folder, const HeatPage& page, const std::vector<std::string>& lines) {
    WrittenPage written;
    const std::string html = heatPageHtml(page, lines, &written);
    written.path = exporter::writeNewPage(folder, pageFilename(page.file),
                                          [&](const exporter::PagePut& put) { put(html); });
    return written;
}

// Goes over the AOIs twice and then over the fixations. File AOIs first create the pages, line and
// token AOIs then fill them, and the fixations at last add order numbers and unplaced counts. Each
// step looks up indices stored by the one before.
std::vector<HeatPage> runPages(const measures::RunReading& reading,
                               const std::vector<measures::FixationRecord>& sequence) {
    using measures::AoiKind;
    const measures::RunInfo& run = reading.run.run;
    // Only the parts that are known are added, giving for example "Fixation run 12 · participant
    // P3" when session and filter are empty.
    std::string about = "Fixation run " + platform::intToText(run.run_id);
    if (!run.participant_id.empty()) about += " \xC2\xB7 participant " + run.participant_id;
    if (!run.session_id.empty()) about += " \xC2\xB7 session " + run.session_id;
    if (!run.filter.empty()) about += " \xC2\xB7 filter " + run.filter;

    std::vector<HeatPage> pages;
    std::unordered_map<std::string, std::size_t> page_of_file;
    std::vector<std::size_t> page_of_aoi(reading.aois.size(), measures::kNoAoi);
    // For a token AOI, its page and its place among the page's tokens.
    std::vector<std::pair<std::size_t, std::size_t>> token_of_aoi(reading.aois.size());
    for (std::size_t a = 0; a < reading.aois.size(); ++a) {
        const measures::AoiRow& row = reading.aois[a];
        if (row.aoi.kind != AoiKind::File) continue;
        // The index is noted before the page is appended, while pages.size() is still its future
        // place. Indices are kept instead of pointers because the vector may move its pages as it
        // grows.
        page_of_aoi[a] = pages.size();
        page_of_file.emplace(row.aoi.file, pages.size());
        HeatPage& page = pages.emplace_back();
        page.kind = PageKind::Run;
        page.file = row.aoi.file;
        page.about = about;
        page.fixations = row.measures.fixations;
        page.total_ms = row.measures.total_ms;
    }
    // A separate pass, so that line and token AOIs find their page even when they stand before
    // their file's AOI. Those whose file has no page are skipped.
    for (std::size_t a = 0; a < reading.aois.size(); ++a) {
        const measures::AoiRow& row = reading.aois[a];
        if (row.aoi.kind != AoiKind::Line && row.aoi.kind != AoiKind::Token) continue;
        const auto found = page_of_file.find(row.aoi.file);
        if (found == page_of_file.end()) continue;
        HeatPage& page = pages[found->second];
        const measures::AoiMeasures& m = row.measures;
        if (row.aoi.kind == AoiKind::Line) {
            page.line_totals[row.aoi.line] += m.total_ms;
            continue;
        }
        // Remembers where the token is put, again before it is appended, so that the loop over the
        // fixations can reach it directly.
        token_of_aoi[a] = {found->second, page.tokens.size()};
        TokenHeat& t = page.tokens.emplace_back();
        t.line = row.aoi.line;
        t.column = row.aoi.column;
        t.token = row.aoi.token;
        t.fixations = m.fixations;
        t.total_ms = m.total_ms;
        t.visits = m.visits;
        t.regressions_in = m.regressions_in;
        t.regressions_out = m.regressions_out;
        t.first_fixation_ms = m.first_fixation_ms;
        t.first_pass_ms = m.first_pass_ms;
    }

    constexpr auto kFile = static_cast<std::size_t>(AoiKind::File);
    constexpr auto kToken = static_cast<std::size_t>(AoiKind::Token);
    // The two sequences are parallel: entry i of fixation_aois belongs to fixation i. Within an
    // entry, the AOI kind is the index.
    for (std::size_t i = 0; i < sequence.size() && i < reading.fixation_aois.size(); ++i) {
        const auto& aois = reading.fixation_aois[i];
        // A fixation with a token AOI adds its order number to that token, if it has one. A
        // fixation that has only a file AOI although its record names a token counts as unplaced
        // on that file's page.
        if (aois[kToken] != measures::kNoAoi) {
            const auto [p, t] = token_of_aoi[aois[kToken]];
            if (sequence[i].order) pages[p].tokens[t].orders.push_back(*sequence[i].order);
        } else if (aois[kFile] != measures::kNoAoi && isToken(sequence[i].token)) {
            ++pages[page_of_aoi[aois[kFile]]].unplaced;
        }
    }
    // Sorting has to wait until here: token_of_aoi holds places in the unsorted vectors, and an
    // earlier sort would give order numbers to the wrong tokens.
    for (HeatPage& page : pages)
        std::sort(page.tokens.begin(), page.tokens.end(), [](const TokenHeat& a, const TokenHeat& b) {
            return std::tie(a.line, a.column, a.token) < std::tie(b.line, b.column, b.token);
        });
    return pages;
}

// Each call counts as one run for every page passed in, so a run's pages belong in a single call,
// with one page per file. A participant's several runs add to the sums each time but count as one
// person.
void StudyHeat::add(const std::vector<HeatPage>& run_pages, const std::string& participant) {
    // Gives each new name the next number, as the size is taken before the insertion: the third
    // distinct name gets 2. The lists per file and token then hold small numbers instead of names.
    const std::size_t person = participant_index_.try_emplace(participant, participant_index_.size()).first->second;
    const auto addOnce = [](std::vector<std::size_t>& people, std::size_t p) {
        if (std::find(people.begin(), people.end(), p) == people.end()) people.push_back(p);
    };
    for (const HeatPage& run_page : run_pages) {
        const auto [it, is_new] = file_index_.try_emplace(run_page.file, files_.size());
        // file_index_ already points at the place the new entry will take, so the entry must be
        // appended at once to keep the two in step.
        if (is_new) {
            File& file = files_.emplace_back();
            file.page.kind = PageKind::Study;
            file.page.file = run_page.file;
        }
        File& file = files_[it->second];
        ++file.runs;
        addOnce(file.participants, person);
        file.page.fixations += run_page.fixations;
        file.page.total_ms = measures::addMilliseconds(file.page.total_ms, run_page.total_ms);
        file.page.unplaced += run_page.unplaced;
        for (const auto& [line, ms] : run_page.line_totals)
            file.page.line_totals[line] = measures::addMilliseconds(file.page.line_totals[line], ms);
        for (const TokenHeat& t : run_page.tokens) {
            // Creates empty sums on first use. Tokens of different runs are added together only
            // when line, column and text all agree.
            TokenSums& sums = file.tokens[{t.line, t.column, t.token}];
            TokenHeat& h = sums.heat;
            // Without fixations or visits the entry is taken as new and gets its place and text.
            // Doing so again would change nothing, as the key holds the same three values. First
            // fixation, first pass and order numbers are not carried over; they belong to a single
            // run.
            if (h.fixations == 0 && h.visits == 0) {
                h.line = t.line;
                h.column = t.column;
                h.token = t.token;
            }
            h.fixations += t.fixations;
            h.total_ms = measures::addMilliseconds(h.total_ms, t.total_ms);
            h.visits += t.visits;
            h.regressions_in += t.regressions_in;
            h.regressions_out += t.regressions_out;
            addOnce(sums.participants, person);
        }
    }
}

// A file that no added page was for gives zeros.
StudyHeat::FileSums StudyHeat::fileSums(const std::string& file) const {
    const auto found = file_index_.find(file);
    if (found == file_index_.end()) return {};
    const File& f = files_[found->second];
    return {f.runs, f.participants.size()};
}

// Builds the pages from copies, so the sums stay as they are and more runs can be added
// afterwards.
std::vector<HeatPage> StudyHeat::pages() const {
    std::vector<HeatPage> pages;
    pages.reserve(files_.size());
    for (const File& file : files_) {
        HeatPage page = file.page;
        page.about = "The study: " + counted(file.runs, "fixation run", "fixation runs") +
                     " of " + counted(file.participants.size(), "participant", "participants") +
                     " on this file, summed";
        page.tokens.reserve(file.tokens.size());
        // The map is ordered by line, column and text, which is the order a page's tokens are to
        // have, so no sort is needed. The number of participants is set on the copy only.
        for (const auto& [key, sums] : file.tokens) {
            TokenHeat t = sums.heat;
            t.participants = static_cast<std::int64_t>(sums.participants.size());
            page.tokens.push_back(std::move(t));
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

// lexically_relative compares the paths as text and does not touch the disk. Both must be absolute
// or both relative, otherwise the result is empty. With base "out", the path "out/a b.html"
// becomes "a%20b.html".
std::string pageHref(const std::string& base, const std::string& path) {
    const std::string relative = std::filesystem::path(path).lexically_relative(base).generic_string();
    std::string href;
    for (const char c : relative) {
        // char may be signed, and a byte above 127 would then be negative and print as more than
        // two hexadecimal digits. As unsigned, the byte C3 gives "%C3", which with the terminating
        // null just fills the four characters.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            href.push_back(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", b);
            href += escaped;
        }
    }
    return href;
}

// Takes both lists by value because it sorts them, and the pages within each run as well. Equal
// times fall back to the file name or the run id, so the same data gives the same order whatever
// order it came in.
std::string indexHtml(std::vector<IndexFile> files, std::vector<IndexRun> runs) {
    std::stable_sort(files.begin(), files.end(), [](const IndexFile& a, const IndexFile& b) {
        return a.page.total_ms != b.page.total_ms ? a.page.total_ms > b.page.total_ms : a.page.file < b.page.file;
    });
    std::stable_sort(runs.begin(), runs.end(), [](const IndexRun& a, const IndexRun& b) {
        return a.on_code_ms != b.on_code_ms ? a.on_code_ms > b.on_code_ms : a.run.run_id < b.run.run_id;
    });
    const auto cell = [](std::string& out, std::int64_t n) {
        out += "<td class=\"n\">";
        appendNumber(out, n);
        out += "</td>";
    };
    const auto link = [](std::string& out, const IndexPage& page, std::string_view text) {
        out += "<a href=\"";
        // The href is expected to be percent-encoded already; escaping here only fits it into the
        // attribute.
        appendAttribute(out, page.href);
        out += "\">";
        appendText(out, text);
        out += "</a>";
    };

    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                       "<title>Reading heat maps</title>\n<style>";
    html += kIndexStyle;
    html += "</style>\n</head>\n<body>\n<h1>Reading heat maps</h1>\n<h2>Files of the study</h2>\n";
    // Only the table of files is replaced by a sentence when it is empty; the table of runs is
    // written in any case, if need be with its heading row alone.
    if (files.empty()) {
        html += "<p>No fixation fell on a file of the archive.</p>\n";
    } else {
        html += "<table id=\"files\"><thead><tr><th>File</th><th>Runs</th><th>Participants</th><th>Fixations</th>"
                "<th>Total time (ms)</th></tr></thead><tbody>\n";
        for (const IndexFile& f : files) {
            html += "<tr><td>";
            link(html, f.page, f.page.file);
            html += "</td>";
            cell(html, static_cast<std::int64_t>(f.runs));
            cell(html, static_cast<std::int64_t>(f.participants));
            cell(html, f.page.fixations);
            cell(html, f.page.total_ms);
            html += "</tr>\n";
        }
        html += "</tbody></table>\n";
    }
    html += "<h2>Fixation runs</h2>\n<table id=\"runs\"><thead><tr><th>Run</th><th>Participant</th><th>Filter</th>"
            "<th>Fixations</th><th>On code</th><th>Time on code (ms)</th><th>Unplaced</th><th>Pages</th></tr>"
            "</thead><tbody>\n";
    for (IndexRun& r : runs) {
        std::stable_sort(r.pages.begin(), r.pages.end(), [](const IndexPage& a, const IndexPage& b) {
            return a.total_ms != b.total_ms ? a.total_ms > b.total_ms : a.file < b.file;
        });
        html += "<tr><td>";
        appendNumber(html, r.run.run_id);
        html += "</td><td>";
        appendText(html, r.run.participant_id);
        html += "</td><td>";
        appendText(html, r.run.filter);
        html += "</td>";
        cell(html, r.fixations);
        cell(html, r.on_code_fixations);
        cell(html, r.on_code_ms);
        cell(html, r.unplaced);
        html += "<td class=\"pages\">";
        for (std::size_t p = 0; p < r.pages.size(); ++p) {
            if (p) html += ", ";
            // Here the link shows the short page name with its time behind it, while the table of
            // files above shows the whole file name.
            link(html, r.pages[p], pageFilename(r.pages[p].file));
            html += " (";
            appendNumber(html, r.pages[p].total_ms);
            html += " ms)";
        }
        html += "</td></tr>\n";
    }
    html += "</tbody></table>\n</body></html>\n";
    return html;
}

}  // namespace velmor::heatmap
