// Generate Fixation Data against its baseline, reading every joined gaze row of the study
// once, on two studies made by importing generated session files:
//   1 session x 1 target x 1,000,000 samples, and
//   20 sessions x 150,000 samples, each reading about ten of twelve shared source files
//   (plus the view "Package Explorer"), the file in view changing every few seconds.
// The gazes on source files are then given tokens, XPaths and syntactic contexts, as
// Identify Tokens would. Each filter runs without a cut (the filters alone) and cut at pauses
// longer than the default maximum gap; the cut should cost at most 5 % on the 20-session study.
// Then the command's peak memory on one target of 1,000,000 and of 4,300,000 samples (one hour
// at 1200 Hz).
#include "bench_support.h"
#include "commands/commands.h"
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

using bench::Scratch;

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
    for (int s = 1; s <= shape.sessions; ++s) {
        bench::SessionLayout layout;
        layout.first_event = 1700000000000 + std::int64_t{s} * 86400000000;  // a day apart, in microseconds
        layout.source_files = shape.source_files;
        layout.explorer_view = shape.source_files > 1;
        const auto seed = static_cast<std::uint64_t>(s);
        for (const bool core : {true, false}) {
            const std::string file = core ? "core.xml" : "plugin.xml";
            if (core)
                bench::writeCoreSession(folder + file, shape.samples, seed, layout);
            else
                bench::writePluginSession(folder + file, shape.samples, seed, layout);
            if (auto refusal = db.importXML(folder, file)) throw std::runtime_error(*refusal);
            fs::remove(folder + file);
        }
    }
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
        benchmark::DoNotOptimize(row.data());
        ++rows;
    }
    return rows;
}

commands::FixationSettings defaults(const std::string& algorithm) {
    commands::FixationSettings s;
    s.algorithm = algorithm;
    return s;
}

