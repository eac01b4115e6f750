// Correct Fixation Runs: the accuracy of the correction against a known truth, and the
// command's time against its floor.
//
// Accuracy: the drift study of the tests (three sessions of 150 s reading three code files, the
// plug-in recording the measured gaze; a drift of half a line growing by a third of a line per
// minute, and an error of a third of a line per fixation), with and without the drift, as
// real recordings are (tab-indented files, one double-spaced, tabs drawn six columns wide under
// an archive of tab stop 8, gazes right of a line's end recorded at its end column, readers
// looking into the indentation and past short lines) and plain. For each: the share of
// fixations on their true line, on their true token, and on their true token among those whose
// truth is a token; of the fixations on a token, those on the first character of their line;
// the fixations on code whose line changed; stored and corrected by none and auto, with snap 0
// and snap 2 (and auto with the tab width given), and the median difference between the
// offsets snap 0 and snap 2 apply to each run. Then what each part of the realism does, small clean runs (2 to 10 fixations, all on tokens, no drift
// and no error: auto should keep every line), code written double-spaced without drift (auto
// should not move lines), and the plug-in's base-y conventions.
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
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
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

// One fixation of a run as the table reads it.
struct Fixation {
    std::int64_t line = 0, column = 0;
    std::string token, target;
    double y = 0.0;
};

