#include "export/reading_order.h"

#include "export/heatmap.h"
#include "platform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <limits>

namespace velmor::reading_order {

using platform::counted;

namespace {

// The plot's geometry, in SVG pixels.
constexpr double kLeft = 52;          // room for the line numbers
constexpr double kTop = 10;
constexpr double kPlotWidth = 900;
constexpr double kRowMost = 10;       // a line's row, as long as the file is short
constexpr double kLinesHeight = 480;  // the most the lines take, in all
// The same for the small multiples of a study page.
constexpr double kSmallRowMost = 5;
constexpr double kSmallRowLeast = 3;
constexpr double kSmallLinesHeight = 200;  // the height the rows aim at, between the two
constexpr double kBreakWidth = 18;         // a stretch spent elsewhere on the file's time axis
constexpr double kBandGap = 6;
constexpr double kBandHeight = 12;
constexpr double kRight = 16;
constexpr double kBelowAxis = 30;

// 1, 2 or 5 times a power of ten: the least such step of which `count` fit into `length`.
std::int64_t niceStep(std::int64_t length, std::int64_t count) {
    const std::int64_t least = std::max<std::int64_t>(1, (length + count - 1) / count);
    for (std::int64_t power = 1;; power *= 10)
        for (const std::int64_t m : {1, 2, 5})
            if (m * power >= least) return m * power;
}

// Milliseconds as seconds with as many decimals as they need.
std::string secondsText(std::int64_t ms) {
    std::string text = platform::intToText(ms / 1000);
    std::int64_t rest = ms % 1000;
    if (rest != 0) {
        char digits[4] = {static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                          static_cast<char>('0' + rest % 10), 0};
        std::string decimals(digits);
        while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
        text += "." + decimals;
    }
    return text;
}

void appendInt(std::string& out, std::int64_t n) {
    char digits[24];
    out.append(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

// The figure's coordinates are written in tenths of a pixel: whole tenths, so that a relative
// step of a path is the exact difference of the two points it joins.
std::int64_t tenths(double v) { return std::llround(v * 10); }

// Tenths of a pixel as pixels, with the least digits: "12", "12.5", "-0.3".
void appendTenths(std::string& out, std::int64_t t) {
    if (t < 0) {
        out += '-';
        t = -t;
    }
    appendInt(out, t / 10);
    if (t % 10 != 0) {
        out += '.';
        out += static_cast<char>('0' + t % 10);
    }
}

// A coordinate with one decimal, without a trailing ".0".
void appendPixels(std::string& out, double v) { appendTenths(out, tenths(v)); }

// Two numbers of path data: a space between them only where the second has no sign.
void appendPair(std::string& out, std::int64_t a, std::int64_t b) {
    appendTenths(out, a);
    if (b >= 0) out += ' ';
    appendTenths(out, b);
}

// A JSON string: quotation mark, backslash and control characters escaped, and "<", ">" and
// "&" too, so that the data cannot end the script element that holds it.
void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default:
                if (b < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

bool hasLine(const FigureFixation& f, std::int64_t lines) { return f.line >= 1 && f.line <= lines; }

}  // namespace

RunTimes runTimes(const std::vector<measures::FixationRecord>& sequence,
                  const std::vector<std::pair<std::int64_t, std::int64_t>>& starts) {
    std::unordered_map<std::int64_t, std::int64_t> start_of;
    for (const auto& [order, start] : starts) {
        const auto [it, is_new] = start_of.try_emplace(order, start);
        if (!is_new) it->second = std::min(it->second, start);
    }
    RunTimes times;
    const std::size_t n = sequence.size();
    times.start_ms.resize(n);
    times.duration_ms.resize(n);
    times.timed.resize(n);
    std::vector<std::optional<std::int64_t>> absolute(n);
    std::optional<std::int64_t> first;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& order = sequence[i].order;
        if (!order) continue;
        const auto found = start_of.find(*order);
        if (found == start_of.end()) continue;
        absolute[i] = found->second;
        if (!first) first = found->second;  // the run's first fixation that has a time
    }
    std::int64_t previous_end = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t duration = std::max<std::int64_t>(0, sequence[i].duration.value_or(0));
        std::int64_t start = previous_end;
        if (absolute[i]) {
            start = *absolute[i] - *first;
            times.timed[i] = true;
        } else {
            ++times.untimed;
        }
        times.start_ms[i] = start;
        times.duration_ms[i] = duration;
        previous_end = start + duration;
        times.span_ms = std::max(times.span_ms, previous_end);
    }
    return times;
}

std::unordered_map<std::string, std::vector<FigureFixation>> fixationsByFile(
    const measures::RunReading& reading, const std::vector<measures::FixationRecord>& sequence, const RunTimes& times) {
    constexpr auto kFile = static_cast<std::size_t>(measures::AoiKind::File);
    std::unordered_map<std::string, std::vector<FigureFixation>> by_file;
    for (std::size_t i = 0; i < sequence.size() && i < reading.fixation_aois.size() && i < times.start_ms.size(); ++i) {
        const std::size_t file = reading.fixation_aois[i][kFile];
        if (file == measures::kNoAoi) continue;
        const measures::FixationRecord& r = sequence[i];
        FigureFixation& f = by_file[reading.aois[file].aoi.file].emplace_back();
        f.place = i;
        f.order = r.order.value_or(0);
        f.start_ms = times.start_ms[i];
        f.duration_ms = times.duration_ms[i];
        f.line = r.line.value_or(0);
        f.column = r.column.value_or(0);
        f.token = r.token.value_or("");
        f.timed = times.timed[i];
    }
    return by_file;
}

double FigureLayout::x(std::int64_t ms) const {
    if (!file_time) return left + plot_width * static_cast<double>(ms) / static_cast<double>(span_ms);
    if (stretches.empty()) return left;
    // The last stretch that begins at or before `ms`.
    auto it = std::upper_bound(stretches.begin(), stretches.end(), ms,
                               [](std::int64_t v, const Stretch& s) { return v < s.from_ms; });
    const Stretch& s = it == stretches.begin() ? stretches.front() : *std::prev(it);
    return s.x0 + px_per_ms * static_cast<double>(std::clamp(ms, s.from_ms, s.to_ms) - s.from_ms);
}

double FigureLayout::y(std::int64_t line) const {
    if (line >= first_line && line <= last_line) return top + (static_cast<double>(line - first_line) + 0.5) * row;
    return band_top + band_height / 2;
}

FigureLayout layoutFigure(const FigureInput& input) {
    FigureLayout l;
    const std::int64_t lines = std::max<std::int64_t>(0, input.lines);
    l.left = kLeft;
    l.top = kTop;
    l.plot_width = kPlotWidth;
    // The lines read, with a margin, within the file; the whole file when no fixation has a line.
    std::int64_t least_read = 0, most_read = 0;
    for (const FigureFixation& f : input.fixations) {
        if (!hasLine(f, lines)) continue;
        least_read = least_read == 0 ? f.line : std::min(least_read, f.line);
        most_read = std::max(most_read, f.line);
    }
    l.first_line = least_read == 0 ? 1 : std::max<std::int64_t>(1, least_read - kLineMargin);
    l.last_line = least_read == 0 ? lines : std::min(lines, most_read + kLineMargin);
    const double shown = static_cast<double>(std::max<std::int64_t>(0, l.last_line - l.first_line + 1));
    if (!input.small) {
        l.row = shown * kRowMost <= kLinesHeight ? kRowMost : kLinesHeight / shown;
    } else if (shown * kSmallRowLeast > kStudyMostHeight) {
        l.row = kStudyMostHeight / shown;
        l.lines_squeezed = true;
    } else {
        l.row = shown > 0 ? std::clamp(kSmallLinesHeight / shown, kSmallRowLeast, kSmallRowMost) : kSmallRowMost;
    }
    l.plot_height = l.row * shown;
    l.band_top = l.top + l.plot_height + kBandGap;
    l.band_height = kBandHeight;
    l.axis_y = l.band_top + l.band_height + 4;
    l.width = l.left + l.plot_width + kRight;
    l.height = l.axis_y + kBelowAxis;
    // A pixel or more between the bars of neighbouring lines.
    l.bar_height = input.small ? std::max(1.5, std::min(l.row - 1, 7.0)) : std::max(3.0, std::min(l.row * 0.8, 7.0));
    l.span_ms = std::max<std::int64_t>(1, input.span_ms);
    const auto& fix = input.fixations;
    l.reduced = input.reduce || fix.size() > kFullFigureLimit;

    // The file's time axis: the stretches on the file one after another, a break between two.
    l.file_time = input.file_time;
    if (l.file_time && !fix.empty()) {
        for (std::size_t i = 0; i < fix.size(); ++i) {
            const std::int64_t end = fix[i].start_ms + fix[i].duration_ms;
            if (i == 0 || fix[i - 1].place + 1 != fix[i].place || fix[i].start_ms < l.stretches.back().from_ms)
                l.stretches.push_back({fix[i].start_ms, end, 0});
            else
                l.stretches.back().to_ms = std::max(l.stretches.back().to_ms, end);
        }
        std::int64_t on_file = 0;
        for (const Stretch& st : l.stretches) on_file += std::max<std::int64_t>(1, st.to_ms - st.from_ms);
        const double breaks = static_cast<double>(l.stretches.size() - 1) * kBreakWidth;
        l.px_per_ms = input.px_per_ms ? *input.px_per_ms : (l.plot_width - breaks) / static_cast<double>(on_file);
        double at = l.left;
        for (std::size_t k = 0; k < l.stretches.size(); ++k) {
            Stretch& st = l.stretches[k];
            if (k > 0) {
                const Stretch& before = l.stretches[k - 1];
                l.breaks.push_back({at, at + kBreakWidth, std::max<std::int64_t>(0, st.from_ms - before.to_ms)});
                at += kBreakWidth;
            }
            st.x0 = at;
            at += l.px_per_ms * static_cast<double>(std::max<std::int64_t>(1, st.to_ms - st.from_ms));
        }
    }

    for (const FigureFixation& f : fix)
        if (!hasLine(f, lines)) ++l.in_band;

    if (!l.reduced) {
        l.bars.reserve(fix.size());
        for (std::size_t i = 0; i < fix.size(); ++i) {
            const FigureFixation& f = fix[i];
            const bool band = !hasLine(f, lines);
            l.bars.push_back({l.x(f.start_ms), l.x(f.start_ms + f.duration_ms), band ? l.y(0) : l.y(f.line), i, i, band});
            if (i > 0 && fix[i - 1].place + 1 == f.place) {
                const FigureFixation& p = fix[i - 1];
                l.saccades.push_back({l.x(p.start_ms + p.duration_ms), hasLine(p, lines) ? l.y(p.line) : l.y(0),
                                      l.x(f.start_ms), band ? l.y(0) : l.y(f.line)});
            }
        }
    } else {
        // One bar per line and stretch of touching pixel columns: at most a bar per line for
        // every other pixel of the width, whatever the number of fixations.
        struct Open {
            std::size_t bar;
            std::int64_t column_end;
        };
        std::unordered_map<std::int64_t, Open> open;  // by line, 0 for the band
        for (std::size_t i = 0; i < fix.size(); ++i) {
            const FigureFixation& f = fix[i];
            const bool band = !hasLine(f, lines);
            const std::int64_t key = band ? 0 : f.line;
            const double x0 = l.x(f.start_ms), x1 = l.x(f.start_ms + f.duration_ms);
            const auto c0 = static_cast<std::int64_t>(std::floor(x0 - l.left));
            const auto c1 = static_cast<std::int64_t>(std::floor(x1 - l.left));
            const auto found = open.find(key);
            if (found != open.end() && c0 <= found->second.column_end + 1) {
                Bar& b = l.bars[found->second.bar];
                b.x1 = std::max(b.x1, x1);
                b.last = i;
                found->second.column_end = std::max(found->second.column_end, c1);
                continue;
            }
            open[key] = {l.bars.size(), c1};
            l.bars.push_back({x0, x1, band ? l.y(0) : l.y(f.line), i, i, band});
        }
    }

    // Stretches spent elsewhere: before the first fixation on the file, between two that do
    // not follow each other in the run, and after the last one (the file's time axis draws
    // those between as its breaks).
    if (!fix.empty() && !l.file_time) {
        if (fix.front().place > 0 && fix.front().start_ms > 0) l.gaps.emplace_back(l.x(0), l.x(fix.front().start_ms));
        for (std::size_t i = 1; i < fix.size(); ++i) {
            if (fix[i - 1].place + 1 == fix[i].place) continue;
            const std::int64_t from = fix[i - 1].start_ms + fix[i - 1].duration_ms;
            if (fix[i].start_ms > from) l.gaps.emplace_back(l.x(from), l.x(fix[i].start_ms));
        }
        const std::int64_t end = fix.back().start_ms + fix.back().duration_ms;
        if (input.run_fixations > fix.back().place + 1 && l.span_ms > end) l.gaps.emplace_back(l.x(end), l.x(l.span_ms));
    }

    if (!l.file_time) {
        const std::int64_t time_step = niceStep(l.span_ms, 8);
        for (std::int64_t ms = 0; ms <= l.span_ms; ms += time_step) l.time_ticks.push_back({l.x(ms), secondsText(ms)});
    } else if (!l.stretches.empty()) {
        // Each stretch's start, then the round times within it, none nearer the one before than
        // a label's room; times stay seconds from the run's first fixation.
        std::int64_t on_file = 0;
        for (const Stretch& st : l.stretches) on_file += std::max<std::int64_t>(1, st.to_ms - st.from_ms);
        const std::int64_t step = niceStep(on_file, 8);
        double last = -1e9;
        const auto tick = [&](std::int64_t ms) {
            const double at = l.x(ms);
            if (at - last < 34) return;
            l.time_ticks.push_back({at, secondsText(ms)});
            last = at;
        };
        for (const Stretch& st : l.stretches) {
            tick(st.from_ms);
            for (std::int64_t ms = (st.from_ms / step + 1) * step; ms <= st.to_ms; ms += step) tick(ms);
        }
    }
    if (l.last_line >= l.first_line) {
        const std::int64_t line_step = niceStep(l.last_line - l.first_line + 1, 12);
        l.line_ticks.push_back({l.y(l.first_line), platform::intToText(l.first_line)});
        for (std::int64_t line = (l.first_line / line_step + 1) * line_step; line <= l.last_line; line += line_step)
            if (l.y(line) - l.line_ticks.back().at >= 12) l.line_ticks.push_back({l.y(line), platform::intToText(line)});
    }
    return l;
}

namespace {

// ` name="v"`, v in pixels.
void attribute(std::string& out, const char* name, double v) {
    out += ' ';
    out += name;
    out += "=\"";
    appendPixels(out, v);
    out += '"';
}

// A step of path data: a command and a point.
void point(std::string& out, char command, double x, double y) {
    out += command;
    appendPixels(out, x);
    out += ' ';
    appendPixels(out, y);
}

void text(std::string& out, double x, double y, const char* anchor, std::string_view label) {
    out += "<text";
    attribute(out, "x", x);
    attribute(out, "y", y);
    out += " text-anchor=\"";
    out += anchor;
    out += "\">";
    heatmap::appendAttribute(out, label);
    out += "</text>";
}

void rect(std::string& out, double x, double y, double width, double height) {
    attribute(out, "x", x);
    attribute(out, "y", y);
    attribute(out, "width", width);
    attribute(out, "height", height);
    out += "/>";
}

// The time axis of one view: its tick marks and labels, its caption, and the stretches spent
// elsewhere (grey marks on the whole run's axis, breaks on the file's).
void appendTimeAxis(std::string& out, const FigureLayout& l) {
    out += "<path fill=\"none\" stroke=\"#666\" d=\"";
    for (const Tick& t : l.time_ticks) {
        point(out, 'M', t.at, l.axis_y);
        out += "v4";
    }
    out += "\"/><g fill=\"#333\">";
    for (const Tick& t : l.time_ticks) text(out, t.at, l.axis_y + 15, "middle", t.label);
    text(out, l.left + l.plot_width, l.axis_y + 27, "end",
         l.file_time ? "seconds from the run's first fixation, its time on this file; a break: time spent elsewhere"
                     : "seconds from the run's first fixation");
    out += "</g>";
    if (!l.gaps.empty()) {
        out += "<path class=\"ro-gap\" stroke=\"#9a9a9a\" stroke-width=\"5\" d=\"";
        for (const auto& [x0, x1] : l.gaps) {
            point(out, 'M', x0, l.axis_y);
            out += 'H';
            appendPixels(out, std::max(x1, x0 + 1));
        }
        out += "\"><title>spent elsewhere</title></path>";
    }
    for (const Break& b : l.breaks) {
        const std::string length = secondsText(b.ms) + " s";
        const double middle = (b.x0 + b.x1) / 2, y = l.top + (l.axis_y - l.top) / 2;
        out += "<g class=\"ro-break\" data-ms=\"";
        appendInt(out, b.ms);
        out += "\"><title>";
        heatmap::appendAttribute(out, length + " elsewhere");
        out += "</title><rect fill=\"#f2f2f2\"";
        rect(out, b.x0 + 1, l.top, b.x1 - b.x0 - 2, l.axis_y - l.top);
        // Two slanted strokes across the axis, the usual mark of a cut axis.
        out += "<path fill=\"none\" stroke=\"#666\" d=\"";
        point(out, 'M', b.x0 + 3, l.axis_y + 5);
        out += "l5 -10";
        point(out, 'M', b.x1 - 8, l.axis_y + 5);
        out += "l5 -10\"/><text font-size=\"9\" fill=\"#444\" text-anchor=\"middle\" transform=\"rotate(-90 ";
        appendPixels(out, middle);
        out += ' ';
        appendPixels(out, y);
        out += ")\"";
        attribute(out, "x", middle);
        attribute(out, "y", y + 3);
        out += '>';
        heatmap::appendAttribute(out, length);
        out += "</text></g>";
    }
}

// `whole`: the same figure on the whole run's time axis, whose axis the page can show instead.
void appendSvg(std::string& out, const FigureInput& input, const FigureLayout& l, const std::string& label,
               bool cursor, const FigureLayout* whole = nullptr) {
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"ro-svg\"";
    attribute(out, "width", l.width);
    attribute(out, "height", l.height);
    out += " viewBox=\"0 0 ";
    appendPixels(out, l.width);
    out += ' ';
    appendPixels(out, l.height);
    out += "\" tabindex=\"0\" role=\"img\" aria-label=\"";
    heatmap::appendAttribute(out, label);
    out += "\" font-family=\"sans-serif\" font-size=\"10\">";
    // Grid at the line ticks, the frame of the lines and of the band, the time axis.
    out += "<path stroke=\"#ececec\" d=\"";
    for (const Tick& t : l.line_ticks) {
        point(out, 'M', l.left, t.at);
        out += 'H';
        appendPixels(out, l.left + l.plot_width);
    }
    out += "\"/><g fill=\"none\" stroke=\"#666\" stroke-width=\"1\"><rect";
    rect(out, l.left, l.top, l.plot_width, l.plot_height);
    out += "<rect stroke-dasharray=\"2 2\"";
    rect(out, l.left, l.band_top, l.plot_width, l.band_height);
    out += "<path d=\"";
    point(out, 'M', l.left, l.axis_y);
    out += 'H';
    appendPixels(out, l.left + l.plot_width);
    out += "\"/></g><g fill=\"#333\">";
    for (const Tick& t : l.line_ticks) text(out, l.left - 4, t.at + 3.5, "end", t.label);
    text(out, l.left - 4, l.band_top + l.band_height / 2 + 3.5, "end", "no line");
    // The line axis's title, with the file's length: the axis shows only the lines read.
    const double title_y = l.top + l.plot_height / 2;
    out += "<text text-anchor=\"middle\" transform=\"rotate(-90 10 ";
    appendPixels(out, title_y);
    out += ")\" x=\"10\"";
    attribute(out, "y", title_y + 3);
    out += '>';
    heatmap::appendAttribute(out, "line (of " + platform::intToText(input.lines) + ")");
    out += "</text></g>";
    if (whole != nullptr) {
        out += "<g class=\"ro-axis-file\">";
        appendTimeAxis(out, l);
        out += "</g><g class=\"ro-axis-run\" display=\"none\">";
        appendTimeAxis(out, *whole);
        out += "</g>";
    } else {
        appendTimeAxis(out, l);
    }
    // Saccades in one path: each a relative move from where the one before ended and a
    // relative line, in whole tenths, so that no error adds up along the path.
    if (!l.saccades.empty()) {
        out += "<path class=\"ro-sac\" fill=\"none\" stroke=\"#8c8c8c\" stroke-width=\"0.6\" d=\"";
        std::int64_t px = 0, py = 0;
        for (const Segment& s : l.saccades) {
            const std::int64_t x0 = tenths(s.x0), y0 = tenths(s.y0), x1 = tenths(s.x1), y1 = tenths(s.y1);
            out += 'm';
            appendPair(out, x0 - px, y0 - py);
            out += 'l';
            appendPair(out, x1 - x0, y1 - y0);
            px = x1;
            py = y1;
        }
        out += "\"/>";
    }
    // Each bar a horizontal stroke through its middle, as wide as the group's stroke width.
    out += "<g class=\"ro-bars\" fill=\"none\" stroke=\"#1f4e8c\" stroke-width=\"";
    appendPixels(out, l.bar_height);
    out += "\">";
    for (const Bar& b : l.bars) {
        const FigureFixation& first = input.fixations[b.first];
        if (l.reduced) {
            out += "<path data-first=\"";
            appendInt(out, first.order);
            out += "\" data-last=\"";
            appendInt(out, input.fixations[b.last].order);
        } else {
            out += "<path data-order=\"";
            appendInt(out, first.order);
        }
        const std::int64_t x0 = tenths(b.x0);
        out += "\" d=\"M";
        appendPair(out, x0, tenths(b.y));
        out += 'h';
        appendTenths(out, std::max<std::int64_t>(tenths(b.x1) - x0, 10));
        out += "\"/>";
    }
    out += "</g>";
    if (cursor) {
        out += "<path class=\"ro-cursor\" stroke=\"#c0392b\" stroke-width=\"1.5\" visibility=\"hidden\" d=\"";
        point(out, 'M', l.left, l.top);
        out += 'V';
        appendPixels(out, l.axis_y);
        out += "\"/>";
    }
    out += "</svg>";
}

// The data of the figure's fixations, for the tips and the replay, and where the plot lies.
// Order numbers and starts are written as the difference from the fixation before (mostly
// 1, and a few hundred milliseconds), which keeps them exact in a few digits; the page
// script adds them up. Only the replay needs the columns.
void appendData(std::string& out, const FigureInput& input, const FigureLayout& l, bool replay) {
    std::unordered_map<std::string_view, std::size_t> token_index;
    std::vector<std::string_view> tokens;
    const auto list = [&](const char* name, auto value) {
        out += ",\"";
        out += name;
        out += "\":[";
        for (std::size_t i = 0; i < input.fixations.size(); ++i) {
            if (i) out += ',';
            appendInt(out, value(i, input.fixations[i]));
        }
        out += ']';
    };
    const auto& fix = input.fixations;
    out += "<script type=\"application/json\" class=\"ro-data\">{\"left\":";
    appendPixels(out, l.left);
    out += ",\"width\":";
    appendPixels(out, l.plot_width);
    out += ",\"span\":";
    appendInt(out, l.span_ms);
    out += ",\"lines\":";
    appendInt(out, input.lines);
    out += ",\"reduced\":";
    out += l.reduced ? "true" : "false";
    if (l.file_time) {
        // The file's time axis, for the cursor and for the view of the whole run: each stretch's
        // first and last millisecond and its x, and the pixels per millisecond.
        out += ",\"scale\":";
        char scale[32];
        std::snprintf(scale, sizeof scale, "%.9g", l.px_per_ms);
        out += scale;
        out += ",\"segs\":[";
        for (std::size_t k = 0; k < l.stretches.size(); ++k) {
            if (k) out += ',';
            out += '[';
            appendInt(out, l.stretches[k].from_ms);
            out += ',';
            appendInt(out, l.stretches[k].to_ms);
            out += ',';
            appendPixels(out, l.stretches[k].x0);
            out += ']';
        }
        out += "],\"runSpan\":";
        appendInt(out, std::max<std::int64_t>(1, input.span_ms));
    }
    list("dOrder", [&](std::size_t i, const FigureFixation& f) { return i ? f.order - fix[i - 1].order : f.order; });
    list("dStart", [&](std::size_t i, const FigureFixation& f) { return i ? f.start_ms - fix[i - 1].start_ms : f.start_ms; });
    list("dur", [](std::size_t, const FigureFixation& f) { return f.duration_ms; });
    // 1 where the fixation follows the one before in the run (a saccade joins them).
    list("fol", [&](std::size_t i, const FigureFixation& f) { return i > 0 && fix[i - 1].place + 1 == f.place ? 1 : 0; });
    list("line", [](std::size_t, const FigureFixation& f) { return f.line; });
    if (replay) list("col", [](std::size_t, const FigureFixation& f) { return f.column; });
    list("tok", [&](std::size_t, const FigureFixation& f) {
        const auto [it, is_new] = token_index.try_emplace(f.token, tokens.size());
        if (is_new) tokens.push_back(f.token);
        return static_cast<std::int64_t>(it->second);
    });
    out += ",\"toks\":[";
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        if (t) out += ',';
        appendJsonString(out, tokens[t]);
    }
    out += "]}</script>";
}

void appendCaption(std::string& out, const FigureInput& input, const FigureLayout& l, bool replay) {
    std::size_t untimed = 0;
    for (const FigureFixation& f : input.fixations)
        if (!f.timed) ++untimed;
    out += "<figcaption>Reading order: ";
    out += counted(static_cast<std::int64_t>(input.fixations.size()), "fixation", "fixations");
    out += " on this file, each a bar on its line from its start to its end (time across, the lines read down); "
           "thin lines join fixations that follow each other. ";
    out += l.file_time ? "Time runs over the stretches the run spent on this file; a narrow break between two, "
                         "named by its length, is a stretch spent elsewhere."
                       : "Grey marks on the time axis are stretches spent elsewhere.";
    if (l.lines_squeezed)
        out += " The " + platform::intToText(l.last_line - l.first_line + 1) + " lines read would pass " +
               platform::intToText(static_cast<std::int64_t>(kStudyMostHeight)) +
               " px at 3 px a line: they share that height.";
    if (l.in_band > 0)
        out += " " + counted(static_cast<std::int64_t>(l.in_band), "fixation", "fixations") +
               " without a line of the file " + (l.in_band == 1 ? "is" : "are") + " drawn in the band below the lines.";
    if (untimed > 0)
        out += " " + counted(static_cast<std::int64_t>(untimed), "fixation", "fixations") +
               " without a sample time " + (untimed == 1 ? "starts" : "start") + " where the one before ended.";
    if (l.reduced) {
        out += " Reduced figure: more than " + platform::intToText(static_cast<std::int64_t>(kFullFigureLimit)) +
               (replay ? " fixations on this file" : " fixations on this file in the runs of this page together") +
               ", so the bars of a line that touch the same pixel are drawn as one and saccades are not drawn";
        out += replay ? "; the replay still steps through every fixation." : ".";
    }
    out += "</figcaption>";
}

// `views`: with the button that shows the whole run's time axis instead of the file's.
void appendSaveLink(std::string& out, const std::string& stem, bool views = false) {
    out += "<p class=\"ro-save\">";
    if (views)
        out += "<button type=\"button\" class=\"ro-view\" aria-pressed=\"false\">Time: the whole run</button> ";
    out += "<a href=\"#\" class=\"ro-save-link\" download=\"";
    heatmap::appendAttribute(out, stem + "-reading-order.svg");
    out += "\">Save the figure as SVG</a></p>";
}

}  // namespace

std::string runFigureHtml(const FigureInput& input, const std::string& stem) {
    FigureInput on_file = input;
    on_file.file_time = true;
    const FigureLayout l = layoutFigure(on_file);
    FigureInput run = input;
    run.file_time = false;
    const FigureLayout whole = layoutFigure(run);
    std::string out;
    out.reserve(input.fixations.size() * 110 + 4096);
    out += "<section class=\"ro ro-run\" aria-label=\"Reading order\">\n<style>";
    out += kFigureStyle;
    out += "</style>\n<figure class=\"ro-fig\">";
    // A reduced figure merges bars by their pixels on one axis: it keeps the file's.
    appendSvg(out, on_file, l, "Reading order of the fixations on this file", true, l.reduced ? nullptr : &whole);
    appendCaption(out, on_file, l, true);
    out += "</figure>\n";
    appendSaveLink(out, stem, !l.reduced);
    const auto n = static_cast<std::int64_t>(input.fixations.size());
    out += "<div class=\"ro-replay\" role=\"group\" aria-label=\"Replay of the fixations on this file\">"
           "<button type=\"button\" class=\"ro-back\">Step back</button>"
           "<button type=\"button\" class=\"ro-play\">Play</button>"
           "<button type=\"button\" class=\"ro-fwd\">Step forward</button>"
           "<input type=\"range\" class=\"ro-slider\" min=\"0\" max=\"";
    appendInt(out, n);
    out += "\" value=\"0\" aria-label=\"Fixation (0: the start)\">"
           "<label>Speed <select class=\"ro-speed\"><option value=\"1\">1\xC3\x97</option>"
           "<option value=\"2\">2\xC3\x97</option><option value=\"4\">4\xC3\x97</option>"
           "<option value=\"8\">8\xC3\x97</option></select></label>"
           "<span class=\"ro-pos\">0 / ";
    appendInt(out, n);
    // Nothing is current at the start: the first step forward shows fixation 1.
    if (n > 0) out += " \xE2\x80\x94 press Play or \xE2\x86\x92";
    out += "</span><p class=\"ro-live\" role=\"status\" aria-live=\"polite\"></p></div>\n";
    appendData(out, input, l, true);
    out += "\n</section>\n";
    return out;
}

std::string studyFiguresHtml(std::vector<StudyFigure> figures, const std::string& stem) {
    std::int64_t span = 1;
    std::size_t together = 0;
    for (const StudyFigure& f : figures) {
        span = std::max(span, f.input.span_ms);
        together += f.input.fixations.size();
    }
    std::string out = "<section class=\"ro ro-study\" aria-label=\"Reading order of each run\">\n<style>";
    out += kFigureStyle;
    out += "</style>\n";
    // One scale for all: the least pixels per millisecond at which each run's time on the file
    // fills the plot, which is the longest run's.
    std::optional<double> scale;
    for (StudyFigure& f : figures) {
        f.input.span_ms = span;
        f.input.small = true;
        f.input.reduce = together > kFullFigureLimit;
        f.input.file_time = true;
        if (f.input.fixations.empty()) continue;
        const double own = layoutFigure(f.input).px_per_ms;
        scale = scale ? std::min(*scale, own) : own;
    }
    for (StudyFigure& f : figures) {
        f.input.px_per_ms = scale;
        const FigureLayout l = layoutFigure(f.input);
        out += "<figure class=\"ro-fig\"><figcaption class=\"ro-label\">";
        heatmap::appendAttribute(out, f.label);
        out += "</figcaption>";
        appendSvg(out, f.input, l, "Reading order: " + f.label, false);
        appendCaption(out, f.input, l, false);
        // A reduced figure's tips read its bars; only full figures need the fixations' data.
        if (!l.reduced) appendData(out, f.input, l, false);
        out += "</figure>\n";
    }
    appendSaveLink(out, stem);
    out += "</section>\n";
    return out;
}

const char* const kFigureStyle =
    ".ro{margin:.8em 0 1em}.ro-fig{margin:0 0 .8em}"
    ".ro-svg{display:block;max-width:100%;height:auto;border:1px solid #ddd;background:#fff}"
    ".ro-svg:focus{outline:2px solid #1a4fa0;outline-offset:1px}"
    ".ro figcaption{font-size:.85em;color:#333;max-width:62em;margin:.2em 0}"
    ".ro figcaption.ro-label{font-weight:bold;color:#111}"
    ".ro-save{margin:.2em 0 .6em;font-size:.85em}.ro-view{margin-right:.8em}"
    ".ro-bars path{cursor:default}.ro-bars path.hl{stroke:#e08a00}"
    ".ro-bars path.cur{stroke:#c0392b;filter:drop-shadow(0 0 1px #000)}"
    // While the replay shows a fixation, the figure (at most 40 % of the window's height) and the
    // controls stick at the top of the window, and the code scrolls under them.
    ".ro-run.ro-active{position:sticky;top:0;z-index:6;background:#fff;padding:.2em 0 0;"
    "border-bottom:1px solid #ccc;margin:0 0 .4em}"
    ".ro-run.ro-active .ro-svg{max-height:40vh;width:auto}"
    ".ro-run.ro-active figcaption,.ro-run.ro-active .ro-save{display:none}"
    ".ro-replay{display:flex;flex-wrap:wrap;align-items:center;gap:.4em .6em;margin:.3em 0 .6em}"
    ".ro-slider{width:18em}.ro-pos{font-variant-numeric:tabular-nums;color:#333}"
    ".ro-live{flex-basis:100%;margin:.1em 0;min-height:1.3em;color:#111}"
    ".tok.ro-cur{outline:2px solid #c0392b;outline-offset:1px}"
    ".tok.ro-hov{outline:2px dashed #1a4fa0;outline-offset:1px}"
    ".ro-tip{position:fixed;z-index:20;background:#222;color:#fff;padding:.35em .6em;border-radius:4px;"
    "font:12px/1.5 sans-serif;white-space:pre;pointer-events:none}"
    ".ro-overlay{position:absolute;left:0;top:0;pointer-events:none;overflow:visible;z-index:5}";

}  // namespace velmor::reading_order
