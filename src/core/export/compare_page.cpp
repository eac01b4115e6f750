/*
 * Builds one HTML page, with inline style and SVG figures, that compares how fixation runs read
 * the lines of each file. The input arrives per run and is first regrouped per file: the runs with
 * a line sequence on it, and the pair similarities keyed by run indexes. Each file's runs are then
 * sorted once, and the same list goes to two drawing methods, which append a figure and a table of
 * the same numbers to one shared output string. The regrouped lists hold indexes and pointers into
 * the caller's vectors, so those must stay unchanged until the page is returned.
 */
#include "export/compare_page.h"

#include "export/heatmap.h"
#include "platform.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>
#include <utility>

namespace velmor::compare_page {

namespace {

using measures::FileOrder;
using measures::RunComparison;
using measures::RunPair;

// A cell takes 480 / n pixels, held between kCellLeast and kCellMost. Up to 20 runs get full
// 24-pixel cells, and 40 runs get 12-pixel ones. Past 80 runs the lower bound wins and the matrix
// grows beyond this width: 100 runs take 600 pixels.
constexpr double kMatrixMost = 480;  // the most the matrix's cells take across
constexpr double kCellMost = 24;
constexpr double kCellLeast = 6;
constexpr double kDotsWidth = 420;
// Height of one group's row. The dots reach at most 9 pixels and the median bar 10 from the row's
// middle, so both stay inside the 15 on either side; a smaller value needs those offsets reduced
// as well.
constexpr double kDotsRow = 30;

// The shade of a similarity from 0 (nearly white) to 1 (dark blue), linear in RGB.
std::string shade(double v) {
    // The clamp keeps every channel between its two end values, so each prints as two hex digits
    // and the text fills exactly the 8 bytes with its terminator. For 0.5 the channels are 127.5,
    // 149.5 and 181, which round to #8096b5.
    v = std::clamp(v, 0.0, 1.0);
    const auto mix = [v](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * v)); };
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", mix(0xf7, 0x08), mix(0xfb, 0x30), mix(0xff, 0x6b));
    return text;
}

