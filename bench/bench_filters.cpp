// The three fixation filters, called through identifyFixations on gaze rows, against the
// work the fixation run does before a filter sees a row: reading the rows of one target from
// SQLite and turning them into the gaze vector. Recordings of 100,000 and 1,000,000 samples
// of generated gaze: fixations of 10 to 60 samples with pixel jitter, saccades between them
// (a quarter of them short), glitches of one or two samples far off (whose split positions
// BASIC has to merge away), 3% invalid samples, system times 1000/300 ms apart. Then each way
// that BASIC's merges and I-DT's growing windows find their values, on the recording and on a
// gaze held at one position.
#include "fixation/basic_fixation_filter.h"
#include "fixation/idt_fixation_filter.h"
#include "fixation/ivt_fixation_filter.h"
#include "db/sqlite.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

using namespace velmor;
using sqlite::Value;

namespace {

constexpr int kRateHz = 300;

// Defaults of the Fixation tab.
constexpr std::int64_t kBasicWindow = 4, kBasicRadius = 35, kBasicPeak = 40;
constexpr std::int64_t kIdtDispersion = 125, kIdtWindow = 10;
constexpr std::int64_t kIvtVelocity = 50, kIvtDuration = 80;

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::vector<Row> generateRows(std::size_t count) {
    std::mt19937_64 rng(20240611 + count);
    const auto uniform = [&](std::uint64_t n) { return static_cast<double>(rng() % n); };
    const std::string target = "src/main/java/org/velmor/study/TaskRunner.java";
    const std::string contextText = "unit->class->block->function->block->block_content->expr_stmt->expr->call->name";

    std::vector<Row> rows;
    rows.reserve(count);
    double cx = 960, cy = 540;
    std::size_t left = 0;  // samples left in the current fixation
    std::size_t spike = 0;  // samples left in the current glitch
    double spikeX = 0, spikeY = 0;
    while (rows.size() < count) {
        if (left == 0) {
            const double fromX = cx, fromY = cy;
            if (rng() % 4 == 0) {  // a short move, within BASIC's radius
                cx = std::clamp(cx + uniform(31) - 15, 20.0, 1900.0);
                cy = std::clamp(cy + uniform(31) - 15, 20.0, 1060.0);
            } else {
                cx = 20 + uniform(1880);
                cy = 20 + uniform(1040);
            }
            // Saccade samples on the way.
            const std::size_t steps = 1 + rng() % 3;
            for (std::size_t s = 1; s <= steps && rows.size() < count; ++s) {
                const double f = static_cast<double>(s) / static_cast<double>(steps + 1);
                const auto k = static_cast<std::int64_t>(rows.size());
                rows.push_back(Row{Value(1000000 + k), Value(fromX + (cx - fromX) * f), Value(fromY + (cy - fromY) * f),
                                   Value(1700000000000 + k * 1000 / kRateHz), Value(3.2), Value(3.3),
                                   Value(std::int64_t{1}), Value(std::int64_t{1}), Value(target), Value("text"),
                                   Value(), Value(), Value(), Value(), Value()});
            }
            left = 10 + rng() % 51;
            continue;
        }
        --left;
        if (spike == 0 && rng() % 40 == 0) {  // a tracker glitch: one or two samples far off, then back
            spike = 1 + rng() % 2;
            spikeX = std::clamp(cx + uniform(601) - 300, 0.0, 1919.0);
            spikeY = std::clamp(cy + uniform(401) - 200, 0.0, 1079.0);
        }
        const bool glitch = spike > 0;
        if (glitch) --spike;
        const auto k = static_cast<std::int64_t>(rows.size());
        const double x = (glitch ? spikeX : cx) + (uniform(601) - 300) / 100.0;
        const double y = (glitch ? spikeY : cy) + (uniform(601) - 300) / 100.0;
        const auto line = static_cast<std::int64_t>(y / 18) + 1;
        const auto col = static_cast<std::int64_t>(x / 8) + 1;
        Row row{Value(1000000 + k),
                Value(x),
                Value(y),
                Value(1700000000000 + k * 1000 / kRateHz),
                Value(3.0 + uniform(100) / 100.0),
                Value(3.0 + uniform(100) / 100.0),
                Value(std::int64_t{1}),
                Value(std::int64_t{1}),
                Value(target),
                Value("text"),
                Value(line),
                Value(col),
                Value("name" + std::to_string(col % 40)),
                Value("/src:unit[@filename=\"" + target + "\"]/src:class[1]/src:block[1]/src:function[" +
                      std::to_string(line % 9 + 1) + "]/src:block[1]/src:expr_stmt[2]/src:expr[1]/src:name[1]"),
                Value(contextText)};
        const auto invalid = rng() % 100;
        if (invalid < 2) {  // eye lost: no validation
            row[6] = Value(std::int64_t{0});
            row[7] = Value(std::int64_t{0});
        } else if (invalid < 3) {  // the tracker's NaN, kept as text by the database
            row[1] = Value("NaN");
            row[2] = Value("NaN");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void bindValue(sqlite::Statement& st, int index, const Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v))
        st.bind(index, *i);
    else if (const auto* d = std::get_if<double>(&v))
        st.bind(index, *d);
    else if (const auto* s = std::get_if<std::string>(&v))
        st.bind(index, *s);
    else
        st.bindNull(index);
}

void storeRows(sqlite::Connection& db, const std::vector<Row>& rows) {
    db.exec(R"(CREATE TABLE gaze_rows (
        event_time INTEGER PRIMARY KEY, x REAL, y REAL, system_time INTEGER,
        left_pupil_diameter REAL, right_pupil_diameter REAL, left_validation INTEGER, right_validation INTEGER,
        gaze_target TEXT, gaze_target_type TEXT, source_file_line INTEGER, source_file_col INTEGER,
        source_token TEXT, source_token_xpath TEXT, source_token_syntactic_context TEXT))");
    db.exec("BEGIN");
    sqlite::Statement insert(db, "INSERT INTO gaze_rows VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const Row& row : rows) {
        for (int c = 0; c < 15; ++c) bindValue(insert, c + 1, row[static_cast<std::size_t>(c)]);
        insert.run();
    }
    db.exec("COMMIT");
}

// CPU time of this thread (user and system), in seconds. The machine is shared: wall time
// would count the time other programs hold the processor.
double threadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU time of one run, in seconds; what the run returns is dropped outside the clock.
double timeOnce(const std::function<std::function<void()>()>& run) {
    const double start = threadSeconds();
    auto drop = run();
    const double seconds = threadSeconds() - start;
    drop();
    return seconds;
}

// One recording: its rows in memory (what a filter is given) and in an SQLite table.
struct Recording {
    explicit Recording(std::size_t count) : rows(generateRows(count)), db(":memory:") { storeRows(db, rows); }
    std::vector<Row> rows;
    sqlite::Connection db;
};

enum Measure { kBaseline, kBasic, kIdt, kIvt, kMeasures };

// The baseline: the rows of the target read from SQLite and turned into the gaze vector.
std::function<void()> runBaseline(Recording& r) {
    sqlite::Statement select(r.db, "SELECT * FROM gaze_rows ORDER BY event_time");
    auto read = std::make_shared<std::vector<Row>>(select.all());
    auto gazes = std::make_shared<GazeVector>(buildRawGazeVector(*read));
    return [read, gazes]() mutable {
        gazes.reset();
        read.reset();
    };
}

std::function<void()> runFilter(Measure m, const std::vector<Row>& rows) {
    std::vector<Fixation> found;
    if (m == kBasic) found = basic_fixation_filter::identifyFixations(rows, kBasicWindow, kBasicRadius, kBasicPeak);
    if (m == kIdt) found = idt_fixation_filter::identifyFixations(rows, kIdtDispersion, kIdtWindow);
    if (m == kIvt) found = ivt_fixation_filter::identifyFixations(rows, kIvtVelocity, kIvtDuration);
    auto held = std::make_shared<std::vector<Fixation>>(std::move(found));
    return [held]() mutable { held.reset(); };
}

// What the filters find, so that the figures can be read against real work.
std::string findings(const std::vector<Row>& rows) {
    const GazeVector gazes = buildRawGazeVector(rows);
    const auto differences = basic_fixation_filter::calculateDifferenceVector(gazes, kBasicWindow);
    auto peaks = basic_fixation_filter::calculatePeakIndices(differences, kBasicWindow, kBasicPeak);
    const std::size_t segments = peaks.size() + 1;
    const std::size_t basic = basic_fixation_filter::calculateSpatialFixations(gazes, peaks, kBasicRadius).size();
    const std::size_t idt = idt_fixation_filter::calculateFixationVector(gazes, kIdtDispersion, kIdtWindow).size();
    const std::size_t ivt = ivt_fixation_filter::identifyFixations(rows, kIvtVelocity, kIvtDuration).size();
    return "  fixations: BASIC " + std::to_string(basic) + " (" + std::to_string(segments - basic) + " merges of " +
           std::to_string(segments) + " segments), IDT " + std::to_string(idt) + ", IVT " + std::to_string(ivt) + "\n";
}

// A gaze held on one position for the whole recording, split every 8 entries (as a peak
// threshold below the noise would split it): every pair of neighbours is 0 apart, so the
// leftmost pair merges first, again and again, and one segment grows to the whole recording.
std::vector<Row> heldRows(std::size_t count) {
    std::vector<Row> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto k = static_cast<std::int64_t>(i);
        rows.push_back(Row{Value(k), Value(640.0), Value(300.0), Value(k * 3), Value(3.0), Value(3.0),
                           Value(std::int64_t{1}), Value(std::int64_t{1}), Value("Held.java"), Value("text"), Value(),
                           Value(), Value(), Value(), Value()});
    }
    return rows;
}

