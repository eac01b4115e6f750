// The three fixation filters, called through identifyFixations on gaze rows, against the
// work the fixation run does before a filter sees a row: reading the rows of one target from
// SQLite and turning them into the gaze vector. Recordings of 100,000 and 1,000,000 samples
// of generated gaze: fixations of 10 to 60 samples with pixel jitter, saccades between them
// (a quarter of them short), glitches of one or two samples far off (whose split positions
// BASIC has to merge away), 3% invalid samples, system times 1000/300 ms apart.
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
#include <cstdlib>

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


std::vector<Row> heldRows(std::size_t count) {
    std::vector<Row> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto k = static_cast<std::int64_t>(i);
        rows.push_back(Row{Value(k), Value(640.0 + static_cast<double>(i % 5)), Value(300.0), Value(k * 3), Value(3.0), Value(3.0),
                           Value(std::int64_t{1}), Value(std::int64_t{1}), Value("Held.java"), Value("text"), Value(),
                           Value(), Value(), Value(), Value()});
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    std::ostream report(std::cout.rdbuf());
    NullBuffer nothing;
    std::cout.rdbuf(&nothing);
    const std::size_t size = argc > 1 ? std::stoul(argv[1]) : 1000000;
    const std::vector<Row> rows = std::getenv("EXP_HELD") ? heldRows(size) : generateRows(size);
    struct Variant { const char* filter; const char* plain; };
    const Variant variants[] = {{"BASIC", ""}, {"BASIC", "pairs"}, {"IDT", ""}, {"IDT", "idtscan"}, {"IDT", "idthybrid"}, {"IVT", ""}};
    double best[6];
    for (double& b : best) b = 1e300;
    const int rounds = std::getenv("EXP_ROUNDS") ? std::atoi(std::getenv("EXP_ROUNDS")) : 5;
    for (int round = 0; round < rounds; ++round) {
        for (int v = 0; v < 6; ++v) {
            if (*variants[v].plain) ::setenv("VELMOR_PLAIN", variants[v].plain, 1); else ::unsetenv("VELMOR_PLAIN");
            const std::string f = variants[v].filter;
            best[v] = std::min(best[v], timeOnce([&] {
                std::vector<Fixation> found;
                if (f == "BASIC") found = basic_fixation_filter::identifyFixations(rows, kBasicWindow, kBasicRadius, kBasicPeak);
                if (f == "IDT") found = idt_fixation_filter::identifyFixations(rows, kIdtDispersion, kIdtWindow);
                if (f == "IVT") found = ivt_fixation_filter::identifyFixations(rows, kIvtVelocity, kIvtDuration);
                auto held = std::make_shared<std::vector<Fixation>>(std::move(found));
                return std::function<void()>([held]() mutable { held.reset(); });
            }));
        }
    }
    char line[200];
    for (int v = 0; v < 6; ++v) {
        std::snprintf(line, sizeof line, "%zu %-6s plain=%-8s %9.1f ms\n", size, variants[v].filter, variants[v].plain, best[v] * 1e3);
        report << line;
    }
    std::cout.rdbuf(report.rdbuf());
    return 0;
}
