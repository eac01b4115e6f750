// The reading-order figure: the times of a run's fixations, the layout of the figure (time to
// x, line to y, the band of fixations without a line, the stretches spent elsewhere, the
// reduced figure) and the page parts written from it.
#include "export/reading_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::reading_order;

namespace {

measures::FixationRecord record(std::optional<std::int64_t> order, std::int64_t duration) {
    measures::FixationRecord r;
    r.order = order;
    r.duration = duration;
    return r;
}

FigureFixation fixation(std::size_t place, std::int64_t start, std::int64_t duration, std::int64_t line) {
    FigureFixation f;
    f.place = place;
    f.order = static_cast<std::int64_t>(place) + 1;
    f.start_ms = start;
    f.duration_ms = duration;
    f.line = line;
    f.column = 1;
    f.token = "x";
    return f;
}

TEST(ReadingOrderTimes, StartsCountFromTheRunsFirstFixationAndUntimedOnesFollowTheOneBefore) {
    // Fixation 3 has no samples and none without a number can have any: both start where the
    // one before them ended. Fixation 1 has two stretches of samples: the earlier counts.
    const std::vector<measures::FixationRecord> sequence = {record(std::nullopt, 40), record(1, 100), record(2, 50),
                                                            record(3, 30), record(4, 20)};
    const RunTimes t = runTimes(sequence, {{2, 10250}, {1, 10100}, {4, 10500}, {1, 10000}, {99, 5}});
    EXPECT_EQ(t.start_ms, (std::vector<std::int64_t>{0, 0, 250, 300, 500}));
    EXPECT_EQ(t.duration_ms, (std::vector<std::int64_t>{40, 100, 50, 30, 20}));
    EXPECT_EQ(t.timed, (std::vector<bool>{false, true, true, false, true}));
    EXPECT_EQ(t.untimed, 2u);
    EXPECT_EQ(t.span_ms, 520);

    const RunTimes none = runTimes({record(1, 10), record(2, 5)}, {});
    EXPECT_EQ(none.start_ms, (std::vector<std::int64_t>{0, 10}));
    EXPECT_EQ(none.span_ms, 15);
}

TEST(ReadingOrderLayout, TimeToXLineToYAndTheBand) {
    // 20 lines of 10 px from y = 10; 900 px for 1,000 ms from x = 52; the band below the
    // lines from y = 216, 12 px high.
    FigureInput in;
    in.lines = 20;
    in.span_ms = 1000;
    in.run_fixations = 6;
    in.fixations = {fixation(0, 0, 100, 1), fixation(1, 250, 100, 3), fixation(3, 500, 200, 20),
                    fixation(4, 750, 50, 21), fixation(5, 800, 100, 0)};
    const FigureLayout l = layoutFigure(in);
    EXPECT_FALSE(l.reduced);
    EXPECT_DOUBLE_EQ(l.row, 10);
    EXPECT_DOUBLE_EQ(l.plot_height, 200);
    EXPECT_DOUBLE_EQ(l.band_top, 216);

    struct Case {
        double x0, x1, y;
        bool band;
    };
    const Case want[] = {
        {52, 142, 15, false},        // line 1, 0 to 100 ms
        {277, 367, 35, false},       // line 3, 250 to 350 ms
        {502, 682, 205, false},      // the last line
        {727, 772, 222, true},       // past the last line: the band
        {772, 862, 222, true},       // no line: the band
    };
    ASSERT_EQ(l.bars.size(), 5u);
    for (std::size_t i = 0; i < l.bars.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(l.bars[i].x0, want[i].x0);
        EXPECT_DOUBLE_EQ(l.bars[i].x1, want[i].x1);
        EXPECT_DOUBLE_EQ(l.bars[i].y, want[i].y);
        EXPECT_EQ(l.bars[i].in_band, want[i].band);
        EXPECT_EQ(l.bars[i].first, i);
    }
    EXPECT_EQ(l.in_band, 2u);

    // Saccades join fixations that follow each other in the run: not 2 and 4 (3 lies between).
    ASSERT_EQ(l.saccades.size(), 3u);
    EXPECT_DOUBLE_EQ(l.saccades[0].x0, 142);
    EXPECT_DOUBLE_EQ(l.saccades[0].y0, 15);
    EXPECT_DOUBLE_EQ(l.saccades[0].x1, 277);
    EXPECT_DOUBLE_EQ(l.saccades[0].y1, 35);
    EXPECT_DOUBLE_EQ(l.saccades[1].x1, 727);
    EXPECT_DOUBLE_EQ(l.saccades[1].y1, 222);
}

TEST(ReadingOrderLayout, StretchesSpentElsewhere) {
    struct Case {
        const char* name;
        std::vector<FigureFixation> fixations;
        std::size_t run_fixations;
        std::vector<std::pair<double, double>> gaps;
    };
    const Case cases[] = {
        {"none: every fixation of the run is on the file",
         {fixation(0, 0, 100, 1), fixation(1, 100, 900, 2)}, 2, {}},
        {"before the first, between, after the last",
         {fixation(1, 100, 100, 1), fixation(3, 500, 100, 2)}, 5, {{52, 142}, {232, 502}, {592, 952}}},
        {"fixations elsewhere that took no time leave no mark",
         {fixation(0, 0, 100, 1), fixation(2, 100, 900, 2)}, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FigureInput in;
        in.lines = 5;
        in.span_ms = 1000;
        in.run_fixations = c.run_fixations;
        in.fixations = c.fixations;
        const FigureLayout l = layoutFigure(in);
        ASSERT_EQ(l.gaps.size(), c.gaps.size());
        for (std::size_t i = 0; i < c.gaps.size(); ++i) {
            EXPECT_DOUBLE_EQ(l.gaps[i].first, c.gaps[i].first);
            EXPECT_DOUBLE_EQ(l.gaps[i].second, c.gaps[i].second);
        }
    }
}

TEST(ReadingOrderLayout, AxesAndLongFiles) {
    FigureInput in;
    in.lines = 20;
    in.span_ms = 1000;
    const FigureLayout l = layoutFigure(in);
    std::vector<std::string> labels;
    for (const Tick& t : l.time_ticks) labels.push_back(t.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"0", "0.2", "0.4", "0.6", "0.8", "1"}));
    EXPECT_DOUBLE_EQ(l.time_ticks.back().at, 952);
    labels.clear();
    for (const Tick& t : l.line_ticks) labels.push_back(t.label);
    // A label leaves room for the one before it: 2 lies 10 px under 1.
    EXPECT_EQ(labels, (std::vector<std::string>{"1", "4", "6", "8", "10", "12", "14", "16", "18", "20"}));

