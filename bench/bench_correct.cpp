// Correct Fixation Runs: the accuracy of the offset methods against a known truth, and the
// command's time against its floor.
//
// Accuracy: the drift study of the tests (three sessions of 150 s reading three code files, the
// plug-in recording the measured gaze; a drift of half a line growing by a third of a line per
// minute, and an error of a third of a line per fixation), with and without the drift; for each
// base-y convention of the plug-in. Shown: the share of fixations on their true line and on
// their true token, stored and corrected by each method (and by none).
//
// `bench_correct accuracy 7 11 23` shows the table for each seed of the study.
//
// Time: 5 and 20 runs of 50,000 fixations (drift studies of longer sessions). Floor: reading
// the chosen runs' fixation rows and their fixation_gaze rows once in one query each, parsing
// the archive, and inserting as many fixation and fixation_gaze rows in one transaction per run.
// Measured: commands::correctFixationRuns with --offset auto, on a fresh copy of the study each
// time (the copy is not timed). Floor and command alternate; medians and least of wall and
// processor time are shown.
#include "bench_support.h"
#include "core/drift_study.h"
#include "commands/commands.h"
#include "fixation/database_correction.h"
#include "db/sqlite.h"
#include "mapping/srcml_handler.h"
#include "platform.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmor;

namespace {

using correction::CorrectionSettings;

std::vector<std::int64_t> newRuns(const commands::CorrectionResult& r) {
    std::vector<std::int64_t> out;
    for (const auto& run : r.runs) out.push_back(run.run);
    return out;
}

void accuracyTable(std::uint64_t seed) {
    std::printf("Accuracy against the truth (share of fixations on their true line / line and token), seed %llu\n",
                static_cast<unsigned long long>(seed));
    std::printf("%-8s %-8s %-22s %-14s %-14s\n", "base y", "drift", "method", "line", "token");
    const char* bases[] = {"top", "bottom", "fixed"};
    for (const test::BaseY base : {test::BaseY::Top, test::BaseY::Bottom, test::BaseY::Fixed}) {
        for (const bool drift : {true, false}) {
            bench::Scratch scratch("correct-accuracy");
            test::DriftSettings s;
            s.base = base;
            s.seed = seed;
            if (!drift) s.constant_lines = s.growth_lines_per_minute = 0;
            const test::DriftStudy study = test::buildDriftStudy(scratch.folder(), test::driftFiles(), s);
            const auto row = [&](const char* what, const std::vector<std::int64_t>& runs) {
                const auto a = test::accuracyOf(study, runs);
                std::printf("%-8s %-8s %-22s %5.1f %%       %5.1f %%\n", bases[static_cast<int>(base)], drift ? "yes" : "no",
                            what, 100 * a.line, 100 * a.token);
            };
            row("stored", study.runs);
            for (const std::int64_t snap : {std::int64_t{0}, std::int64_t{2}}) {
                CorrectionSettings none;
                none.offset = 0;
                none.snap = snap;
                row(snap ? "none, snap 2" : "none, snap 0",
                    newRuns(commands::correctFixationRuns(study.db_folder, study.db_name, study.archive, study.runs, none, {})));
                CorrectionSettings a;
                a.snap = snap;
                row(snap ? "auto, snap 2" : "auto, snap 0",
                    newRuns(commands::correctFixationRuns(study.db_folder, study.db_name, study.archive, study.runs, a, {})));
            }
        }
    }
}

struct Times {
    double wall = 0.0;
    double cpu = 0.0;
};

template <typename F>
Times timed(F&& work) {
    const auto wall0 = std::chrono::steady_clock::now();
    const std::clock_t cpu0 = std::clock();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count(),
            static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC};
}

