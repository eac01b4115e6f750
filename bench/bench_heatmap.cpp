// Export Reading Heat Maps against the highlight export of the same runs, on the largest real
// srcML archive of the shared data (unpacked to a scratch file at run time): the 20-run study
// of the reading measures' benchmark, at 5,000 and at 50,000 fixations per run.
//
// Study: each run reads about a hundred of the archive's files, a stretch of one file at a
// time: mostly on to the next identifier, sometimes skipping ahead, sometimes back; one
// fixation in ten on a blank, one in twenty off the code; each fixation with the token XPath
// and syntactic context the mapping gives its position, and its gaze samples at 60 Hz (gaze and
// fixation_gaze rows, which the reading-order figures read). Only files whose page names differ
// take part: both commands wait for the next second before a second page of one name in a
// folder, and those waits would measure the clock, not the work.
// Baseline: commands::exportFixationHighlighting of every run into a fresh folder.
// Measured: commands::exportReadingHeatMaps of every run (run pages with their reading-order
// figure and replay, study pages with a figure per run, index) into a fresh folder.
//
// Also shown, as the floor of the work the heat pages keep: the reading measures of the same
// runs (the archive parsed, every run read and measured, nothing written), which the export
// does not need and the heat pages cannot do without; and the same with each fixation's start
// time read from the gaze sample its row names, which the reading-order figures cannot do
// without.
//
// Every measurement runs in a forked child, as velmor-cli runs each command; baseline and
// command alternate, and the median and the least of each are shown.
#include "bench_child.h"
#include "bench_support.h"
#include "measures/database_measures.h"
#include "reading_study.h"
#include "commands/commands.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "export/exporter.h"
#include "mapping/srcml_handler.h"
#include "measures/reading_measures.h"
#include "platform.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using namespace velmor;

namespace {

constexpr int kRuns = 20;
constexpr int kRepetitions = 5;
constexpr int kSampleHz = 60;

using namespace velmor::bench;

struct Written {
    std::size_t pages = 0;
    std::uintmax_t bytes = 0;
};

Written folderSize(const fs::path& folder) {
    Written w;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The pages of the run and study folders; the index beside them is not a page.
        if (!entry.is_regular_file() || entry.path().extension() != ".html" || entry.path().parent_path() == folder)
            continue;
        ++w.pages;
        w.bytes += entry.file_size();
    }
    return w;
}