// A run's fixations by start event time.
std::map<std::int64_t, Fixation> fixationsOf(const test::DriftStudy& study, std::int64_t run) {
    sqlite::Connection conn(platform::joinPath(study.db_folder, study.db_name), sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement st(conn, "SELECT fixation_start_event_time, source_file_line, source_file_col, token, fixation_target, y "
                               "FROM fixation WHERE fixation_run_id = ?");
    st.bind(1, run);
    std::map<std::int64_t, Fixation> out;
    const auto whole = [](const Value& v) { return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0; };
    while (st.step()) {
        Fixation f;
        f.line = whole(st.column(1));
        f.column = whole(st.column(2));
        f.token = sqlite::plainText(st.column(3));
        f.target = sqlite::plainText(st.column(4));
        const Value y = st.column(5);
        f.y = std::holds_alternative<double>(y) ? std::get<double>(y) : 0.0;
        out[whole(st.column(0))] = f;
    }
    return out;
}

// The runs of a correction, each with its source, in the order corrected.
struct Corrected {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;  // (source, correction)
    std::vector<std::int64_t> ids() const {
        std::vector<std::int64_t> out;
        for (const auto& [source, run] : runs) out.push_back(run);
        return out;
    }
};

// Each row a new correction of every run (--again), whatever the rows before it wrote.
Corrected correct(const test::DriftStudy& study, const CorrectionSettings& settings) {
    Corrected c;
    const auto result = commands::correctFixationRuns(study.db_folder, study.db_name, study.archive, study.runs, settings, {}, true);
    if (std::getenv("BENCH_CORRECT_SUMMARY")) std::fputs(commands::correctionSummary(result).c_str(), stdout);
    for (const auto& run : result.runs) c.runs.emplace_back(run.source_run, run.run);
    return c;
}

CorrectionSettings settingsOf(std::optional<std::int64_t> offset, std::int64_t snap,
                              std::optional<std::int64_t> tab_width = std::nullopt) {
    CorrectionSettings s;
    s.offset = offset;
    s.snap = snap;
    s.tab_width = tab_width;
    return s;
}

// Shares against the truth: on the true line; on the true line and token; the same among the
// fixations whose truth is a token; and of the fixations on a token, those on the first
// character of their line.
struct Shares {
    double line = 0, token = 0, token_of_tokens = 0, first_character = 0;
    std::size_t fixations = 0, truth_tokens = 0, on_token = 0;
};

Shares sharesOf(const test::DriftStudy& study, const std::vector<std::int64_t>& runs) {
    Shares s;
    std::size_t lines = 0, tokens = 0, tokens_of_tokens = 0, first = 0;
    for (const std::int64_t run : runs) {
        for (const auto& [start, f] : fixationsOf(study, run)) {
            const auto truth = study.truth.find(start);
            if (truth == study.truth.end()) continue;
            ++s.fixations;
            const bool on_line = f.line == truth->second.line;
            const bool on_token = on_line && f.token == truth->second.token;
            lines += on_line;
            tokens += on_token;
            if (truth->second.on_token) {
                ++s.truth_tokens;
                tokens_of_tokens += on_token;
            }
            if (f.line >= 1 && !f.token.empty() && f.token != "WHITESPACE") {
                ++s.on_token;
                const auto text = study.texts.find(f.target);
                if (text != study.texts.end() && f.column == test::firstCharacterColumn(text->second, f.line)) ++first;
            }
        }
    }
    const auto share = [](std::size_t n, std::size_t of) { return of ? 100.0 * static_cast<double>(n) / static_cast<double>(of) : 0.0; };
    s.line = share(lines, s.fixations);
    s.token = share(tokens, s.fixations);
    s.token_of_tokens = share(tokens_of_tokens, s.truth_tokens);
    s.first_character = share(first, s.on_token);
    return s;
}

// Per fixation of a correction (by start): the offset applied, the source's y less the
// corrected y, and the change of line, where both lie on a line of code.
struct Moves {
    std::map<std::int64_t, double> offset;
    double mean_line_change = 0;  // absolute, over fixations on code in both
    std::size_t moved = 0, on_code = 0;
};

Moves movesOf(const test::DriftStudy& study, std::int64_t source, std::int64_t run) {
    const auto before = fixationsOf(study, source);
    const auto after = fixationsOf(study, run);
    Moves m;
    double change = 0;
    for (const auto& [start, f] : after) {
        const auto b = before.find(start);
        if (b == before.end()) continue;
        m.offset[start] = b->second.y - f.y;
        if (b->second.line >= 1 && f.line >= 1) {
            ++m.on_code;
            change += static_cast<double>(std::llabs(f.line - b->second.line));
            m.moved += f.line != b->second.line;
        }
    }
    if (m.on_code) m.mean_line_change = change / static_cast<double>(m.on_code);
    return m;
}

double medianOf(std::vector<double> v) { return v.empty() ? 0.0 : bench::median(v); }

// Per run: the median absolute difference between the offsets applied with snap 0 and snap 2.
std::string snapDifferences(const test::DriftStudy& study, const Corrected& snap0, const Corrected& snap2) {
    std::string out;
    for (std::size_t i = 0; i < snap0.runs.size() && i < snap2.runs.size(); ++i) {
        const auto a = movesOf(study, snap0.runs[i].first, snap0.runs[i].second).offset;
        const auto b = movesOf(study, snap2.runs[i].first, snap2.runs[i].second).offset;
        std::vector<double> d;
        for (const auto& [start, offset] : a)
            if (const auto other = b.find(start); other != b.end()) d.push_back(std::fabs(offset - other->second));
        char cell[64];
        std::snprintf(cell, sizeof cell, "%s%.1f", out.empty() ? "" : " ", medianOf(d));
        out += cell;
    }
    return out;
}

void header(const std::string& title) {
    std::printf("\n%s\n", title.c_str());
    std::printf("  %-24s %8s %8s %13s %12s %8s %s\n", "correction", "line", "token", "token|truth", "first char", "moved",
                "|off(snap0)-off(snap2)| median px, per run");
    std::printf("  %-24s %8s %8s %13s %12s %8s\n", "", "%", "%", "is token %", "of on-token", "lines %");
}

void row(const test::DriftStudy& study, const std::string& what, const Corrected& c, const std::string& offsets = "") {
    const Shares s = sharesOf(study, c.ids());
    std::size_t moved = 0, on_code = 0;
    for (const auto& [source, run] : c.runs) {
        if (source == run) continue;
        const Moves m = movesOf(study, source, run);
        moved += m.moved;
        on_code += m.on_code;
    }
    std::printf("  %-24s %7.1f %% %7.1f %% %11.1f %% %10.1f %% %6.1f %% %s\n", what.c_str(), s.line, s.token, s.token_of_tokens,
                s.first_character, on_code ? 100.0 * static_cast<double>(moved) / static_cast<double>(on_code) : 0.0,
                offsets.c_str());
}

// One study's table: stored; none and auto with snap 0 and snap 2; auto with the tab width given.
void studyTable(const std::string& title, const std::vector<std::pair<std::string, std::string>>& files, const test::DriftSettings& s,
                bool methods) {
    bench::Scratch scratch("correct-accuracy");
    const test::DriftStudy study = test::buildDriftStudy(scratch.folder(), files, s);
    const Shares stored = sharesOf(study, study.runs);
    header(title + " (" + std::to_string(stored.fixations) + " fixations, " + std::to_string(stored.truth_tokens) +
           " truly on a token)");
    Corrected as_stored;
    for (const std::int64_t run : study.runs) as_stored.runs.emplace_back(run, run);
    row(study, "stored", as_stored);
    const Corrected none0 = correct(study, settingsOf(0, 0)), none2 = correct(study, settingsOf(0, 2));
    row(study, "none, snap 0", none0);
    row(study, "none, snap 2", none2);
    const Corrected auto0 = correct(study, settingsOf(std::nullopt, 0)), auto2 = correct(study, settingsOf(std::nullopt, 2));
    const std::string differences = snapDifferences(study, auto0, auto2);
    row(study, "auto, snap 0", auto0, differences);
    row(study, "auto, snap 2", auto2, differences);
    if (!methods) return;
    // The editor's tab width given rather than learned.
    row(study, "auto, snap 2, --tab-width 6", correct(study, settingsOf(std::nullopt, 2, 6)));
    row(study, "auto, snap 2, --tab-width 4", correct(study, settingsOf(std::nullopt, 2, 4)));
}

// Small clean runs (every fixation on a token, no drift, no error, the base y fixed), 2 to 10
// fixations each, the second time with half the fixations' samples carrying no line height: how
// many runs keep every line under auto.
void cleanRuns(std::uint64_t seed) {
    std::printf("\nSmall clean runs (one session of 2-10 fixations each, all on tokens, no drift, no error, fixed base y; "
                "realistic files): auto should keep every line\n");
    std::printf("  %-34s %-14s %12s %18s %16s\n", "runs", "correction", "runs kept", "fixations moved", "on true token");
    for (const double no_height : {0.0, 0.5}) {
        for (const std::int64_t snap : {std::int64_t{0}, std::int64_t{2}}) {
            std::size_t kept = 0, runs = 0, moved = 0, fixations = 0, tokens = 0;
            for (std::int64_t n = 2; n <= 10; ++n) {
                bench::Scratch scratch("correct-clean");
                test::DriftSettings s = test::cleanRun(n);
                s.seed = seed + static_cast<std::uint64_t>(n);
                s.no_height_share = no_height;
                const test::DriftStudy study = test::buildDriftStudy(scratch.folder(), test::realisticFiles(), s);
                const Corrected c = correct(study, settingsOf(std::nullopt, snap));
                for (const auto& [source, run] : c.runs) {
                    const Moves m = movesOf(study, source, run);
                    ++runs;
                    kept += m.moved == 0;
                    moved += m.moved;
                    fixations += m.on_code;
                }
                const Shares sh = sharesOf(study, c.ids());
                tokens += static_cast<std::size_t>(std::lround(sh.token * static_cast<double>(sh.fixations) / 100.0));
            }
            std::printf("  %-34s auto, snap %-3lld %5zu of %-4zu %10zu of %-5zu %8zu of %-5zu\n",
                        no_height > 0 ? "half without line height" : "every sample with its line height",
                        static_cast<long long>(snap), kept, runs, moved, fixations, tokens, fixations);
        }
    }
}

// As a real recording: short double-spaced tab-indented files (about 45 lines), runs of 150
// fixations, no drift, a small error, many looks past the ends of short lines. Auto must not
// move lines: the mean absolute line change of the fixations on code, per run.
void cleanRecording(std::uint64_t seed) {
    bench::Scratch scratch("correct-recording");
    test::DriftSettings s = test::realisticDrift();
    s.constant_lines = s.growth_lines_per_minute = 0;
    s.error_lines = 0.1;
    s.past_short_end_share = 0.3;
    s.fixations = 150;
    s.sessions = 6;
    s.seed = seed;
    const test::DriftStudy study = test::buildDriftStudy(scratch.folder(), test::doubleSpacedFiles(), s);
    std::printf("\nShort double-spaced tab-indented files, runs of 150 fixations, no drift, error of a tenth of a line, "
                "30 %% past short lines' ends: auto must not move lines\n");
    std::printf("  %-14s %s\n", "correction", "per run: mean |line change| over fixations on code (median offset px)");
    for (const std::int64_t snap : {std::int64_t{0}, std::int64_t{2}}) {
        const Corrected c = correct(study, settingsOf(std::nullopt, snap));
        std::string cells;
        for (const auto& [source, run] : c.runs) {
            const Moves m = movesOf(study, source, run);
            std::vector<double> offsets;
            for (const auto& [start, o] : m.offset) offsets.push_back(o);
            char cell[96];
            std::snprintf(cell, sizeof cell, "  %.2f lines (%.1f px)", m.mean_line_change, medianOf(offsets));
            cells += cell;
        }
        std::printf("  auto, snap %-3lld%s\n", static_cast<long long>(snap), cells.c_str());
    }
}

// What each part of the realism does to the drifted realistic study: stored, and auto with
// snap 0 and snap 2, with all of it and with one part turned off.
void realismEffects(const test::DriftSettings& real) {
    std::printf("\nEach part of the realism (realistic study, drifted): stored | auto, snap 0 | auto, snap 2\n");
    std::printf("  %-34s %15s %15s %15s %11s\n", "study", "stored", "auto, snap 0", "auto, snap 2", "first char");
    std::printf("  %-34s %15s %15s %15s %11s\n", "", "line / token %", "line / token %", "line / token %", "snap 2 %");
    struct Variant {
        const char* name;
        test::DriftSettings settings;
    };
    std::vector<Variant> variants = {{"all of it", real}};
    variants.push_back({"end columns off", real});
    variants.back().settings.end_column = false;
    variants.push_back({"tabs drawn as the archive's (8)", real});
    variants.back().settings.editor_tab = 0;
    variants.push_back({"no looks at indentation, past ends", real});
    variants.back().settings.indent_share = variants.back().settings.past_short_end_share = 0;
    for (const Variant& v : variants) {
        bench::Scratch scratch("correct-realism");
        const test::DriftStudy study = test::buildDriftStudy(scratch.folder(), test::realisticFiles(), v.settings);
        const Shares stored = sharesOf(study, study.runs);
        const Shares a0 = sharesOf(study, correct(study, settingsOf(std::nullopt, 0)).ids());
        const Shares a2 = sharesOf(study, correct(study, settingsOf(std::nullopt, 2)).ids());
        std::printf("  %-34s %6.1f / %5.1f  %6.1f / %5.1f  %6.1f / %5.1f  %9.1f\n", v.name, stored.line, stored.token, a0.line,
                    a0.token, a2.line, a2.token, a2.first_character);
    }
}

void accuracyTable(std::uint64_t seed) {
    std::printf("Accuracy against the truth, seed %llu. line: on the true line; token: on the true line and token; "
                "token|truth is token: the same among fixations truly on a token; first char: corrected on-token "
                "fixations on the first character of their line; moved: fixations on code whose line changed\n",
                static_cast<unsigned long long>(seed));
    test::DriftSettings plain;
    plain.seed = seed;
    test::DriftSettings plain_still = plain;
    plain_still.constant_lines = plain_still.growth_lines_per_minute = 0;
    test::DriftSettings real = test::realisticDrift();
    real.seed = seed;
    test::DriftSettings real_still = real;
    real_still.constant_lines = real_still.growth_lines_per_minute = 0;
    studyTable("Realistic study, drifted (tabs drawn 6 wide, archive tab stop 8, end columns, indentation and past-end reads)",
               test::realisticFiles(), real, true);
    studyTable("Realistic study, no drift", test::realisticFiles(), real_still, true);
    studyTable("Plain study, drifted", test::driftFiles(), plain, true);
    studyTable("Plain study, no drift", test::driftFiles(), plain_still, true);
    realismEffects(real);
    cleanRuns(seed);
    cleanRecording(seed);
    // The plug-in's base y conventions, drifted realistic study, auto with snap 2.
    std::printf("\nBase y conventions (realistic study, drifted), auto, snap 2\n");
    std::printf("  %-8s %8s %8s %13s\n", "base y", "line", "token", "token|truth");
    const char* bases[] = {"top", "bottom", "fixed"};
    for (const test::BaseY base : {test::BaseY::Top, test::BaseY::Bottom, test::BaseY::Fixed}) {
        bench::Scratch scratch("correct-base");
        test::DriftSettings s = real;
        s.base = base;
        const test::DriftStudy study = test::buildDriftStudy(scratch.folder(), test::realisticFiles(), s);
        const Shares sh = sharesOf(study, correct(study, settingsOf(std::nullopt, 2)).ids());
        std::printf("  %-8s %7.1f %% %7.1f %% %11.1f %%\n", bases[static_cast<int>(base)], sh.line, sh.token, sh.token_of_tokens);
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