// BASIC places a merged segment at its median either by merging the sorted coordinates of the
// two segments (while the result has at most `limit` entries) or from a RangeQuantile of the
// whole vector: the split and merge step alone, with each way on its own and with both.
void mergePaths(std::ostream& report) {
    struct Input {
        const char* name;
        std::vector<Row> rows;
        bool splitEveryEight;  // split positions every 8 entries instead of the peaks found
    };
    const Input inputs[] = {{"recording of 1,000,000 samples", generateRows(1000000), false},
                            {"one position held for 100,000 samples, split every 8", heldRows(100000), true}};
    const std::pair<const char*, std::size_t> limits[] = {{"both (sorted up to 512)", 512},
                                                          {"sorted runs only", std::numeric_limits<std::size_t>::max()},
                                                          {"RangeQuantile only", 0}};
    report << "BASIC split and merge step, by the way merged segments find their medians (CPU time, best of 3):\n";
    char line[256];
    for (const Input& input : inputs) {
        const GazeVector gazes = buildRawGazeVector(input.rows);
        std::vector<std::size_t> peaks;
        if (input.splitEveryEight) {
            for (std::size_t i = 8; i < gazes.size(); i += 8) peaks.push_back(i);
        } else {
            peaks = basic_fixation_filter::calculatePeakIndices(
                basic_fixation_filter::calculateDifferenceVector(gazes, kBasicWindow), kBasicWindow, kBasicPeak);
        }
        std::snprintf(line, sizeof line, "  %s, %zu segments:\n", input.name, peaks.size() + 1);
        report << line;
        for (const auto& [label, limit] : limits) {
            double best = 1e300;
            std::size_t found = 0;
            for (int round = 0; round < 3; ++round) {
                best = std::min(best, timeOnce([&, limit = limit] {
                    auto p = std::make_shared<std::vector<std::size_t>>(peaks);
                    auto result = std::make_shared<std::vector<Fixation>>(
                        basic_fixation_filter::calculateSpatialFixations(gazes, *p, kBasicRadius, limit));
                    found = result->size();
                    return [p, result]() mutable {
                        result.reset();
                        p.reset();
                    };
                }));
            }
            std::snprintf(line, sizeof line, "    %-26s %9.1f ms  (%zu fixations)\n", label, best * 1e3, found);
            report << line;
        }
    }
}