    // 1,200 lines share 480 px; the time axis of a long run counts whole seconds.
    in.lines = 1200;
    in.span_ms = 95000;
    const FigureLayout tall = layoutFigure(in);
    EXPECT_DOUBLE_EQ(tall.row, 0.4);
    EXPECT_DOUBLE_EQ(tall.plot_height, 480);
    EXPECT_DOUBLE_EQ(tall.y(1200), 10 + 479.8);
    EXPECT_EQ(tall.time_ticks[1].label, "20");
    EXPECT_EQ(tall.line_ticks[1].label, "100");
    // On a study page, the 1,200 lines at 3 px would pass 600 px: they share 600 px, and say so.
    in.small = true;
    EXPECT_DOUBLE_EQ(layoutFigure(in).plot_height, 600);
    EXPECT_TRUE(layoutFigure(in).lines_squeezed);
}

// A reader of A, then B, then A again: A's figure runs over its two stretches on A, with one
// break between them that names B's time; its first and last bars touch the axis's ends.
TEST(ReadingOrderLayout, TheFilesTimeAxisFillsThePlotWithItsStretches) {
    FigureInput in;
    in.lines = 357;
    in.span_ms = 2400;
    in.run_fixations = 6;
    in.file_time = true;
    // Places 2 and 3, from 350 to 2000 ms, were on B.
    in.fixations = {fixation(0, 0, 100, 35), fixation(1, 150, 150, 40), fixation(4, 2100, 100, 69),
                    fixation(5, 2250, 150, 50)};
    const FigureLayout l = layoutFigure(in);
    ASSERT_EQ(l.stretches.size(), 2u);
    EXPECT_EQ(l.stretches[0].from_ms, 0);
    EXPECT_EQ(l.stretches[0].to_ms, 300);
    EXPECT_EQ(l.stretches[1].from_ms, 2100);
    ASSERT_EQ(l.breaks.size(), 1u);
    EXPECT_EQ(l.breaks[0].ms, 1800);  // from A's first stretch's end to its second's start
    EXPECT_DOUBLE_EQ(l.breaks[0].x1 - l.breaks[0].x0, 18);
    // Breaks left out, the bars fill the axis: 600 ms on 882 px.
    EXPECT_DOUBLE_EQ(l.px_per_ms, 882.0 / 600);
    EXPECT_NEAR(l.bars.front().x0, l.left, 0.02 * l.plot_width);
    EXPECT_NEAR(l.bars.back().x1, l.left + l.plot_width, 0.02 * l.plot_width);
    EXPECT_DOUBLE_EQ(l.bars[2].x0, l.breaks[0].x1);
    EXPECT_TRUE(l.gaps.empty());
    // The lines read, 35 to 69, with three more on either side; the axis names the file's length.
    EXPECT_EQ(l.first_line, 32);
    EXPECT_EQ(l.last_line, 72);
    EXPECT_DOUBLE_EQ(l.y(35), l.top + 3.5 * l.row);
    const std::string html = runFigureHtml(in, "A");
    EXPECT_NE(html.find("<g class=\"ro-break\" data-ms=\"1800\"><title>1.8 s elsewhere</title>"), std::string::npos);
    EXPECT_NE(html.find(">line (of 357)</text>"), std::string::npos);
    // The whole run's axis is drawn too, hidden until asked for, with today's grey marks.
    EXPECT_NE(html.find("<g class=\"ro-axis-run\" display=\"none\">"), std::string::npos);
    EXPECT_NE(html.find("class=\"ro-gap\""), std::string::npos);
    EXPECT_NE(html.find("class=\"ro-view\""), std::string::npos);

    // Two files read one after the other: each file's figure is one stretch, filled.
    in.run_fixations = 4;
    in.fixations = {fixation(2, 2100, 100, 69), fixation(3, 2250, 150, 50)};
    const FigureLayout b = layoutFigure(in);
    EXPECT_TRUE(b.breaks.empty());
    EXPECT_DOUBLE_EQ(b.bars.front().x0, 52);
    EXPECT_DOUBLE_EQ(b.bars.back().x1, 952);
}

