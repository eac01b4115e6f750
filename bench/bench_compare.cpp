// Compare Runs against the reading measures of the same runs: 20 and 60 fixation runs of 5,000
// fixations each on 10 files, the ten units taken from the largest real srcML archive of the
// shared data (unpacked at run time) into an archive of their own.
//
// Study: as the measures' benchmark writes it (bench/reading_study.h): each run reads a stretch
// of one file at a time, mostly on to the next identifier, sometimes skipping ahead, sometimes
// back; one fixation in ten on a blank, one in twenty off the code; participants P1 to P10.
// Baseline: commands::writeReadingMeasures on the same study and archive.
// Measured: commands::compareRuns without the pairs of run_similarity.csv (the rest of its
// tables and compare.html written), which the target holds to at most 1.5 times the baseline,
// in wall and in processor time.
// The pairs: measures::runPairs on the runs' comparisons (read beforehand, not timed), which grow
// with the square of the runs on each file; shown as the time per alignment cell (a cell of a
// Needleman–Wunsch or Levenshtein table), with its peak memory beside that of reading the runs.
// Also shown once: the whole command, pairs included.
//
// Every measurement runs in a forked child; baseline and command alternate, and the median and
// the least of each are shown.
#include "bench_child.h"
#include "bench_support.h"
#include "commands/commands.h"
#include "db/database.h"
#include "mapping/srcml_handler.h"
#include "measures/compare_measures.h"
#include "measures/database_measures.h"
#include "measures/reading_measures.h"
#include "reading_study.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmor;
using namespace velmor::bench;

namespace {

constexpr int kFiles = 10;
constexpr int kPerRun = 5000;
constexpr int kRepetitions = 3;

// The archive of the units named `names`, cut out of the archive text `whole` (whose units hold
// no units of their own) under its root element.
std::string archiveOf(const std::string& whole, const std::vector<std::string>& names) {
    const std::size_t root = whole.find("<unit");
    const std::size_t root_end = whole.find('>', root);
    if (root == std::string::npos || root_end == std::string::npos) throw std::runtime_error("no root unit");
    std::string out = whole.substr(0, root_end + 1) + "\n\n";
    for (const std::string& name : names) {
        const std::size_t at = whole.find("filename=\"" + name + "\"", root_end);
        if (at == std::string::npos) throw std::runtime_error("no unit " + name);
        const std::size_t begin = whole.rfind("<unit", at);
        const std::size_t end = whole.find("</unit>", at);
        out += whole.substr(begin, end + 7 - begin) + "\n\n";
    }
    return out + "</unit>\n";
}

std::uint64_t measuresCommand(const std::string& folder, const std::string& name, const std::string& archive,
                              const std::string& out) {
    fs::create_directory(out);
    const auto result = commands::writeReadingMeasures(folder, name, archive, out, {});
    return result.runs;
}

std::uint64_t compareCommand(const std::string& folder, const std::string& name, const std::string& archive,
                             const std::string& out, bool pairs) {
    fs::create_directory(out);
    commands::CompareSettings settings;
    settings.pairs = pairs;
    const auto result = commands::compareRuns(folder, name, archive, out, settings, {});
    return pairs ? result.alignment_cells : result.runs;
}

// The comparisons of every run of the study, read as the command reads them.
std::vector<measures::RunComparison> readComparisons(const std::string& folder, const std::string& name,
                                                     const std::string& archive_path) {
    VelmorDB db;
    db.openForReading(folder, name);
    std::ostringstream quiet;
    const SRCMLHandler archive(archive_path, quiet);
    measures::ArchiveUnitLines unit_lines(archive);
    measures::CodeFiles code(std::ref(unit_lines));
    measures::TokenNumbers tokens;
    std::vector<measures::RunInfo> infos = MeasuresQueries(db).getFixationRunInfos();
    std::vector<std::int64_t> ids;
    for (const auto& run : infos) ids.push_back(run.run_id);
    std::vector<measures::RunComparison> runs;
    std::size_t done = 0;
    MeasuresQueries(db).visitFixationSequences(ids, [&](std::int64_t, std::vector<measures::FixationRecord>& sequence) {
        const measures::RunReading reading = measures::measureRun(infos[done++], sequence, std::ref(unit_lines));
        runs.push_back(measures::compareRun(reading, sequence, code, {}, tokens));
    });
    db.close();
    return runs;
}

void compare(const Scratch& scratch, const std::string& archive, std::vector<ReadingUnit> units, int runs) {
    const std::string folder = scratch.folder();
    const std::string name = "study-" + std::to_string(runs) + ".db3";
    {
        std::ostringstream quiet;
        const SRCMLHandler handler(archive, quiet);
        std::vector<ReadingUnit> found = unitsFoundIn(handler, std::move(units));
        if (found.size() != static_cast<std::size_t>(kFiles)) throw std::runtime_error("the unit search missed a unit");
        buildReadingStudy(folder, name, found, runs, kPerRun);
    }
    std::vector<double> ours_wall, ours_cpu, base_wall, base_cpu;
    long ours_rss = 0, base_rss = 0;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        const auto ours = [&] {
            const auto m = inChild([] {}, [&] { return compareCommand(folder, name, archive, scratch.file("out"), false); });
            fs::remove_all(scratch.file("out"));
            return m;
        };
        const auto base = [&] {
            const auto m = inChild([] {}, [&] { return measuresCommand(folder, name, archive, scratch.file("out")); });
            fs::remove_all(scratch.file("out"));
            return m;
        };
        Measurement o, b;
        if (rep % 2 == 0) {
            o = ours();
            b = base();
        } else {
            b = base();
            o = ours();
        }
        if (o.detail != static_cast<std::uint64_t>(runs) || b.detail != static_cast<std::uint64_t>(runs))
            throw std::runtime_error("the commands read " + std::to_string(o.detail) + " and " +
                                     std::to_string(b.detail) + " runs");
        ours_wall.push_back(o.seconds);
        ours_cpu.push_back(o.cpuSeconds);
        base_wall.push_back(b.seconds);
        base_cpu.push_back(b.cpuSeconds);
        ours_rss = std::max(ours_rss, o.maxRssKb);
        base_rss = std::max(base_rss, b.maxRssKb);
    }