void compare(const Scratch& scratch, const std::string& archive, std::vector<ReadingUnit> units, int per_run) {
    const std::string folder = scratch.folder();
    const std::string name = "study-" + std::to_string(per_run) + ".db3";
    const auto t0 = std::chrono::steady_clock::now();
    {
        std::ostringstream quiet;
        const SRCMLHandler handler(archive, quiet);
        std::vector<ReadingUnit> found = unitsFoundIn(handler, std::move(units));
        buildReadingStudy(folder, name, found, kRuns, per_run, kSampleHz);
    }
    std::fprintf(stderr, "study of %d fixations per run written in %.1f s\n", per_run,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());

    const auto heatmaps = [&](const std::string& out) {
        fs::create_directory(out);
        const auto result = commands::exportReadingHeatMaps(folder, name, archive, out, VELMOR_PAGE_SCRIPT, {}, {});
        return result.run_pages + result.study_pages;
    };
    const auto exportAll = [&](const std::string& out) {
        fs::create_directory(out);
        QuietStdout quiet;
        return commands::exportFixationHighlighting(folder, name, archive, out, VELMOR_PAGE_SCRIPT, {}).pages;
    };

    const auto measuresOnly = [&](bool with_start_times) {
        std::ostringstream quiet;
        const SRCMLHandler handler(archive, quiet);
        measures::ArchiveUnitLines unit_lines(handler);
        VelmorDB db;
        db.openForReading(folder, name);
        std::vector<measures::RunInfo> runs;
        std::vector<std::int64_t> ids;
        for (const Row& row : MeasuresQueries(db).getFixationRunsWithParticipants()) {
            runs.push_back({std::get<std::int64_t>(row.at(0)), "", "", ""});
            ids.push_back(runs.back().run_id);
        }
        std::size_t done = 0, aois = 0;
        MeasuresQueries(db).visitFixationSequences(ids, [&](std::int64_t, std::vector<measures::FixationRecord>& sequence) {
            aois += measures::measureRun(runs[done++], sequence, std::ref(unit_lines)).aois.size();
        }, with_start_times);
        return aois;
    };

    std::vector<double> ours_wall, ours_cpu, base_wall, base_cpu, floor_cpu, timed_floor_cpu;
    Written ours_written, base_written;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        const std::string out_ours = scratch.file("heat-" + std::to_string(rep));
        const std::string out_base = scratch.file("export-" + std::to_string(rep));
        const auto ours = [&] { return bench::inChild([] {}, [&] { return heatmaps(out_ours); }); };
        const auto base = [&] { return bench::inChild([] {}, [&] { return exportAll(out_base); }); };
        bench::Measurement o, b;
        if (rep % 2 == 0) {
            o = ours();
            b = base();
        } else {
            b = base();
            o = ours();
        }
        ours_written = folderSize(out_ours);
        base_written = folderSize(out_base);
        if (o.detail != ours_written.pages || b.detail != base_written.pages)
            throw std::runtime_error("the pages counted and the pages found differ");
        std::error_code ec;
        fs::remove_all(out_ours, ec);
        fs::remove_all(out_base, ec);
        ours_wall.push_back(o.seconds);
        ours_cpu.push_back(o.cpuSeconds);
        base_wall.push_back(b.seconds);
        base_cpu.push_back(b.cpuSeconds);
        floor_cpu.push_back(bench::inChild([] {}, [&] { return measuresOnly(false); }).cpuSeconds);
        timed_floor_cpu.push_back(bench::inChild([] {}, [&] { return measuresOnly(true); }).cpuSeconds);
    }

    std::printf("%d runs x %d fixations (database %.0f MB)\n", kRuns, per_run,
                static_cast<double>(fs::file_size(folder + name)) / 1e6);
    std::printf("  written: heat maps %zu pages (index not counted), %.1f MB; export %zu pages, %.1f MB\n",
                ours_written.pages, static_cast<double>(ours_written.bytes) / 1e6, base_written.pages,
                static_cast<double>(base_written.bytes) / 1e6);
    std::printf("  median: heat maps %.3f s (cpu %.3f), export %.3f s (cpu %.3f); ratio wall %.2f, cpu %.2f\n",
                median(ours_wall), median(ours_cpu), median(base_wall), median(base_cpu),
                median(ours_wall) / median(base_wall), median(ours_cpu) / median(base_cpu));
    std::printf("  least:  heat maps %.3f s (cpu %.3f), export %.3f s (cpu %.3f); ratio wall %.2f, cpu %.2f\n",
                least(ours_wall), least(ours_cpu), least(base_wall), least(base_cpu),
                least(ours_wall) / least(base_wall), least(ours_cpu) / least(base_cpu));
    std::printf("  floor: the reading measures of the runs, cpu median %.3f, least %.3f s (%.2f, %.2f of the export);\n"
                "         the pages beyond it, cpu median %.3f s\n",
                median(floor_cpu), least(floor_cpu), median(floor_cpu) / median(base_cpu),
                least(floor_cpu) / least(base_cpu), median(ours_cpu) - median(floor_cpu));
    std::printf("  floor with the figures' reads: the same with each fixation's start time read from its first\n"
                "         sample, cpu median %.3f s (%.2f of the export); the pages beyond it, cpu median %.3f s\n",
                median(timed_floor_cpu), median(timed_floor_cpu) / median(base_cpu),
                median(ours_cpu) - median(timed_floor_cpu));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string packed = std::string(VELMOR_SHARED_DATA) + "/srcml/archive-large-java-design-patterns.xml.gz";
    if (!fs::exists(packed)) {
        std::printf("bench_heatmap: skipped, %s is absent\n", packed.c_str());
        return 0;
    }
    try {
        Scratch scratch("heatmap");
        const std::string archive = scratch.file("archive.xml");
        gunzip(packed, archive);
        std::vector<ReadingUnit> units;
        {
            std::ostringstream quiet;
            const SRCMLHandler handler(archive, quiet);
            std::set<std::string> stems;
            for (ReadingUnit& unit : readingUnitsOf(handler))
                if (stems.insert(stemOf(unit.filename)).second) units.push_back(std::move(unit));
        }
        std::printf("archive: %zu units with identifiers and page names of their own\n", units.size());
        for (const auto per_run : bench::sizesFrom(argc, argv, {5000, 50000}))
            compare(scratch, archive, units, static_cast<int>(per_run));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_heatmap: %s\n", e.what());
        return 1;
    }
    return 0;
}