// A length in pixels with at most one decimal.
void px(std::string& out, double v) {
    char digits[32];
    // Rounding comes before the choice of decimals, so 12.96 becomes 13 and is written without a
    // point, while 12.34 is written as 12.3. A tiny negative such as -0.04 rounds to minus zero,
    // which the comparison with 0 replaces so that no "-0" is written.
    const double rounded = std::round(v * 10) / 10;
    const auto end = std::to_chars(digits, digits + sizeof digits, rounded == 0 ? 0.0 : rounded,
                                   std::chars_format::fixed, rounded == std::floor(rounded) ? 0 : 1)
                         .ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// Writes its own leading space, so calls can follow a tag name or one another directly. The name
// is appended as it stands and must be a plain attribute name.
void attr(std::string& out, const char* name, double v) {
    out += ' ';
    out += name;
    out += "=\"";
    px(out, v);
    out += '"';
}

// File names, group names and run labels enter the page through this function; fixed markup is
// appended to the string directly. New text that comes from the data belongs here too.
void text(std::string& out, std::string_view t) { heatmap::appendAttribute(out, t); }

// The run id keeps two runs of one participant apart. The two escaped bytes are the UTF-8 middle
// dot, giving labels such as "P01 · run 7".
std::string runLabel(const RunComparison& run) {
    const auto& info = run.run.run;
    return (info.participant_id.empty() ? std::string("no participant") : info.participant_id) + " \xC2\xB7 run " +
           platform::intToText(info.run_id);
}

// A rough width of a label in pixels, for the room left of and above the matrix.
double labelWidth(const std::string& label, double font) {
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes, at an average of 0.62 of
    // the font size each. "P01 · run 7" has 11 characters, so at size 11 it is given about 75
    // pixels. This is an estimate: a label of wide letters can need more.
    std::size_t chars = 0;
    for (const char c : label)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    return static_cast<double>(chars) * font * 0.62;
}

// The svg rule lets a wide figure shrink to the page while its viewBox keeps the proportions. The
// focus outline goes with the tabindex on the figures, and the wrap class gives the matrix's table
// its own horizontal scrolling.
const char* const kStyle =
    "body{font-family:sans-serif;margin:1em 1.5em;color:#111;max-width:80em}"
    "h2{margin-top:1.6em;border-top:1px solid #ddd;padding-top:.6em}"
    "figure{margin:.6em 0}figcaption{font-size:.9em;color:#333;max-width:62em;margin:.3em 0}"
    "svg{display:block;max-width:100%;height:auto;background:#fff}"
    "svg:focus{outline:2px solid #1a4fa0;outline-offset:2px}"
    "details{margin:.3em 0 1em}summary{cursor:pointer;color:#1a4fa0}"
    "table{border-collapse:collapse;margin:.5em 0;font-size:.85em}"
    "th,td{border:1px solid #ddd;padding:.2em .45em;text-align:left}"
    "th{background:#f4f4f4;white-space:nowrap}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".wrap{overflow-x:auto}";

// The index serves both the runs and the groups vector. The pointer leads into that run's own list
// of files, so it dangles if the runs are moved or changed while a page is being built.
struct Member {
    std::size_t run;  // place in the runs
    const FileOrder* order;
};

// Holds references only, so both vectors must outlive it. With with_groups set, groups needs an
// entry at the index of each run drawn; without it groups is not indexed at all and may be empty.
class Page {
public:
    Page(const std::vector<RunComparison>& runs, const std::vector<std::string>& groups, bool with_groups)
        : runs_(runs), groups_(groups), with_groups_(with_groups) {}

    // An empty result means either that groups are off or that the run has none; groupName tells
    // the two apart when it picks the words to show.
    std::string groupOf(std::size_t run) const { return with_groups_ ? groups_[run] : std::string(); }
    std::string groupName(const std::string& group) const {
        if (!with_groups_) return "all runs";
        return group.empty() ? "no group" : group;
    }

    // The order of the matrix: by group (a run in none last), then participant, then run id.
    void sortMembers(std::vector<Member>& members) const {
        // The first part of the key is false for a named group and true for none, and false sorts
        // first: "expert", "novice", then the runs without a group. With groups off that part and
        // the group are equal for all runs, so participant and run id decide. Runs with equal keys
        // keep their input order.
        std::stable_sort(members.begin(), members.end(), [&](const Member& a, const Member& b) {
            const auto key = [&](const Member& m) {
                const std::string group = groupOf(m.run);
                return std::make_tuple(group.empty(), group, runs_[m.run].run.run.participant_id,
                                       runs_[m.run].run.run.run_id);
            };
            return key(a) < key(b);
        });
    }

    // Expects members already sorted, because group names and dividing lines are placed by
    // comparing neighbours. The keys of similarity must hold the smaller run index first.
    void matrix(std::string& out, const std::string& id, const std::string& file, const std::vector<Member>& members,
                const std::map<std::pair<std::size_t, std::size_t>, double>& similarity) const {
        const std::size_t n = members.size();
        const double cell = std::clamp(kMatrixMost / static_cast<double>(n), kCellLeast, kCellMost);
        // The labels follow the cells down so that neighbours do not overlap: 24-pixel cells get
        // size 11, 8-pixel cells get size 7, and size 6 is the least.
        const double font = std::clamp(cell - 1, 6.0, 11.0);
        std::vector<std::string> labels;
        double label_width = 0, group_width = 0;
        for (const Member& m : members) {
            labels.push_back(runLabel(runs_[m.run]));
            label_width = std::max(label_width, labelWidth(labels.back(), font));
            if (with_groups_) group_width = std::max(group_width, labelWidth(groupName(groupOf(m.run)), 11) + 12);
        }
        // Row labels need label_width to the left of the cells, and the same labels turned upright
        // need it above them. The group names get a column of their own at the far left, which has
        // no width when groups are off.
        const double left = group_width + label_width + 8;
        const double top = label_width + 8;
        const double side = cell * static_cast<double>(n);
        const double legend_top = top + side + 16;
        // The legend's five swatches stand 44 pixels apart and need 220, more than a small matrix
        // does: 3 runs take only 72. The larger of the two sets the width, so the legend is not
        // cut off.
        const double width = std::max(left + side + 16, left + 5 * 44.0 + 16);
        const double height = legend_top + 34;
        // Sorting changes the places of the runs but not their indexes, so the lookup orders the
        // indexes itself. If row 0 is run 5 and column 1 is run 2, both that cell and its mirror
        // look up {2, 5}. A pair without an entry gives nothing, which differs from a similarity
        // of 0.
        const auto valueOf = [&](std::size_t r, std::size_t c) -> std::optional<double> {
            if (r == c) return 1.0;
            const auto a = std::min(members[r].run, members[c].run), b = std::max(members[r].run, members[c].run);
            const auto found = similarity.find({a, b});
            if (found == similarity.end()) return std::nullopt;
            return found->second;
        };

        out += "<figure><svg xmlns=\"http://www.w3.org/2000/svg\"";
        attr(out, "width", width);
        attr(out, "height", height);
        out += " viewBox=\"0 0 ";
        px(out, width);
        out += ' ';
        px(out, height);
        out += "\" role=\"img\" tabindex=\"0\" aria-labelledby=\"" + id + "-cap\" font-family=\"sans-serif\" font-size=\"";
        px(out, font);
        out += "\">";
        // Row labels, column labels, and the groups' names at their first row.
        out += "<g fill=\"#222\">";
        for (std::size_t k = 0; k < n; ++k) {
            // SVG places text by its baseline; 0.35 of the font size moves it down so that the
            // letters look centred on the row.
            const double y = top + cell * (static_cast<double>(k) + 0.5) + font * 0.35;
            out += "<text";
            attr(out, "x", left - 4);
            attr(out, "y", y);
            out += " text-anchor=\"end\">";
            text(out, labels[k]);
            out += "</text><text transform=\"translate(";
            // After the quarter turn the baseline is vertical, so the centring shift goes into x
            // here. The text starts 4 pixels above the cells and reads upwards.
            px(out, left + cell * (static_cast<double>(k) + 0.5) + font * 0.35);
            out += ' ';
            px(out, top - 4);
            out += ") rotate(-90)\">";
            text(out, labels[k]);
            out += "</text>";
        }
        out += "</g>";
        if (with_groups_) {
            out += "<g fill=\"#555\" font-size=\"11\" font-weight=\"bold\">";
            for (std::size_t k = 0; k < n; ++k) {
                // Names a group only at its first row. If the members were not sorted, a group
                // split into two stretches would be named twice.
                if (k > 0 && groupOf(members[k].run) == groupOf(members[k - 1].run)) continue;
                out += "<text x=\"2\"";
                attr(out, "y", top + cell * static_cast<double>(k) + 11);
                out += '>';
                text(out, groupName(groupOf(members[k].run)));
                out += "</text>";
            }
            out += "</g>";
        }
        // The cells, each with its value as a tip.
        out += "<g stroke=\"#fff\" stroke-width=\"0.5\">";
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t c = 0; c < n; ++c) {
                const auto v = valueOf(r, c);
                // A missing pair leaves a gap with the white background showing, so it is not
                // mistaken for a measured similarity near 0, which has a tip.
                if (!v) continue;
                out += "<rect";
                attr(out, "x", left + cell * static_cast<double>(c));
                attr(out, "y", top + cell * static_cast<double>(r));
                attr(out, "width", cell);
                attr(out, "height", cell);
                out += " fill=\"";
                // The diagonal's value of 1 would be the darkest blue and draw the eye to cells
                // that say nothing; grey sets it apart from the scale.
                out += r == c ? std::string("#d9d9d9") : shade(*v);
                out += "\"><title>";
                if (r == c) {
                    text(out, labels[r] + ": the run itself");
                } else {
                    text(out, labels[r] + " and " + labels[c] + ": line similarity " + measures::fourPlaces(*v));
                }
                out += "</title></rect>";
            }
        }
        out += "</g>";
        // Lines between the groups.
        if (with_groups_) {
            // Drawn after the cells because later SVG elements paint over earlier ones. Each
            // change of group adds one horizontal and one vertical line across the whole matrix:
            // with 24-pixel cells and a first group of 3 runs, both lie 72 pixels in. With a
            // single group the path stays empty and draws nothing.
            out += "<path stroke=\"#111\" stroke-width=\"1.5\" d=\"";
            for (std::size_t k = 1; k < n; ++k) {
                if (groupOf(members[k].run) == groupOf(members[k - 1].run)) continue;
                const double at = cell * static_cast<double>(k);
                out += 'M';
                px(out, left);
                out += ' ';
                px(out, top + at);
                out += 'h';
                px(out, side);
                out += 'M';
                px(out, left + at);
                out += ' ';
                px(out, top);
                out += 'v';
                px(out, side);
            }
            out += "\"/>";
        }
        // The legend: five shades and their values.
        out += "<g font-size=\"10\" fill=\"#222\">";
        // Steps through 0, 0.25, 0.5, 0.75 and 1 with the same shade function as the cells, so a
        // change of the colours reaches the legend by itself.
        for (int k = 0; k <= 4; ++k) {
            const double v = k / 4.0;
            out += "<rect";
            attr(out, "x", left + k * 44.0);
            attr(out, "y", legend_top);
            out += " width=\"40\" height=\"12\" stroke=\"#999\" stroke-width=\"0.5\" fill=\"" + shade(v) + "\"/><text";
            attr(out, "x", left + k * 44.0 + 20);
            attr(out, "y", legend_top + 25);
            out += " text-anchor=\"middle\">";
            out += measures::fourPlaces(v).substr(0, 4);
            out += "</text>";
        }
        // This caption's id must match the aria-labelledby written in the svg tag above, since it
        // is what names the figure to a screen reader.
        out += "</g></svg><figcaption id=\"" + id + "-cap\">Similarity of the runs' line sequences on ";
        text(out, file);
        out += ": " + platform::counted(static_cast<std::int64_t>(n), "run", "runs") +
               ", each a row and a column" + (with_groups_ ? ", ordered by group, then participant" : ", ordered by participant") +
               "; a cell is shaded by the Levenshtein similarity of the two runs' line sequences (line_similarity of "
               "run_similarity.csv), from 0 (light) to 1 (dark); the diagonal, each run with itself, is grey. The "
               "table below holds the same numbers.</figcaption></figure>\n";

        // The numbers.
        out += "<details><summary>The line similarities of ";
        text(out, file);
        out += " as a table</summary><div class=\"wrap\"><table><caption>Line similarity of each pair of runs on ";
        text(out, file);
        out += "</caption><thead><tr><th scope=\"col\">Run</th>";
        for (std::size_t c = 0; c < n; ++c) {
            out += "<th scope=\"col\">";
            text(out, labels[c]);
            out += "</th>";
        }
        out += "</tr></thead><tbody>";
        for (std::size_t r = 0; r < n; ++r) {
            out += "<tr><th scope=\"row\">";
            text(out, labels[r]);
            out += "</th>";
            for (std::size_t c = 0; c < n; ++c) {
                // The cell is written even when the pair has no value, otherwise the later numbers
                // of the row would slide under the wrong column heading. The run itself shows a
                // dash.
                out += "<td class=\"n\">";
                if (r == c) {
                    out += "\xE2\x80\x94";
                } else if (const auto v = valueOf(r, c)) {
                    out += measures::fourPlaces(*v);
                }
                out += "</td>";
            }
            out += "</tr>";
        }
        out += "</tbody></table></div></details>\n";
    }

    // Draws one row per group on a common axis from -1 to 1. Unlike the matrix it leaves out runs
    // without an alignment, so its rows can hold fewer runs than the file's list.
    void dots(std::string& out, const std::string& id, const std::string& file, const std::vector<Member>& members) const {
        // The rows: each group's runs with a story alignment.
        std::vector<std::pair<std::string, std::vector<Member>>> rows;
        for (const Member& m : members) {
            if (!m.order->story_alignment) continue;
            const std::string group = groupOf(m.run);
            auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == group; });
            // Inserting can move the vector's storage, so the iterator is taken anew from insert.
            // Rows stand in the order their groups first appear, which is the sorted order of the
            // members; a group without any alignment gets no row.
            if (row == rows.end()) row = rows.insert(rows.end(), {group, {}});
            row->second.push_back(m);
        }
        if (rows.empty()) {
            out += "<p>No run has a line sequence on this file, so no run has a story alignment here.</p>\n";
            return;
        }
        double label_width = 0;
        for (const auto& r : rows) label_width = std::max(label_width, labelWidth(groupName(r.first), 11));
        const double left = label_width + 14;
        const double top = 8;
        const double width = left + kDotsWidth + 20;
        const double axis = top + kDotsRow * static_cast<double>(rows.size());
        const double height = axis + 34;
        // Maps -1 to left, 0 to left + 210 and 1 to left + 420; 0.5 lands at left + 315. A value
        // outside the range is held at the end of the axis, while its tip and the table still show
        // the number itself.
        const auto x = [&](double v) { return left + (std::clamp(v, -1.0, 1.0) + 1) / 2 * kDotsWidth; };

        out += "<figure><svg xmlns=\"http://www.w3.org/2000/svg\"";
        attr(out, "width", width);
        attr(out, "height", height);
        out += " viewBox=\"0 0 ";
        px(out, width);
        out += ' ';
        px(out, height);
        out += "\" role=\"img\" tabindex=\"0\" aria-labelledby=\"" + id + "-dots-cap\" font-family=\"sans-serif\" "
               "font-size=\"11\">";
        // The axis from −1 to 1, with a line at 0.
        out += "<g stroke=\"#666\" fill=\"none\"><path d=\"M";
        px(out, left);
        out += ' ';
        px(out, axis);
        out += 'h';
        px(out, kDotsWidth);
        for (int k = 0; k <= 4; ++k) {
            out += 'M';
            px(out, x(-1 + k * 0.5));
            out += ' ';
            px(out, axis);
            out += "v4";
        }
        out += "\"/><path stroke=\"#ddd\" d=\"M";
        px(out, x(0));
        out += ' ';
        px(out, top);
        // A capital V takes an absolute y, so this line ends on the axis whatever the number of
        // rows; the lower-case h and v elsewhere are lengths.
        out += 'V';
        px(out, axis);
        out += "\"/></g><g fill=\"#222\">";
        for (int k = 0; k <= 4; ++k) {
            out += "<text";
            attr(out, "x", x(-1 + k * 0.5));
            attr(out, "y", axis + 16);
            out += " text-anchor=\"middle\">";
            // Each literal is split after the minus sign's bytes because a hex escape takes in all
            // hex digits that follow: joined, the 1 would become part of the last escape.
            out += std::array<const char*, 5>{"\xE2\x88\x92" "1", "\xE2\x88\x92" "0.5", "0", "0.5", "1"}[k];
            out += "</text>";
        }
        out += "<text";
        attr(out, "x", left + kDotsWidth);
        attr(out, "y", axis + 30);
        out += " text-anchor=\"end\">story_alignment</text>";
        for (std::size_t r = 0; r < rows.size(); ++r) {
            out += "<text";
            attr(out, "x", left - 6);
            attr(out, "y", top + kDotsRow * (static_cast<double>(r) + 0.5) + 4);
            out += " text-anchor=\"end\">";
            text(out, groupName(rows[r].first));
            out += "</text>";
        }
        out += "</g>";
        // The dots, spread a little up and down so that equal values stay apart; each group's
        // median as a bar.
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const double middle = top + kDotsRow * (static_cast<double>(r) + 0.5);
            std::vector<double> values;
            out += "<g fill=\"#1f4e8c\" fill-opacity=\"0.65\">";
            for (std::size_t k = 0; k < rows[r].second.size(); ++k) {
                const Member& m = rows[r].second[k];
                // Reading the optional without a test relies on the rows having been filled only
                // with members that have an alignment.
                const double v = *m.order->story_alignment;
                values.push_back(v);
                out += "<circle r=\"4\"";
                attr(out, "cx", x(v));
                // The offset cycles through -5, -2.5, 0, 2.5 and 5 pixels, and the sixth dot
                // starts again at -5. It carries no meaning: only the horizontal place shows the
                // value.
                attr(out, "cy", middle + (static_cast<double>(k % 5) - 2) * 2.5);
                out += "><title>";
                text(out, runLabel(runs_[m.run]) + ": story alignment " + measures::fourPlaces(v));
                out += "</title></circle>";
            }
            out += "</g>";
            // The median exists because a row is created only together with its first member, so
            // values holds at least one number.
            const auto summary = measures::summarize(values);
            out += "<path stroke=\"#c0392b\" stroke-width=\"2\" d=\"M";
            px(out, x(*summary.median));
            out += ' ';
            px(out, middle - 10);
            out += "v20\"><title>";
            text(out, groupName(rows[r].first) + ": median " + measures::fourPlaces(*summary.median));
            out += "</title></path>";
        }
        out += "</svg><figcaption id=\"" + id + "-dots-cap\">Alignment of each run's line sequence on ";
        text(out, file);
        out += " with the story order (story_alignment of order_measures.csv, from \xE2\x88\x92" "1 to 1; 1 is reading "
               "line after line in text order): a dot per run, ";
        out += with_groups_ ? "a row per group" : "all runs in one row";
        out += ", the red bar at the median. The table below holds the same numbers.</figcaption></figure>\n";
        out += "<details><summary>The story alignments on ";
        text(out, file);
        out += " as a table</summary><table><caption>Story alignment of each run on ";
        text(out, file);
        out += "</caption><thead><tr><th scope=\"col\">Group</th><th scope=\"col\">Participant</th>"
               "<th scope=\"col\">Run</th><th scope=\"col\">story_alignment</th></tr></thead><tbody>";
        // Walks the same rows as the figure, so the table lists the runs in the order in which
        // their dots were drawn.
        for (const auto& [group, row] : rows) {
            for (const Member& m : row) {
                const auto& info = runs_[m.run].run.run;
                out += "<tr><td>";
                text(out, groupName(group));
                out += "</td><td>";
                text(out, info.participant_id);
                out += "</td><td class=\"n\">" + platform::intToText(info.run_id) + "</td><td class=\"n\">" +
                       measures::fourPlaces(*m.order->story_alignment) + "</td></tr>";
            }
        }
        out += "</tbody></table></details>\n";
    }

