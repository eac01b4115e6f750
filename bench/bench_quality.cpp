// Session Quality against its baseline, reading the study's gaze rows once (every value the report
// reads of them, in one statement), on a study of 20 sessions made by importing generated session
// files, at two sizes (20 x 15,000 and 20 x 150,000 samples). Also shown: the floor of the work the
// report keeps (the gaze rows and the ide_context rows' event time, path and token, each read once),
// and reading the joined gaze rows as the fixation runs read them. Each measurement runs in a process
// of its own, as velmor-cli quality runs; the fastest of several is kept.
#include "bench_child.h"
#include "bench_support.h"
#include "commands/commands.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "session_generator.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmor;

namespace {

constexpr int kSessions = 20;
constexpr int kRepetitions = 5;

using bench::Scratch;

// Imports each session's two files, each reading about ten of twelve shared source files beside
// the view "Package Explorer"; then gives the gazes on source files tokens, as Identify Tokens would.
void buildStudy(const std::string& folder, const std::string& name, std::int64_t samples) {
    VelmorDB db;
    db.create(folder, name);
    for (int s = 1; s <= kSessions; ++s) {
        bench::SessionLayout layout;
        layout.first_event = 1700000000000 + std::int64_t{s} * 86400000000;
        layout.source_files = 10;
        const auto seed = static_cast<std::uint64_t>(s);
        for (const bool core : {true, false}) {
            const std::string file = core ? "core.xml" : "plugin.xml";
            if (core)
                bench::writeCoreSession(folder + file, samples, seed, layout);
            else
                bench::writePluginSession(folder + file, samples, seed, layout);
            if (auto refusal = db.importXML(folder, file)) throw std::runtime_error(*refusal);
            fs::remove(folder + file);
        }
    }
    db.close();
    sqlite::Connection conn(folder + name);
    conn.exec("UPDATE ide_context SET source_token = 'name' || (source_file_col % 40) WHERE source_file_line > 0");
}

// Steps through `sql`, reading every value of every row; returns the number of rows.
std::size_t readAll(sqlite::Connection& conn, const char* sql) {
    sqlite::Statement st(conn, sql);
    const int columns = st.columnCount();
    sqlite::Value value;
    std::size_t rows = 0;
    while (st.step()) {
        for (int c = 0; c < columns; ++c) st.column(c, value);
        ++rows;
    }
    return rows;
}

// The baseline: every gaze row of the study, each value the report reads of it, once.
std::size_t readGazeRows(const std::string& path) {
    sqlite::Connection conn(path);
    return readAll(conn,
                   "SELECT event_time, session_id, system_time, x, y, left_validation, right_validation, "
                   "calibration_id FROM gaze ORDER BY event_time");
}

// The floor of the report's reading: the gaze rows, and the ide_context rows that name a source file.
std::size_t readGazeAndContextRows(const std::string& path) {
    sqlite::Connection conn(path);
    return readGazeRows(path) +
           readAll(conn, "SELECT event_time, source_token IS NOT NULL FROM ide_context WHERE source_file_path <> ''");
}

// The gaze rows as the fixation runs read them: joined with their ide_context rows.
std::size_t readJoinedRows(const std::string& path) {
    sqlite::Connection conn(path);
    return readAll(conn,
                   "SELECT gaze.event_time, gaze.x, gaze.y, gaze.system_time, gaze.left_pupil_diameter, "
                   "gaze.right_pupil_diameter, gaze.left_validation, gaze.right_validation, ide_context.gaze_target, "
                   "ide_context.gaze_target_type, ide_context.source_file_line, ide_context.source_file_col, "
                   "ide_context.source_token, ide_context.source_token_xpath, "
                   "ide_context.source_token_syntactic_context "
                   "FROM ide_context CROSS JOIN gaze ON gaze.event_time = ide_context.event_time "
                   "WHERE ide_context.gaze_target != ''");
}

void measure(std::int64_t samples) {
    Scratch scratch("quality");
    const std::string name = "study.db3";
    const std::string path = scratch.folder() + name;
    buildStudy(scratch.folder(), name, samples);

    bench::Fastest baseline, floor, joined, report;
    std::size_t sessions = 0;
    for (int rep = -1; rep < kRepetitions; ++rep) {  // the first round, not counted, warms the page cache
        const auto b = bench::inChild([] {}, [&] { return readGazeRows(path); });
        const auto f = bench::inChild([] {}, [&] { return readGazeAndContextRows(path); });
        const auto j = bench::inChild([] {}, [&] { return readJoinedRows(path); });
        const auto q = bench::inChild([] {}, [&] {
            return commands::sessionQuality(scratch.folder(), name, {}).size();
        });
        if (rep < 0) {
            sessions = q.detail;
            continue;
        }
        baseline.add(b);
        floor.add(f);
        joined.add(j);
        report.add(q);
    }
    if (sessions != kSessions) throw std::runtime_error("the report gave " + std::to_string(sessions) + " rows");

    // Ratios by elapsed time and by processor time, which other work on a shared machine disturbs less.
    const auto line = [&](const char* what, const bench::Fastest& m) {
        std::printf("  %-44s %7.3f s %5.2fx   cpu %7.3f s %5.2fx   peak %4ld MiB\n", what, m.seconds,
                    m.seconds / baseline.seconds, m.cpuSeconds, m.cpuSeconds / baseline.cpuSeconds, m.maxRssKb / 1024);
    };
    std::printf("%d sessions x %lld samples (%lld gaze rows):\n", kSessions, static_cast<long long>(samples),
                static_cast<long long>(samples * kSessions));
    line("baseline: the gaze rows read once", baseline);
    line("floor: the gaze and ide_context rows once", floor);
    line("the joined gaze rows of the fixation runs", joined);
    line("velmor-cli quality (target: at most 1.50x)", report);
    std::printf("  quality / floor: %.2fx elapsed, %.2fx cpu\n", report.seconds / floor.seconds,
                report.cpuSeconds / floor.cpuSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        for (const std::int64_t samples : bench::sizesFrom(argc, argv, {15000, 150000})) measure(samples);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_quality: %s\n", e.what());
        return 1;
    }
    return 0;
}