// The I-DT walk as its steps read, with the dispersion scanned again over the whole window after
// every append, against the filter, which widens the extent of a growing window entry by entry:
// the same fixations, and the time each takes on the recording and on a gaze held for 100,000
// samples (one fixation that grows over the whole vector).
std::vector<FixationSpan> idtByScans(const GazePositions& p, std::int64_t threshold, std::int64_t window) {
    const std::size_t n = p.x.size();
    const auto w = static_cast<std::size_t>(window);
    const auto dispersion = [&p](std::size_t first, std::size_t last) {
        const auto [minX, maxX] = std::minmax_element(p.x.begin() + static_cast<std::ptrdiff_t>(first),
                                                      p.x.begin() + static_cast<std::ptrdiff_t>(last));
        const auto [minY, maxY] = std::minmax_element(p.y.begin() + static_cast<std::ptrdiff_t>(first),
                                                      p.y.begin() + static_cast<std::ptrdiff_t>(last));
        return *maxX - *minX + *maxY - *minY;
    };
    std::vector<FixationSpan> spans;
    std::size_t start = 0, i = std::min(w, n);
    while (i < n) {
        if (i - start >= w && dispersion(start, i) <= static_cast<double>(threshold)) {
            while (dispersion(start, i) <= static_cast<double>(threshold) && i < n - 1) ++i;
            double sx = 0, sy = 0;
            for (std::size_t k = start; k < i; ++k) sx += p.x[k], sy += p.y[k];
            spans.push_back({start, i, sx / static_cast<double>(i - start), sy / static_cast<double>(i - start)});
            start = i++;
        } else if (i - start < w) {
            ++i;
        } else {
            ++start;
            ++i;
        }
    }
    return spans;
}