    // The pairs alone, on comparisons read beforehand in the same child.
    std::vector<measures::RunComparison> comparisons;
    std::vector<double> pair_wall, pair_cpu;
    std::uint64_t cells = 0;
    long read_rss = 0, pair_rss = 0;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        const auto m = inChild([&] { comparisons = readComparisons(folder, name, archive); },
                               [&] {
                                   std::uint64_t n = 0;
                                   for (const auto& p : measures::runPairs(comparisons)) n += p.cells;
                                   return n;
                               });
        cells = m.detail;
        pair_wall.push_back(m.seconds);
        pair_cpu.push_back(m.cpuSeconds);
        pair_rss = std::max(pair_rss, m.maxRssKb);
    }
    const auto read = inChild([&] { comparisons = readComparisons(folder, name, archive); }, [] { return 0; });
    read_rss = read.maxRssKb;
    const auto whole = inChild([] {}, [&] { return compareCommand(folder, name, archive, scratch.file("out"), true); });
    fs::remove_all(scratch.file("out"));

    std::printf("%d runs x %d fixations on %d files (database %.0f MB)\n", runs, kPerRun, kFiles,
                static_cast<double>(fs::file_size(folder + name)) / 1e6);
    std::printf("  median: compare without pairs %.3f s (cpu %.3f), measures %.3f s (cpu %.3f); ratio wall %.2f, cpu %.2f\n",
                median(ours_wall), median(ours_cpu), median(base_wall), median(base_cpu),
                median(ours_wall) / median(base_wall), median(ours_cpu) / median(base_cpu));
    std::printf("  least:  compare without pairs %.3f s (cpu %.3f), measures %.3f s (cpu %.3f); ratio wall %.2f, cpu %.2f\n",
                least(ours_wall), least(ours_cpu), least(base_wall), least(base_cpu),
                least(ours_wall) / least(base_wall), least(ours_cpu) / least(base_cpu));
    std::printf("  peak memory: compare without pairs %.0f MB, measures %.0f MB\n", static_cast<double>(ours_rss) / 1024.0,
                static_cast<double>(base_rss) / 1024.0);
    std::printf("  pairs: %.3e alignment cells in %.3f s (cpu %.3f), median; %.2f ns (cpu %.2f ns) per cell; "
                "least %.2f ns per cell\n",
                static_cast<double>(cells), median(pair_wall), median(pair_cpu),
                median(pair_wall) / static_cast<double>(cells) * 1e9, median(pair_cpu) / static_cast<double>(cells) * 1e9,
                least(pair_wall) / static_cast<double>(cells) * 1e9);
    std::printf("  peak memory: the runs' comparisons read %.0f MB, and with the pairs computed %.0f MB\n",
                static_cast<double>(read_rss) / 1024.0, static_cast<double>(pair_rss) / 1024.0);
    std::printf("  the whole command, pairs included: %.3f s (cpu %.3f)\n", whole.seconds, whole.cpuSeconds);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string packed = std::string(VELMOR_SHARED_DATA) + "/srcml/archive-large-java-design-patterns.xml.gz";
    if (!fs::exists(packed)) {
        std::printf("bench_compare: skipped, %s is absent\n", packed.c_str());
        return 0;
    }
    try {
        Scratch scratch("compare");
        const std::string large = scratch.file("large.xml");
        gunzip(packed, large);
        // Ten units of a hundred lines or more, the first in the archive's order, cut out in a
        // child of their own, so that the large archive's memory is not inherited by the
        // measurements' children.
        const std::string archive = scratch.file("archive.xml");
        inChild([] {}, [&] {
            std::vector<std::string> names;
            {
                std::ostringstream quiet;
                const SRCMLHandler handler(large, quiet);
                for (ReadingUnit& unit : readingUnitsOf(handler)) {
                    if (unit.identifiers.size() < 150 || unit.identifiers.back().line < 100) continue;
                    names.push_back(unit.filename);
                    if (names.size() == static_cast<std::size_t>(kFiles)) break;
                }
            }
            std::ifstream in(large, std::ios::binary);
            std::stringstream whole;
            whole << in.rdbuf();
            std::ofstream(archive, std::ios::binary) << archiveOf(whole.str(), names);
            return names.size();
        });
        fs::remove(large);
        std::vector<ReadingUnit> units;
        {
            std::ostringstream quiet;
            const SRCMLHandler handler(archive, quiet);
            units = readingUnitsOf(handler);
        }
        std::printf("archive: %zu units, %.1f MB\n", units.size(), static_cast<double>(fs::file_size(archive)) / 1e6);
        for (const auto runs : sizesFrom(argc, argv, {20, 60})) compare(scratch, archive, units, static_cast<int>(runs));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_compare: %s\n", e.what());
        return 1;
    }
    return 0;
}
