// Generate Fixation Data against its baseline, reading the gaze rows of every target
// and turning them into gaze vectors, on one target of 1,000,000 and of 100,000 rows;
// then the command's peak memory on databases cut into sessions or into targets.
#include "commands.h"
#include "database.h"
#include "fixation_filter/fixation_data.h"
#include "sqlite.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmor;

namespace {

// A scratch folder for the study files, removed with everything in it.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("velmor-bench-fixation-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string folder() const { return dir.string() + "/"; }
};

struct Layout {
    int sessions;
    int targets;  // per session
    std::int64_t rows_per_target;
};

// Eye-tracker-like gaze at 120 Hz: fixations of 100 to 500 ms with a few pixels of jitter,
// saccades of a handful of samples between them, about 2% lost samples and a blink now
// and then. Each target's rows follow one another in time.
void buildStudy(const std::string& folder, const std::string& name, const Layout& layout) {
    {
        VelmorDB db;
        db.create(folder, name);
        db.close();
    }
    sqlite::Connection conn(folder + name);
    conn.exec("PRAGMA journal_mode = OFF");
    conn.exec("PRAGMA synchronous = OFF");
    conn.exec("BEGIN");
    sqlite::Statement session(conn, "INSERT INTO session (session_id, participant_id) VALUES (?, 'p1')");
    sqlite::Statement gaze(conn,
                           "INSERT INTO gaze (event_time, session_id, calibration_id, participant_id, tracker_time, "
                           "system_time, x, y, left_pupil_diameter, left_validation, right_pupil_diameter, "
                           "right_validation) VALUES (?, ?, 1, 'p1', ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite::Statement context(conn,
                              "INSERT INTO ide_context (event_time, time_stamp, ide_type, gaze_target, gaze_target_type, "
                              "source_file_path, source_file_line, source_file_col, source_token, source_token_type, "
                              "source_token_xpath, source_token_syntactic_context) "
                              "VALUES (?, '2024-05-01T10:00:00', 'vscode', ?, 'text', ?, ?, ?, ?, 'name', ?, ?)");
    static const char* kContexts[] = {"unit->class->block->function->block->expr_stmt->expr->name",
                                      "unit->class->block->function->parameter_list->parameter->decl->type->name",
                                      "unit->class->block->decl_stmt->decl->init->expr->call->name",
                                      "unit->class->block->function->block->if_stmt->if->condition->expr->name"};
    std::mt19937_64 rng(20240501);
    std::normal_distribution<double> jitter(0.0, 3.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::int64_t event_time = 1;
    std::int64_t system_time = 1714557600000;
    for (int s = 1; s <= layout.sessions; ++s) {
        session.bind(1, std::int64_t{s});
        session.run();
        for (int t = 0; t < layout.targets; ++t) {
            const std::string target = "src/main/java/org/velmor/study/Target" + std::to_string(t) + ".java";
            double cx = 400, cy = 300;
            int dwell = 0, saccade = 0, blink = 0;
            double fromX = cx, fromY = cy, toX = cx, toY = cy;
            for (std::int64_t i = 0; i < layout.rows_per_target; ++i, ++event_time) {
                system_time += 8 + (i % 3 == 0 ? 1 : 0);
                double x, y;
                if (dwell == 0 && saccade == 0) {
                    fromX = cx, fromY = cy;
                    toX = 40 + unit(rng) * 1840, toY = 40 + unit(rng) * 1000;
                    saccade = 2 + static_cast<int>(unit(rng) * 5);
                    dwell = 12 + static_cast<int>(unit(rng) * 48);
                }
                if (saccade > 0) {
                    const double f = 1.0 / (saccade + 1);
                    cx = fromX + (toX - fromX) * (1 - f * saccade), cy = fromY + (toY - fromY) * (1 - f * saccade);
                    --saccade;
                    if (saccade == 0) cx = toX, cy = toY;
                    x = cx, y = cy;
                } else {
                    x = cx + jitter(rng), y = cy + jitter(rng);
                    --dwell;
                }
                if (blink == 0 && unit(rng) < 0.002) blink = 8 + static_cast<int>(unit(rng) * 16);
                const bool lost = blink > 0 || unit(rng) < 0.02;
                if (blink > 0) --blink;

                gaze.bind(1, event_time);
                gaze.bind(2, std::int64_t{s});
                gaze.bind(3, system_time * 1000);
                gaze.bind(4, system_time);
                if (lost) {
                    gaze.bind(5, -1.0);
                    gaze.bind(6, -1.0);
                } else {
                    gaze.bind(5, std::round(x * 10) / 10);
                    gaze.bind(6, std::round(y * 10) / 10);
                }
                gaze.bind(7, lost ? 0.0 : 3.2 + 0.1 * unit(rng));
                gaze.bind(8, lost ? 0 : 1);
                gaze.bind(9, lost ? 0.0 : 3.4 + 0.1 * unit(rng));
                gaze.bind(10, lost ? 0 : 1);
                gaze.run();

                const auto line = 1 + static_cast<std::int64_t>(std::max(0.0, y) / 18);
                const auto col = 1 + static_cast<std::int64_t>(std::max(0.0, x) / 9);
                context.bind(1, event_time);
                context.bind(2, target);
                context.bind(3, "/home/lab/study/" + target);
                context.bind(4, line);
                context.bind(5, col);
                context.bind(6, "identifier" + std::to_string(line % 40));
                context.bind(7, "/src:unit[@filename=\"" + target + "\"]/src:class[1]/src:block[1]/src:function[" +
                                    std::to_string(1 + line / 30) + "]/src:block[1]/src:expr_stmt[" +
                                    std::to_string(1 + line % 30) + "]/src:expr[1]/src:name[1]");
                context.bind(8, kContexts[line % 4]);
                context.run();
            }
        }
    }
    conn.exec("COMMIT");
}

std::vector<std::pair<std::int64_t, std::string>> targetsOf(const std::string& folder, const std::string& name) {
    VelmorDB db;
    db.create(folder, name);
    std::vector<std::pair<std::int64_t, std::string>> targets;
    for (const auto& s : db.getAllSessions()) {
        const auto id = std::get<std::int64_t>(s.at(0));
        for (const auto& t : db.getGazeTargetsForFixation(id)) targets.emplace_back(id, std::get<std::string>(t.at(0)));
    }
    db.close();
    return targets;
}

// What every fixation run has to do anyway: read each target's gaze rows and build its gaze vector.
std::size_t readAndConvert(const std::string& folder, const std::string& name,
                           const std::vector<std::pair<std::int64_t, std::string>>& targets) {
    VelmorDB db;
    db.create(folder, name);
    std::size_t entries = 0;
    for (const auto& [session, target] : targets) {
        const auto rows = db.getGazesForFixation(session, target);
        entries += buildRawGazeVector(rows).size();
    }
    db.close();
    return entries;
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

// The median time of every benchmark, by name.
class Collector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && run.iterations > 0)
                seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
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

    Scratch scratch;
    const std::string folder = scratch.folder();
    const std::vector<std::pair<std::int64_t, const char*>> sizes = {{1000000, "1M"}, {100000, "100k"}};
    const std::vector<std::string> filters = {"BASIC", "IDT", "IVT"};

    const auto started = std::chrono::steady_clock::now();
    for (const auto& [rows, label] : sizes) {
        const std::string pristine = std::string("pristine-") + label + ".db3";
        const std::string work = std::string("study-") + label + ".db3";
        buildStudy(folder, pristine, {1, 1, rows});
        copyOver(folder + pristine, folder + work);
        const auto targets = targetsOf(folder, work);
        const int repetitions = rows >= 1000000 ? 2 : 3;

        benchmark::RegisterBenchmark((std::string("baseline/") + label).c_str(),
                                     [=](benchmark::State& state) {
                                         measure(state, [&] {
                                             return inChild([&] { readAndConvert(folder, work, targets); });
                                         });
                                     })
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        for (const auto& filter : filters) {
            benchmark::RegisterBenchmark((std::string("command_") + filter + "/" + label).c_str(),
                                         [=](benchmark::State& state) {
                                             measure(state, [&] {
                                                 // Every run starts from the study without runs.
                                                 copyOver(folder + pristine, folder + work);
                                                 return inChild([&] {
                                                     commands::generateFixationData(folder, work, defaults(filter), {});
                                                 });
                                             });
                                         })
                ->Iterations(1)
                ->Repetitions(repetitions)
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
        }
    }
    const double buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::ostream report(console);
    report << "study files built in " << buildSeconds << " s\n";
    Collector collector;
    collector.SetOutputStream(&report);
    collector.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&collector);

    report << "\nWhole command / baseline (reading every target's rows and building its gaze vector),\n"
              "median processor time of a process of its own for each run:\n";
    char line[160];
    std::snprintf(line, sizeof line, "%-8s %10s %10s %10s %16s\n", "rows", "BASIC", "IDT", "IVT", "baseline");
    report << line;
    for (const auto& [rows, label] : sizes) {
        const auto base = collector.seconds.find(std::string("baseline/") + label);
        if (base == collector.seconds.end()) continue;
        std::snprintf(line, sizeof line, "%-8s", label);
        report << line;
        for (const auto& filter : filters) {
            const auto it = collector.seconds.find("command_" + filter + "/" + label);
            if (it == collector.seconds.end()) std::snprintf(line, sizeof line, " %10s", "-");
            else std::snprintf(line, sizeof line, " %9.2fx", it->second / base->second);
            report << line;
        }
        std::snprintf(line, sizeof line, " %13.0f ms\n", base->second * 1000);
        report << line;
    }
    for (const auto& [rows, label] : sizes) {
        fs::remove(folder + "pristine-" + label + ".db3");
        fs::remove(folder + "study-" + label + ".db3");
    }

    // Peak memory follows the rows of one target: the 1,000,000 rows of ten sessions need
    // what one session of 100,000 needs. Within a session the fixations keep their samples
    // until the run is written, so a session of several targets holds the samples of all.
    report << "\nPeak memory of the command (IDT) above the parent process (one target of 1M and of\n"
              "100k rows: see peak_MiB above):\n";
    const std::vector<std::pair<Layout, const char*>> layouts = {
        {{10, 1, 100000}, "10 sessions x 1 target x 100k rows"},
        {{1, 4, 100000}, "1 session x 4 targets x 100k rows"},
    };
    for (const auto& [layout, label] : layouts) {
        buildStudy(folder, "memory.db3", layout);
        const Measured m =
            inChild([&] { commands::generateFixationData(folder, "memory.db3", defaults("IDT"), {}); });
        std::snprintf(line, sizeof line, "  %-38s %8.1f MiB  %6.0f ms\n", label, m.peakMiB, m.wallSeconds * 1000);
        report << line;
        fs::remove(folder + "memory.db3");
    }
    report.flush();
    std::cout.rdbuf(console);
    benchmark::Shutdown();
    return 0;
}