// A study page: every run's stretches on one scale, the longest run's time on the file across
// the plot; a line at least 3 px, unless the lines read would pass 600 px.
TEST(ReadingOrderPage, AStudyPageDrawsEachRunsStretchesOnOneScale) {
    StudyFigure longer{"participant P01", {}};
    longer.input.lines = 357;
    longer.input.span_ms = 5000;
    longer.input.run_fixations = 2;
    longer.input.fixations = {fixation(0, 1000, 300, 35), fixation(1, 1300, 300, 69)};
    StudyFigure shorter{"participant P02", {}};
    shorter.input.lines = 357;
    shorter.input.span_ms = 900;
    shorter.input.run_fixations = 3;
    shorter.input.fixations = {fixation(1, 0, 300, 40)};
    StudyFigure wide{"participant P03", {}};
    wide.input.lines = 357;
    wide.input.span_ms = 600;
    wide.input.run_fixations = 2;
    wide.input.fixations = {fixation(0, 0, 300, 1), fixation(1, 300, 300, 300)};
    const std::string html = studyFiguresHtml({longer, shorter, wide}, "Main");
    // The bars as written, figure by figure: the 600 ms runs fill 900 px, the 300 ms one half.
    const std::regex bar("<path data-order=\"(\\d+)\" d=\"M([-0-9.]+) ([-0-9.]+)h([0-9.]+)\"/>");
    std::vector<std::pair<double, double>> spans;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), bar); it != std::sregex_iterator(); ++it)
        spans.emplace_back(std::stod((*it)[2]), std::stod((*it)[2]) + std::stod((*it)[4]));
    ASSERT_EQ(spans.size(), 5u);
    EXPECT_DOUBLE_EQ(spans[0].first, 52);
    EXPECT_DOUBLE_EQ(spans[1].second, 952);
    EXPECT_DOUBLE_EQ(spans[2].first, 52);
    EXPECT_DOUBLE_EQ(spans[2].second, 502);
    EXPECT_DOUBLE_EQ(spans[4].second, 952);

    FigureInput in = longer.input;
    in.small = true;
    EXPECT_GE(layoutFigure(in).row, 3);  // lines 32 to 72
    in = wide.input;
    in.small = true;
    const FigureLayout squeezed = layoutFigure(in);  // lines 1 to 303, at 3 px 909 px
    EXPECT_TRUE(squeezed.lines_squeezed);
    EXPECT_DOUBLE_EQ(squeezed.plot_height, 600);
    EXPECT_NE(html.find("The 303 lines read would pass 600 px at 3 px a line: they share that height."),
              std::string::npos);
}