void idtPaths(std::ostream& report) {
    struct Input {
        const char* name;
        std::vector<Row> rows;
    };
    const Input inputs[] = {{"recording of 1,000,000 samples", generateRows(1000000)},
                            {"one position held for 100,000 samples", heldRows(100000)}};
    report << "I-DT window walk, by the way a growing window finds its dispersion (CPU time, best of 3):\n";
    char line[256];
    for (const Input& input : inputs) {
        const GazePositions positions = positionsOf(buildRawGazeVector(input.rows));
        double best[2] = {1e300, 1e300};
        std::size_t found[2] = {0, 0};
        bool same = true;
        for (int round = 0; round < 3; ++round) {
            std::vector<FixationSpan> spans[2];
            for (int way = 0; way < 2; ++way) {
                best[way] = std::min(best[way], timeOnce([&] {
                    spans[way] = way == 0 ? idt_fixation_filter::fixationSpans(positions, kIdtDispersion, kIdtWindow)
                                          : idtByScans(positions, kIdtDispersion, kIdtWindow);
                    return [] {};
                }));
                found[way] = spans[way].size();
            }
            for (std::size_t k = 0; same && k < spans[0].size() && spans[0].size() == spans[1].size(); ++k)
                same = spans[0][k].first == spans[1][k].first && spans[0][k].last == spans[1][k].last &&
                       spans[0][k].x == spans[1][k].x && spans[0][k].y == spans[1][k].y;
            same = same && spans[0].size() == spans[1].size();
        }
        std::snprintf(line, sizeof line, "  %s: the filter %9.1f ms, a scan after each append %9.1f ms (%zu fixations%s)\n",
                      input.name, best[0] * 1e3, best[1] * 1e3, found[0], same ? "" : ", NOT THE SAME");
        report << line;
    }
}

}  // namespace

int main() {
    // The filters print their progress lines; keep them out of the report.
    std::ostream report(std::cout.rdbuf());
    NullBuffer nothing;
    std::cout.rdbuf(&nothing);

    const std::size_t sizes[2] = {100000, 1000000};
    Recording small(sizes[0]);
    Recording large(sizes[1]);
    Recording* recordings[2] = {&small, &large};

    // Rounds alternate the two sizes, so that both see the same load of a shared machine; each
    // figure is the best of its rounds (CPU time of this thread).
    constexpr int kBaselineRounds = 3;
    constexpr int kFilterRounds = 5;
    double best[2][kMeasures];
    for (auto& size : best)
        for (double& b : size) b = 1e300;
    for (int round = 0; round < kFilterRounds; ++round) {
        for (int s = 0; s < 2; ++s) {
            Recording& r = *recordings[s];
            if (round < kBaselineRounds)
                best[s][kBaseline] = std::min(best[s][kBaseline], timeOnce([&] { return runBaseline(r); }));
            for (Measure m : {kBasic, kIdt, kIvt})
                best[s][m] = std::min(best[s][m], timeOnce([&] { return runFilter(m, r.rows); }));
        }
    }

    char line[256];
    const char* names[kMeasures] = {"baseline", "BASIC", "IDT", "IVT"};
    const double targets[kMeasures] = {0, 2.0, 0.5, 0.5};
    for (int s = 0; s < 2; ++s) {
        std::snprintf(line, sizeof line, "%zu samples (CPU time, best of %d baseline and %d filter rounds)\n", sizes[s],
                      kBaselineRounds, kFilterRounds);
        report << line;
        std::snprintf(line, sizeof line, "  baseline (SQLite read + buildRawGazeVector) %9.1f ms\n",
                      best[s][kBaseline] * 1e3);
        report << line;
        for (int m = kBasic; m < kMeasures; ++m) {
            std::snprintf(line, sizeof line, "  %-5s %9.1f ms  %5.2fx baseline (target <= %.1fx)\n", names[m],
                          best[s][m] * 1e3, best[s][m] / best[s][kBaseline], targets[m]);
            report << line;
        }
        report << findings(recordings[s]->rows);
    }
    report << "time(1,000,000) / time(100,000) (target <= 12)\n";
    for (int m = 0; m < kMeasures; ++m) {
        std::snprintf(line, sizeof line, "  %-8s %5.2f\n", names[m], best[1][m] / best[0][m]);
        report << line;
    }
    mergePaths(report);
    idtPaths(report);
    std::cout.rdbuf(report.rdbuf());
    return 0;
}