// The floor: the chosen runs' fixation rows and their fixation_gaze rows read once in one query
// each, the archive parsed, and as many fixation and fixation_gaze rows inserted, one
// transaction per run.
void floorWork(const std::string& db_path, const std::string& archive, const std::vector<std::int64_t>& runs) {
    sqlite::Connection conn(db_path);
    std::map<std::int64_t, std::vector<sqlite::Row>> fixations;
    std::map<std::string, std::vector<std::int64_t>> samples;
    const std::set<std::int64_t> chosen(runs.begin(), runs.end());
    {
        sqlite::Statement st(conn, std::string("SELECT fixation_run_id, fixation_id, ") + kCorrectedColumns +
                                       " FROM fixation");
        while (st.step()) {
            const auto run = st.column(0);
            if (!chosen.count(std::get<std::int64_t>(run))) continue;
            fixations[std::get<std::int64_t>(run)].push_back(st.row());
        }
    }
    {
        sqlite::Statement st(conn, "SELECT fixation_id, event_time FROM fixation_gaze");
        while (st.step()) samples[sqlite::plainText(st.column(0))].push_back(std::get<std::int64_t>(st.column(1)));
    }
    std::ostringstream quiet;
    const SRCMLHandler parsed(archive, quiet);
    std::int64_t run_id = 9'000'000'000'000;
    for (const auto& [run, rows] : fixations) {
        conn.exec("BEGIN");
        sqlite::Statement insertRun(conn, "INSERT INTO fixation_run (fixation_run_id, session_id, date_time, filter) "
                                          "VALUES (?, 1, 0, 'floor')");
        insertRun.bind(1, ++run_id);
        insertRun.run();
        sqlite::Statement fix(conn, std::string("INSERT INTO fixation (fixation_id, fixation_run_id, ") +
                                        kCorrectedColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        sqlite::Statement gaze(conn, "INSERT INTO fixation_gaze (fixation_id, event_time) VALUES (?, ?)");
        for (const sqlite::Row& row : rows) {
            const std::string id = platform::uuid4();
            fix.bind(1, id);
            fix.bind(2, run_id);
            for (std::size_t c = 2; c < row.size(); ++c) fix.bind(static_cast<int>(c + 1), row[c]);
            fix.run();
            gaze.bind(1, id);
            for (const std::int64_t event : samples[sqlite::plainText(row[1])]) {
                gaze.bind(2, event);
                gaze.run();
            }
        }
        conn.exec("COMMIT");
    }
}

void timing(int runs) {
    bench::Scratch scratch("correct-" + std::to_string(runs));
    test::DriftSettings s;
    s.sessions = runs;
    s.fixations = 50'000;
    s.samples = 8;
    const test::DriftStudy study = test::buildDriftStudy(scratch.folder(), test::driftFiles(400), s);
    const std::string original = platform::joinPath(study.db_folder, study.db_name);
    const std::string copy_name = "work.db3";
    const std::string copy = platform::joinPath(study.db_folder, copy_name);
    std::vector<Times> floors, commands_times;
    for (int rep = 0; rep < 3; ++rep) {
        fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
        floors.push_back(timed([&] { floorWork(copy, study.archive, study.runs); }));
        fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
        commands_times.push_back(timed([&] {
            commands::correctFixationRuns(study.db_folder, copy_name, study.archive, study.runs, {}, {});
        }));
    }
    const auto med = [](const std::vector<Times>& t, bool wall) {
        std::vector<double> v;
        for (const Times& x : t) v.push_back(wall ? x.wall : x.cpu);
        return bench::median(v);
    };
    std::printf("%d runs of 50,000 fixations: floor %.2f s wall, %.2f s cpu; correct %.2f s wall, %.2f s cpu; "
                "ratio %.2f wall, %.2f cpu (medians of 3)\n",
                runs, med(floors, true), med(floors, false), med(commands_times, true), med(commands_times, false),
                med(commands_times, true) / med(floors, true), med(commands_times, false) / med(floors, false));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    // accuracy [SEED...]: the table for each seed of the drift study (7 when none is named).
    if (only.empty() || only == "accuracy") {
        if (argc <= 2) accuracyTable(test::DriftSettings{}.seed);
        for (int a = 2; a < argc; ++a) accuracyTable(std::stoull(argv[a]));
    }
    if (only.empty() || only == "time") {
        timing(5);
        timing(20);
    }
    if (only == "time5") timing(5);
    return 0;
}