TEST(ReadingOrderLayout, AboveTheLimitTheFigureIsReduced) {
    FigureInput in;
    in.lines = 3;
    in.span_ms = 0;
    const std::size_t n = kFullFigureLimit + 1;
    for (std::size_t i = 0; i < n; ++i) in.fixations.push_back(fixation(i, static_cast<std::int64_t>(i) * 10, 10, 1 + i % 2));
    in.span_ms = static_cast<std::int64_t>(n) * 10;
    in.run_fixations = n;
    const FigureLayout l = layoutFigure(in);
    EXPECT_TRUE(l.reduced);
    EXPECT_TRUE(l.saccades.empty());
    // Every pixel column of both lines is covered: one bar per line, each from the first to the
    // last fixation on it.
    ASSERT_EQ(l.bars.size(), 2u);
    EXPECT_EQ(l.bars[0].first, 0u);
    EXPECT_EQ(l.bars[0].last, n - 1);
    EXPECT_EQ(l.bars[1].first, 1u);
    EXPECT_EQ(l.bars[1].last, n - 2);

    in.fixations.pop_back();
    EXPECT_FALSE(layoutFigure(in).reduced);
}

// The numbers of a path's data, in order, in tenths of a pixel.
std::vector<long> pathTenths(const std::string& d) {
    std::vector<long> numbers;
    const std::regex number("-?[0-9]+(\\.[0-9])?");
    for (auto it = std::sregex_iterator(d.begin(), d.end(), number); it != std::sregex_iterator(); ++it)
        numbers.push_back(std::lround(std::stod(it->str()) * 10));
    return numbers;
}

long tenthsOf(double v) { return std::lround(v * 10); }

// The text between `open` and `close` after the first `after` (long texts: std::regex would
// recurse once per character).
std::string between(const std::string& text, const std::string& after, const std::string& open,
                    const std::string& close) {
    const std::size_t from = text.find(open, text.find(after));
    if (from == std::string::npos) return "";
    const std::size_t begin = from + open.size();
    return text.substr(begin, text.find(close, begin) - begin);
}

TEST(ReadingOrderPage, TheWrittenBarsAndSaccadesAreTheLayoutsToATenthOfAPixel) {
    // Long fixations far apart, lines up and down, one in the band: the saccades are written
    // as relative steps, which must add up to the layout's points without drifting.
    FigureInput in;
    in.lines = 300;
    in.span_ms = 987654;
    in.run_fixations = 400;
    std::int64_t start = 0;
    for (std::size_t i = 0; i < 400; ++i) {
        in.fixations.push_back(fixation(i, start, 37 + static_cast<std::int64_t>(i * 7919 % 301),
                                        i % 50 == 7 ? 0 : static_cast<std::int64_t>(i * 104729 % 300) + 1));
        start += in.fixations.back().duration_ms + static_cast<std::int64_t>(i * 31 % 2000);
    }
    FigureInput on_file = in;
    on_file.file_time = true;  // the run page's own axis
    const FigureLayout l = layoutFigure(on_file);
    const std::string html = runFigureHtml(in, "Main-run-7");

    const std::regex bar("<path data-order=\"(\\d+)\" d=\"M([^\"]*)\"/>");
    std::size_t i = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), bar); it != std::sregex_iterator(); ++it, ++i) {
        ASSERT_LT(i, l.bars.size());
        SCOPED_TRACE(i);
        EXPECT_EQ((*it)[1], std::to_string(in.fixations[i].order));
        const std::vector<long> n = pathTenths((*it)[2]);
        ASSERT_EQ(n.size(), 3u);
        EXPECT_EQ(n[0], tenthsOf(l.bars[i].x0));
        EXPECT_EQ(n[1], tenthsOf(l.bars[i].y));
        EXPECT_EQ(n[0] + n[2], std::max(tenthsOf(l.bars[i].x1), n[0] + 10));
    }
    EXPECT_EQ(i, in.fixations.size());

    const std::vector<long> steps = pathTenths(between(html, "class=\"ro-sac\"", " d=\"", "\""));
    ASSERT_EQ(steps.size(), 4 * l.saccades.size());
    long x = 0, y = 0;
    for (std::size_t s = 0; s < l.saccades.size(); ++s) {
        SCOPED_TRACE(s);
        x += steps[4 * s];
        y += steps[4 * s + 1];
        EXPECT_EQ(x, tenthsOf(l.saccades[s].x0));
        EXPECT_EQ(y, tenthsOf(l.saccades[s].y0));
        x += steps[4 * s + 2];
        y += steps[4 * s + 3];
        EXPECT_EQ(x, tenthsOf(l.saccades[s].x1));
        EXPECT_EQ(y, tenthsOf(l.saccades[s].y1));
    }

    // The data: order numbers and starts as differences, which add up to the fixations'.
    std::int64_t sum = 0;
    std::vector<std::int64_t> starts;
    std::stringstream list(between(html, "", "\"dStart\":[", "]"));
    for (std::string item; std::getline(list, item, ',');) starts.push_back(sum += std::stoll(item));
    ASSERT_EQ(starts.size(), in.fixations.size());
    for (std::size_t f = 0; f < starts.size(); ++f) EXPECT_EQ(starts[f], in.fixations[f].start_ms) << f;
}