private:
    const std::vector<RunComparison>& runs_;
    const std::vector<std::string>& groups_;
    bool with_groups_;
};

}  // namespace

// A run whose line sequence on a file is empty is left out of that file, though it still counts in
// the number of runs at the top. Each pair must give the smaller run index as a, since the matrix
// looks it up that way round.
std::string comparePageHtml(const std::vector<RunComparison>& runs, const std::vector<std::string>& groups,
                            bool with_groups, const std::vector<RunPair>& pairs) {
    const Page page(runs, groups, with_groups);
    // The runs on each file, and the similarities of their pairs.
    std::map<std::string, std::vector<Member>> on_file;
    // A run joins the list of every file it has lines on. The map keeps the files sorted by name,
    // so the page's order does not depend on the order of the runs.
    for (std::size_t r = 0; r < runs.size(); ++r)
        for (const FileOrder& f : runs[r].files)
            if (!f.lines.empty()) on_file[f.file].push_back({r, &f});
    std::map<std::string, std::map<std::pair<std::size_t, std::size_t>, double>> similarity;
    // Plain assignment: if a pair occurs twice for one file, the later value replaces the earlier.
    for (const RunPair& p : pairs) similarity[p.file][{p.a, p.b}] = p.line_similarity;

    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
                      "<title>Comparing readers</title>\n<style>";
    out += kStyle;
    out += "</style>\n</head>\n<body>\n<h1>Comparing readers</h1>\n<p>";
    out += platform::counted(static_cast<std::int64_t>(runs.size()), "fixation run", "fixation runs");
    out += " compared on " + platform::counted(static_cast<std::int64_t>(on_file.size()), "file", "files") +
           " with a line sequence. Per file: how alike the runs read it (the similarity of their line sequences), "
           "and how close each run's order is to the code's own order (its story alignment). The tables "
           "order_measures.csv, run_similarity.csv and category_transitions.csv beside this page hold every "
           "number.</p>\n";
    // The head and introduction are already written, so this branch closes the document itself
    // before returning.
    if (on_file.empty()) {
        out += "<p>No run has a fixation on a line of a file of the archive.</p>\n</body>\n</html>\n";
        return out;
    }
    out += "<nav aria-label=\"Files\"><ul>\n";
    std::size_t k = 0;
    for (const auto& [file, members] : on_file) {
        out += "<li><a href=\"#file-" + platform::intToText(static_cast<std::int64_t>(++k)) + "\">";
        text(out, file);
        out += "</a> (" + platform::counted(static_cast<std::int64_t>(members.size()), "run", "runs") + ")</li>\n";
    }
    out += "</ul></nav>\n";
    k = 0;
    // Stands in for a file without any pair, so that matrix can take a reference in both cases;
    // only the grey diagonal is then drawn.
    static const std::map<std::pair<std::size_t, std::size_t>, double> none;
    for (auto& [file, members] : on_file) {
        // The prefix of the ids in this section, such as file-1-h, file-1-cap and file-1-dots-cap.
        // A number keeps them unique and free of the spaces or signs a file name may hold.
        const std::string id = "file-" + platform::intToText(static_cast<std::int64_t>(++k));
        // Must come before both drawing calls: the matrix finds the borders between groups from
        // neighbouring members, and the dots take the order of their rows from it.
        page.sortMembers(members);
        out += "<section aria-labelledby=\"" + id + "-h\"><h2 id=\"" + id + "-h\">";
        text(out, file);
        out += "</h2>\n";
        const auto found = similarity.find(file);
        page.matrix(out, id, file, members, found == similarity.end() ? none : found->second);
        page.dots(out, id, file, members);
        out += "</section>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

}  // namespace velmor::compare_page