void copyOver(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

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

struct Measured {
    double seconds = -1;      // processor time (user and system) of the child
    double wallSeconds = -1;  // its elapsed time
    double peakMiB = -1;      // its peak resident size above the parent's at the fork
};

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
    std::fflush(stdout);
    std::cout.flush();
    const long parentKiB = residentKiB();
    int pipefd[2];
    if (::pipe(pipefd) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipefd[0]);
        double seconds = -1;
        try {
            const auto start = std::chrono::steady_clock::now();
            work();
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench: %s\n", e.what());
        }
        [[maybe_unused]] const auto written = ::write(pipefd[1], &seconds, sizeof seconds);
        ::_exit(0);
    }
    ::close(pipefd[1]);
    Measured m;
    if (::read(pipefd[0], &m.wallSeconds, sizeof m.wallSeconds) != sizeof m.wallSeconds) m.wallSeconds = -1;
    ::close(pipefd[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (m.wallSeconds >= 0) m.seconds = processorSeconds(usage);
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

int main(int argc, char** argv) {
    // The runs of all benchmarks are shuffled together, so that a change in the machine's
    // load during the run falls on baseline and commands alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // The filters print their progress lines on standard output.
    std::ofstream null("/dev/null");
    std::streambuf* console = std::cout.rdbuf();
    std::cout.rdbuf(null.rdbuf());
    std::ostream report(console);

    Scratch scratch("fixation");
    const std::string folder = scratch.folder();
    const std::vector<StudyShape> studies = {{"1x1M", 1, 1000000, 1}, {"20x150k", 20, 150000, 10}};
    const std::vector<std::string> filters = {"BASIC", "IDT", "IVT"};

    const auto started = std::chrono::steady_clock::now();
    std::map<std::string, std::size_t> joinedRows;
    for (const auto& study : studies) {
        const std::string label = study.label;
        const std::string pristine = "pristine-" + label + ".db3";
        const std::string work = "study-" + label + ".db3";
        buildStudy(folder, pristine, study);
        joinedRows[label] = readJoinedRows(folder + pristine);
        copyOver(folder + pristine, folder + work);
        const int repetitions = 3;

        registerRuns("baseline/" + label, repetitions,
                     [=] { return inChild([&] { readJoinedRows(folder + work); }); });
        // The backup copy every command that changes the database makes first, and removes.
        registerRuns("backup/" + label, repetitions, [=] {
            return inChild([&] { platform::cleanupBackupDb(platform::backupDb(folder, work)); });
        });
        for (const auto& filter : filters) {
            registerRuns("command_" + filter + "/" + label, repetitions, [=] {
                // Every run starts from the study without runs.
                copyOver(folder + pristine, folder + work);
                return inChild([&] { commands::generateFixationData(folder, work, defaults(filter), {}); });
            });
            registerRuns("cut_" + filter + "/" + label, repetitions, [=] {
                copyOver(folder + pristine, folder + work);
                commands::FixationSettings cut = defaults(filter);
                cut.max_gap = commands::kDefaultMaxGap;
                return inChild([&] { commands::generateFixationData(folder, work, cut, {}); });
            });
        }
    }
    report << "studies built in "
           << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
    for (const auto& [label, rows] : joinedRows) report << "  " << label << ": " << rows << " joined gaze rows\n";

    Collector collector;
    collector.SetOutputStream(&report);
    collector.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&collector);

    char line[200];
    const auto seconds = [&](const std::string& name) {
        const auto it = collector.seconds.find(name);
        return it == collector.seconds.end() ? -1.0 : it->second;
    };
    // One row per study: each filter's command time less `less` (a benchmark's time, or none),
    // over the baseline's; then the last column.
    const auto ratioTable = [&](const char* heading, const char* last, const std::string& less, auto lastColumn) {
        report << heading;
        std::snprintf(line, sizeof line, "%-9s %10s %10s %10s %14s\n", "study", "BASIC", "IDT", "IVT", last);
        report << line;
        for (const auto& study : studies) {
            const std::string label = study.label;
            const double base = seconds("baseline/" + label);
            const double minus = less.empty() ? 0.0 : seconds(less + "/" + label);
            if (base <= 0 || minus < 0) continue;
            std::snprintf(line, sizeof line, "%-9s", study.label);
            report << line;
            for (const auto& filter : filters) {
                const double command = seconds("command_" + filter + "/" + label);
                if (command < 0) std::snprintf(line, sizeof line, " %10s", "-");
                else std::snprintf(line, sizeof line, " %9.2fx", (command - minus) / base);
                report << line;
            }
            report << lastColumn(base, minus) << '\n';
        }
    };
    ratioTable("\nWhole command / baseline (reading every joined gaze row of the study once), median\n"
               "processor time of a process of its own for each run (target: 20x150k at most 1.5x):\n",
               "baseline", "", [&](double base, double) {
                   std::snprintf(line, sizeof line, " %11.0f ms", base * 1000);
                   return std::string(line);
               });
    ratioTable("\nThe same without the backup copy of the study file (command - backup) / baseline; the\n"
               "copy alone costs as much as copying the file (backup / baseline in the last column):\n",
               "backup", "backup", [&](double base, double copy) {
                   std::snprintf(line, sizeof line, " %9.2fx", copy / base);
                   return std::string(line);
               });

    report << "\nCut at pauses longer than " << commands::kDefaultMaxGap
           << " ms / without a cut, median processor time (target: 20x150k at most 1.05):\n";
    for (const auto& study : studies) {
        std::snprintf(line, sizeof line, "  %-9s", study.label);
        report << line;
        for (const auto& filter : filters) {
            const double plain = seconds("command_" + filter + "/" + study.label);
            const double cut = seconds("cut_" + filter + "/" + study.label);
            if (plain <= 0 || cut < 0) std::snprintf(line, sizeof line, " %6s %10s", filter.c_str(), "-");
            else std::snprintf(line, sizeof line, " %6s %9.3fx", filter.c_str(), cut / plain);
            report << line;
        }
        report << '\n';
    }

    report << "\nProcessor time per joined gaze row, and 20x150k / 1x1M (target: at most 1.3):\n";
    for (const auto& filter : filters) {
        const auto one = collector.seconds.find("command_" + filter + "/1x1M");
        const auto many = collector.seconds.find("command_" + filter + "/20x150k");
        if (one == collector.seconds.end() || many == collector.seconds.end()) continue;
        const double perOne = one->second / static_cast<double>(joinedRows["1x1M"]);
        const double perMany = many->second / static_cast<double>(joinedRows["20x150k"]);
        std::snprintf(line, sizeof line, "  %-6s %7.2f us %7.2f us %6.2f\n", filter.c_str(), perOne * 1e6,
                      perMany * 1e6, perMany / perOne);
        report << line;
    }

    report << "\nPeak memory of the command above the parent process, one target (target: 1M at most\n"
              "400 MiB, 4.3M at most 1.6 GiB):\n";
    for (const auto& filter : filters) {
        const auto it = collector.peakMiB.find("command_" + filter + "/1x1M");
        if (it == collector.peakMiB.end()) continue;
        std::snprintf(line, sizeof line, "  %-6s 1,000,000 samples %8.1f MiB\n", filter.c_str(), it->second);
        report << line;
    }
    for (const auto& study : studies) {
        fs::remove(folder + "pristine-" + study.label + ".db3");
        fs::remove(folder + "study-" + study.label + ".db3");
    }
    const StudyShape hour = {"1x4.3M", 1, 4300000, 1};
    buildStudy(folder, "hour.db3", hour);
    for (const auto& filter : filters) {
        copyOver(folder + "hour.db3", folder + "hour-run.db3");
        const Measured m =
            inChild([&] { commands::generateFixationData(folder, "hour-run.db3", defaults(filter), {}); });
        std::snprintf(line, sizeof line, "  %-6s 4,300,000 samples %8.1f MiB  (%6.0f ms processor time)\n",
                      filter.c_str(), m.peakMiB, m.seconds * 1000);
        report << line;
    }
    report.flush();
    std::cout.rdbuf(console);
    benchmark::Shutdown();
    return 0;
}
