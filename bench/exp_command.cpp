// Generate Fixation Data against its baseline, reading every joined gaze row of the study
// once, on two studies made by importing generated session files:
//   1 session x 1 target x 1,000,000 samples, and
//   20 sessions x 150,000 samples, each reading about ten of twelve shared source files
//   (plus the view "Package Explorer"), the file in view changing every few seconds.
// The gazes on source files are then given tokens, XPaths and syntactic contexts, as
// Identify Tokens would. Then the command's peak memory on one target of 1,000,000 and of
// 4,300,000 samples (one hour at 1200 Hz).
#include "commands/commands.h"
#include "fixation/basic_fixation_filter.h"
#include "fixation/idt_fixation_filter.h"
#include "fixation/ivt_fixation_filter.h"
#include <cstdlib>
#include <random>
#include "db/database.h"
#include "platform.h"
#include "session_generator.h"
#include "db/sqlite.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmor;

namespace {

// A scratch folder for the study files, removed with everything in it.
struct Scratch {
    // The process id keeps runs going on at the same time in separate folders. It is read once,
    // when the object is made, so the path stays the same in a forked child.
    fs::path dir = fs::temp_directory_path() / ("velmor-bench-fixation-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    // The error code overload reports a failed removal in ec, which is dropped. An exception
    // leaving a destructor would end the program.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The slash at the end matters: callers build paths by plain concatenation, folder + name.
    std::string folder() const { return dir.string() + "/"; }
};

// The size of one generated study. The label also forms the file names in main and is what
// EXP_STUDY is compared with.
struct StudyShape {
    const char* label;
    int sessions;
    std::int64_t samples;  // per session
    int source_files;      // per session; 1 with no other view gives one target
};

// What Identify Tokens writes for a gaze on a source position: a token, its XPath and its
// syntactic context, the same for the same file, line and column.
constexpr const char* kMapTokens =
    "UPDATE ide_context SET "
    "source_token = 'name' || (source_file_col % 40), "
    "source_token_xpath = '/src:unit[@filename=\"' || gaze_target || '\"]/src:class[1]/src:block[1]/src:function[' "
    "  || (1 + source_file_line / 30) || ']/src:block[1]/src:expr_stmt[' || (1 + source_file_line % 30) "
    "  || ']/src:expr[1]/src:name[' || (1 + source_file_col % 7) || ']', "
    "source_token_syntactic_context = CASE source_file_line % 4 "
    "  WHEN 0 THEN 'unit->class->block->function->block->expr_stmt->expr->name' "
    "  WHEN 1 THEN 'unit->class->block->function->parameter_list->parameter->decl->type->name' "
    "  WHEN 2 THEN 'unit->class->block->decl_stmt->decl->init->expr->call->name' "
    "  ELSE 'unit->class->block->function->block->if_stmt->if->condition->expr->name' END "
    "WHERE source_file_line > 0";

// Writes each session's two files, imports them and removes them again; then maps the tokens.
void buildStudy(const std::string& folder, const std::string& name, const StudyShape& shape) {
    VelmorDB db;
    db.create(folder, name);
    // Sessions count from 1, and the number serves both as the random seed and as the day offset.
    // Session 1 thus starts at 1700000000000 + 86400000000 = 1786400000000, and a rebuilt study
    // gets the same seeds and start times.
    for (int s = 1; s <= shape.sessions; ++s) {
        bench::SessionLayout layout;
        layout.first_event = 1700000000000 + std::int64_t{s} * 86400000000;  // a day apart, in microseconds
        layout.source_files = shape.source_files;
        layout.explorer_view = shape.source_files > 1;
        const auto seed = static_cast<std::uint64_t>(s);
        // Core file first, then plugin file, both from the same seed, sample count and layout, so
        // the two halves of a session are generated from the same inputs.
        for (const bool core : {true, false}) {
            const std::string file = core ? "core.xml" : "plugin.xml";
            if (core)
                bench::writeCoreSession(folder + file, shape.samples, seed, layout);
            else
                bench::writePluginSession(folder + file, shape.samples, seed, layout);
            // A value returned here is the reason the import was refused. It becomes an exception,
            // so no measurement runs on a half-filled study.
            if (auto refusal = db.importXML(folder, file)) throw std::runtime_error(*refusal);
            // The next session reuses the same two file names, and removing each file once
            // imported keeps the folder from holding more than one of them.
            fs::remove(folder + file);
        }
    }
    // The importing connection is closed before a second one opens the same file to write the
    // tokens.
    db.close();
    sqlite::Connection conn(folder + name);
    conn.exec("BEGIN");
    conn.exec(kMapTokens);
    conn.exec("COMMIT");
}

// The baseline: every gaze row that the study's fixation runs read, joined as the fixation
// query joins it, read once, value by value, in one statement. Returns the number of rows.
std::size_t readJoinedRows(const std::string& path) {
    sqlite::Connection conn(path);
    // The inner join leaves out gazes that have no ide_context row. The condition drops NULL
    // targets as well as empty ones, because a comparison with NULL is not true in SQL.
    sqlite::Statement st(conn,
                         "SELECT gaze.event_time, gaze.x, gaze.y, gaze.system_time, "
                         "gaze.left_pupil_diameter, gaze.right_pupil_diameter, "
                         "gaze.left_validation, gaze.right_validation, "
                         "ide_context.gaze_target, ide_context.gaze_target_type, "
                         "ide_context.source_file_line, ide_context.source_file_col, "
                         "ide_context.source_token, ide_context.source_token_xpath, "
                         "ide_context.source_token_syntactic_context "
                         "FROM gaze JOIN ide_context ON ide_context.event_time = gaze.event_time "
                         "WHERE ide_context.gaze_target != ''");
    std::size_t rows = 0;
    while (st.step()) {
        const sqlite::Row row = st.row();
        // Marks the row's values as used, so the compiler cannot treat reading them as dead work.
        benchmark::DoNotOptimize(row.data());
        ++rows;
    }
    return rows;
}

// Only the algorithm is set; the thresholds keep the initial values that FixationSettings gives
// them.
commands::FixationSettings defaults(const std::string& algorithm) {
    commands::FixationSettings s;
    s.algorithm = algorithm;
    return s;
}

// Replaces the target, so that a run does not start from what the previous one wrote. A failed
// copy throws.
void copyOver(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Reads the current resident size in KiB. The file is taken as a key followed by the rest of its
// line, so a line "VmRSS: 20480 kB" yields 20480. If the file cannot be read or has no such key
// the result is 0, and inChild then reports the child's whole peak instead of the part above the
// parent.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// The result of one child run. The value -1 means not measured: both times stay at -1 when the
// work threw, while the peak is still filled in.
struct Measured {
    double seconds = -1;      // processor time (user and system) of the child
    double wallSeconds = -1;  // its elapsed time
    double peakMiB = -1;      // its peak resident size above the parent's at the fork
};

// Whole seconds and microseconds are summed apart and then joined: 1 s 700000 us of user time and
// 0 s 600000 us of system time give 1 + 1.3 = 2.3 s.
double processorSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs `work` in a child process, as a command run from the command line would: on a
// fresh heap, so that no measurement inherits memory that an earlier one freed. The time
// taken is the child's processor time, which the other processes of a busy machine
// disturb far less than its elapsed time.
template <typename Work>
Measured inChild(Work work) {
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    std::cout.flush();
    // Taken before the fork, as the level that the child's peak is compared with below.
    const long parentKiB = residentKiB();
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipefd[0]);
        // Stays at -1 if the work throws, which is how the parent learns of the failure; the
        // child's exit status is 0 either way.
        double seconds = -1;
        try {
            const auto start = std::chrono::steady_clock::now();
            work();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench: %s\n", e.what());
        }
        // One double fits in the pipe at once, so the child does not wait for the parent to read.
        // The _exit after it ends the child here: returning would unwind into main, where the
        // Scratch destructor would delete the folder the parent still uses.
        [[maybe_unused]] const auto written = ::write(pipefd[1], &seconds, sizeof seconds);
        ::_exit(0);
    }
    ::close(pipefd[1]);
    Measured m;
    // The parent has closed its own write end by now. A child that dies before writing therefore
    // gives end of file instead of blocking this read, and the short read counts as a failure.
    if (::read(pipefd[0], &m.wallSeconds, sizeof m.wallSeconds) != sizeof m.wallSeconds) m.wallSeconds = -1;
    ::close(pipefd[0]);
    int status = 0;
    // wait4 fills this with the usage of this one child, so earlier children do not add to it.
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // Processor time covers the child's whole life, while the elapsed time covers only the call of
    // work.
    if (m.wallSeconds >= 0) m.seconds = processorSeconds(usage);
    // Linux gives ru_maxrss in KiB: a peak of 307200 over a parent of 51200 is 256000 KiB, or 250
    // MiB.
    m.peakMiB = static_cast<double>(usage.ru_maxrss - parentKiB) / 1024.0;
    return m;
}

// The median time and the largest peak memory of every benchmark, by name.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    std::map<std::string, double> peakMiB;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.iterations <= 0) continue;
            const std::string& name = run.run_name.function_name;
            if (run.aggregate_name == "median")
                seconds[name] = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (run.aggregate_name == "max") {
                const auto it = run.counters.find("peak_MiB");
                if (it != run.counters.end()) peakMiB[name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void measure(benchmark::State& state, const std::function<Measured()>& once) {
    double peak = 0, wall = 0;
    for (auto _ : state) {
        const Measured m = once();
        if (m.seconds < 0) {
            state.SkipWithError("the measured work failed");
            break;
        }
        state.SetIterationTime(m.seconds);
        peak = std::max(peak, m.peakMiB);
        wall += m.wallSeconds;
    }
    state.counters["peak_MiB"] = peak;
    state.counters["wall_s"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
}

void registerRuns(const std::string& name, int repetitions, const std::function<Measured()>& once) {
    benchmark::RegisterBenchmark(name.c_str(), [once](benchmark::State& state) { measure(state, once); })
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

}  // namespace


// The specified flow: one query for the targets of each session and one for each target's rows.
void plainCommand(const std::string& folder, const std::string& name, const commands::FixationSettings& s) {
    // Declared before db, so it is destroyed after it, also when an exception leaves the function.
    commands::BackupCopy backup(folder, name);
    VelmorDB db;
    db.create(folder, name);
    for (const Row& session : db.getAllSessions()) {
        const std::int64_t session_id = std::get<std::int64_t>(session.at(0));
        // Collected over all targets of the session, so sorting and inserting happen once per
        // session.
        std::vector<Fixation> fixations;
        // Set inside the target loop, so it stays empty for a session that has no targets.
        std::optional<std::string> settings;
        for (const Row& target_row : db.getGazeTargetsForFixation(session_id)) {
            const std::string target = std::get<std::string>(target_row.at(0));
            const std::vector<Row> rows = db.getGazesForFixation(session_id, target);
            std::vector<Fixation> found;
            // Any name other than BASIC and IDT, a misspelled one included, ends up in the IVT
            // filter.
            if (s.algorithm == "BASIC")
                found = basic_fixation_filter::identifyFixations(rows, s.window_size, s.radius, s.peak);
            else if (s.algorithm == "IDT")
                found = idt_fixation_filter::identifyFixations(rows, s.dispersion, s.duration_window);
            else
                found = ivt_fixation_filter::identifyFixations(rows, s.velocity, s.duration);
            settings = commands::fixationSettingsText(s);
            fixations.insert(fixations.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        }
        for (Fixation& f : fixations) f.calculateDatebaseFields();
        // Merges the targets into one time order. Fixations at 100 and 300 on the first target and
        // at 200 and 300 on the second come out as 100, 200, 300, 300, and the stable sort keeps
        // the first target's 300 ahead of the second's.
        std::stable_sort(fixations.begin(), fixations.end(), [](const Fixation& a, const Fixation& b) {
            return a.fixation_event_time < b.fixation_event_time;
        });
        // Called for each session, even when no fixation was found and the list is empty.
        db.insertFixations(platform::intToText(session_id), settings, fixations);
    }
    db.close();
}

// Environment variables choose one of three paths: EXP_KEEP only builds the studies, EXP_RUN
// measures one run on an existing database, and otherwise the variants are compared with the
// baseline. EXP_KEEP wins if both are set.
int main(int argc, char** argv) {
    if (const char* keep = std::getenv("EXP_KEEP")) {
        const std::string dir = std::string(keep) + "/";
        // Written straight into the given folder, not into a Scratch, so the studies outlast the
        // process and can be passed to EXP_RUN.
        buildStudy(dir, "pristine-1x1M.db3", {"1x1M", 1, 1000000, 1});
        buildStudy(dir, "pristine-20x150k.db3", {"20x150k", 20, 150000, 10});
        return 0;
    }
    if (const char* run = std::getenv("EXP_RUN")) {
        std::ofstream nul("/dev/null");
        std::cout.rdbuf(nul.rdbuf());
        const std::string path = run;
        const std::string work = path + ".work.db3";
        // The run works on a copy beside the given database, so that database can be used again.
        copyOver(path, work);
        const auto [f, n] = platform::splitAtLastSlash(work);
        const std::string filter = std::getenv("EXP_FILTER") ? std::getenv("EXP_FILTER") : "IDT";
        const std::string mode = std::getenv("EXP_MODE") ? std::getenv("EXP_MODE") : "command";
        rusage a{}, b{};
        // Taken after the copy, so the copy's processor time is not counted.
        getrusage(RUSAGE_SELF, &a);
        // Any mode other than baseline and plaincmd runs the real command, in this process and
        // without a fork.
        if (mode == "baseline") readJoinedRows(work);
        else if (mode == "plaincmd") plainCommand(f, n, defaults(filter));
        else commands::generateFixationData(f, n, defaults(filter), {});
        getrusage(RUSAGE_SELF, &b);
        // Times are differences between the two readings; a negative microsecond part evens out,
        // as from 1.9 s to 3.1 s: 2 - 0.8 = 1.2 s. The memory figure is no difference but the peak
        // of the whole process.
        std::fprintf(stderr, "EXP cpu %.3f s user %.3f sys %.3f maxrss %ld MiB\n", processorSeconds(b) - processorSeconds(a),
                     (b.ru_utime.tv_sec - a.ru_utime.tv_sec) + (b.ru_utime.tv_usec - a.ru_utime.tv_usec) / 1e6,
                     (b.ru_stime.tv_sec - a.ru_stime.tv_sec) + (b.ru_stime.tv_usec - a.ru_stime.tv_usec) / 1e6, b.ru_maxrss / 1024);
        fs::remove(work);
        return 0;
    }
    std::ofstream null("/dev/null");
    std::streambuf* console = std::cout.rdbuf();
    std::cout.rdbuf(null.rdbuf());
    // Writes to the console buffer saved above, so the results still show while whatever the
    // measured work prints to std::cout is discarded.
    std::ostream report(console);

    Scratch scratch;
    const std::string folder = scratch.folder();
    std::vector<StudyShape> studies = {{"1x1M", 1, 1000000, 1}, {"20x150k", 20, 150000, 10}};
    if (std::getenv("EXP_STUDY")) {
        const std::string only = std::getenv("EXP_STUDY");
        // Keeps only the study whose label matches exactly; with an unknown label the loop below
        // has nothing to do.
        std::erase_if(studies, [&](const StudyShape& s) { return only != s.label; });
    }
    const char* filterEnv = std::getenv("EXP_FILTER");
    const std::string filter = filterEnv ? filterEnv : "IDT";
    const char* variantsEnv = std::getenv("EXP_VARIANTS");
    std::vector<std::string> variants;
    {
        std::string all = variantsEnv ? variantsEnv : "current,spill,chunks,spare,recent,places,recent+places,direct,uuid,multi,last,sorted";
        std::size_t at = 0;
        // Splits at commas. For "current,spill" the comma at 7 gives "current", then the rest from
        // 8 gives "spill". The <= lets a list ending in a comma yield a last, empty name.
        while (at <= all.size()) {
            const auto comma = all.find(',', at);
            variants.push_back(all.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    // Placed first so that it heads the table; its time is also the divisor of the base column.
    variants.insert(variants.begin(), "baseline");
    const int repetitions = std::getenv("EXP_REPS") ? std::atoi(std::getenv("EXP_REPS")) : 7;
    // The fixed seed makes the shuffled orders repeat for the same list of variants and the same
    // standard library.
    std::mt19937 rng(7);
    char line[300];
    for (const auto& study : studies) {
        const std::string label = study.label;
        const std::string pristine = "pristine-" + label + ".db3";
        const std::string work = "study-" + label + ".db3";
        buildStudy(folder, pristine, study);
        std::map<std::string, std::vector<double>> times;
        std::map<std::string, double> peak;
        for (int rep = 0; rep < repetitions; ++rep) {
            std::vector<std::string> order = variants;
            // Each repetition runs every variant once in a new order, so a slow drift of the
            // machine does not always hit the same variant.
            std::shuffle(order.begin(), order.end(), rng);
            for (const auto& variant : order) {
                // The commands write to the database, so each run needs an untouched copy. The
                // parent makes it, which keeps its cost out of the child's time.
                copyOver(folder + pristine, folder + work);
                const Measured m = inChild([&] {
                    if (variant == "baseline") { readJoinedRows(folder + work); return; }
                    // Names starting with "rows" time only the reading through VelmorDB, without
                    // filters or inserts. Plain "rows" leaves VELMOR_PLAIN alone; a longer name is
                    // passed on in it whole.
                    if (variant.rfind("rows", 0) == 0) {
                        if (variant != "rows") ::setenv("VELMOR_PLAIN", variant.c_str(), 1);
                        VelmorDB db;
                        db.create(folder, work);
                        std::size_t n = 0;
                        for (const Row& session : db.getAllSessions()) {
                            const std::int64_t id = std::get<std::int64_t>(session.at(0));
                            for (const Row& t : db.getGazeTargetsForFixation(id))
                                n += db.getGazesForFixation(id, std::get<std::string>(t.at(0))).size();
                        }
                        benchmark::DoNotOptimize(n);
                        return;
                    }
                    if (variant == "plaincmd") { plainCommand(folder, work, defaults(filter)); return; }
                    // Set in the child only, so the choice ends with it and does not leak into the
                    // next variant.
                    if (variant != "current") ::setenv("VELMOR_PLAIN", variant.c_str(), 1);
                    commands::generateFixationData(folder, work, defaults(filter), {});
                });
                times[variant].push_back(m.seconds);
                peak[variant] = std::max(peak[variant], m.peakMiB);
            }
        }
        const auto minOf = [&](const std::string& v) { return *std::min_element(times[v].begin(), times[v].end()); };
        // Sorts a copy and takes the middle: the fourth of 7 runs, or the upper of the two middle
        // ones for an even count.
        const auto medOf = [&](const std::string& v) { auto t = times[v]; std::sort(t.begin(), t.end()); return t[t.size() / 2]; };
        // The ratios compare fastest runs, as disturbance mostly adds time. A variant at 1000 ms
        // over a baseline of 400 ms shows as 2.50x.
        const double base = minOf("baseline");
        const double cur = minOf("current");
        report << "\n" << label << " filter " << filter << ", " << repetitions << " runs each (processor time of a child): min, median, min/baseline, min/current, peak\n";
        for (const auto& v : variants) {
            std::snprintf(line, sizeof line, "  %-16s %8.0f ms %8.0f ms %6.2fx base %6.3fx current %8.1f MiB\n", v.c_str(), minOf(v) * 1000,
                          medOf(v) * 1000, minOf(v) / base, minOf(v) / cur, peak[v]);
            report << line;
        }
        report.flush();
        // Both databases go before the next study is built, so the disk holds one study at a time.
        fs::remove(folder + pristine);
        fs::remove(folder + work);
    }
    // std::cout is flushed again at program exit, so it must stop pointing at the buffer of null
    // before that stream is destroyed at the end of main.
    std::cout.rdbuf(console);
    return 0;
}