TEST(ReadingOrderPage, AStudyPageWhoseRunsTogetherPassTheLimitIsReducedAndSaysSo) {
    FigureInput in;
    in.lines = 3;
    const std::size_t n = kFullFigureLimit / 2 + 1;
    for (std::size_t i = 0; i < n; ++i) in.fixations.push_back(fixation(i, static_cast<std::int64_t>(i) * 10, 10, 1 + i % 2));
    in.span_ms = static_cast<std::int64_t>(n) * 10;
    in.run_fixations = n;
    StudyFigure a{"Run 1", in};
    StudyFigure b{"Run 2", in};
    const std::string study = studyFiguresHtml({a, b}, "Main-study");
    EXPECT_EQ(study.find("data-order="), std::string::npos);
    EXPECT_NE(study.find("data-first="), std::string::npos);
    EXPECT_NE(study.find("Reduced figure: more than 20000 fixations on this file in the runs of this page together"),
              std::string::npos);
    EXPECT_EQ(study.find("the replay"), std::string::npos);  // a study page has none
    EXPECT_EQ(study.find("class=\"ro-data\""), std::string::npos);

    // One of them alone is drawn in full, with its data.
    const std::string one = studyFiguresHtml({a}, "Main-study");
    EXPECT_EQ(one.find("Reduced figure"), std::string::npos);
    EXPECT_NE(one.find("data-order="), std::string::npos);
    EXPECT_NE(one.find("class=\"ro-data\""), std::string::npos);
}

TEST(ReadingOrderPage, OneBarPerFixationAndDataThatCannotEndItsScript) {
    FigureInput in;
    in.lines = 3;
    in.span_ms = 400;
    in.run_fixations = 3;
    in.fixations = {fixation(0, 0, 100, 1), fixation(1, 150, 100, 2), fixation(2, 300, 100, 9)};
    in.fixations[1].token = "</script><b>\"&";
    const std::string html = runFigureHtml(in, "Main-run-7");
    const std::regex bar("<path data-order=\"(\\d+)\"");
    std::vector<std::string> orders;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), bar); it != std::sregex_iterator(); ++it)
        orders.push_back((*it)[1]);
    EXPECT_EQ(orders, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_NE(html.find("\"toks\":[\"x\",\"\\u003c/script\\u003e\\u003cb\\u003e\\\"\\u0026\"]"), std::string::npos);
    EXPECT_EQ(html.find("</script><b>"), std::string::npos);
    EXPECT_NE(html.find("download=\"Main-run-7-reading-order.svg\""), std::string::npos);
    EXPECT_NE(html.find("1 fixation without a line of the file is drawn in the band"), std::string::npos);
    EXPECT_NE(html.find("class=\"ro-play\""), std::string::npos);

    // The study's figures share the longest run's time scale and have no replay.
    StudyFigure a{"Run 1 \xC2\xB7 participant P01", in};
    StudyFigure b{"Run 2 \xC2\xB7 participant P02", in};
    b.input.span_ms = 800;
    const std::string study = studyFiguresHtml({a, b}, "Main-study");
    EXPECT_EQ(study.find("class=\"ro-play\""), std::string::npos);
    EXPECT_NE(study.find("\"span\":800,"), std::string::npos);
    EXPECT_EQ(study.find("\"span\":400,"), std::string::npos);
}

}  // namespace
