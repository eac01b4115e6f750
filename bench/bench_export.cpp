// Export Fixation Highlighting against its baseline: parsing the archive once and writing
// the same pages unmarked. A study of 20 fixation runs over the largest srcML archive of the
// shared data (unpacked to a scratch file at run time), at two sizes; then, apart, the cost
// of the waits for a free page name when units of one run share a name.
#include "bench_child.h"
#include "bench_support.h"
#include "commands/commands.h"
#include "db/database.h"
#include "export/exporter.h"
#include "platform.h"
#include "mapping/srcml_handler.h"
#include "db/sqlite.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmor;

namespace {

constexpr int kRuns = 20;
constexpr int kRepetitions = 7;

using namespace velmor::bench;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Timing {
    double wall;
    double cpu;
};

template <typename F>
Timing timed(F&& f) {
    const double c0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), cpuSeconds() - c0};
}

struct Unit {
    std::string filename;
    std::vector<exporter::TokenLocation> identifiers;  // every identifier occurrence, columns in code points
};

// One run of the study: its units in order of first appearance.
using RunUnits = std::vector<const Unit*>;

// Writes the study: kRuns runs, each fixating `units_per_run` units (distinct page names
// within a run) `fixations_per_unit` times, at random columns of random identifiers, with
// one row in ten on whitespace. Returns each run's units in the order the export meets them.
std::vector<RunUnits> buildStudy(const std::string& folder, const std::string& name, const std::vector<Unit>& units,
                                 int units_per_run, int fixations_per_unit) {
    {
        VelmorDB db;
        db.create(folder, name);
        db.close();
    }
    sqlite::Connection conn(platform::joinPath(folder, name));
    conn.exec("PRAGMA journal_mode = OFF");
    conn.exec("PRAGMA synchronous = OFF");
    conn.exec("BEGIN");
    sqlite::Statement run_row(conn, "INSERT INTO fixation_run (fixation_run_id, session_id, date_time, filter) VALUES (?, ?, 0, 'IVT,50,80')");
    sqlite::Statement fix_row(conn,
                              "INSERT INTO fixation (fixation_id, fixation_run_id, fixation_order_number, "
                              "source_file_line, source_file_col, token, syntactic_category, xpath) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    std::mt19937_64 rng(42);
    std::vector<RunUnits> runs;
    std::int64_t fixation_id = 0;
    for (int r = 0; r < kRuns; ++r) {
        const std::int64_t run_id = 1700000000000 + r;
        run_row.bind(1, run_id);
        run_row.bind(2, std::int64_t{r + 1});
        run_row.run();
        // A window over the units that moves with the run, so runs share some units.
        std::vector<const Unit*> chosen;
        for (int i = 0; i < units_per_run; ++i)
            chosen.push_back(&units[(static_cast<std::size_t>(r) * units_per_run / 2 + i) % units.size()]);
        std::vector<std::pair<const Unit*, exporter::TokenLocation>> fixations;
        for (const Unit* unit : chosen) {
            for (int f = 0; f < fixations_per_unit; ++f) {
                exporter::TokenLocation loc = unit->identifiers[rng() % unit->identifiers.size()];
                loc.column += static_cast<std::int64_t>(rng() % loc.token.size());
                if (rng() % 10 == 0) loc.token = "WHITESPACE";
                fixations.emplace_back(unit, loc);
            }
        }
        std::shuffle(fixations.begin(), fixations.end(), rng);  // fixations come in time order, not by file
        std::int64_t order = 0;
        for (const auto& [unit, loc] : fixations) {
            const std::string step = "//src:unit[@filename=" + xpathLiteral(unit->filename) + "]";
            fix_row.bind(1, "f" + std::to_string(++fixation_id));
            fix_row.bind(2, run_id);
            fix_row.bind(3, ++order);
            fix_row.bind(4, loc.line);
            fix_row.bind(5, loc.column);
            fix_row.bind(6, loc.token);
            fix_row.bind(7, "unit->class->block->name");
            fix_row.bind(8, step + "/src:class[@pos:start='1:1' and @pos:end='99:1']/src:name[@pos:start='" +
                                std::to_string(loc.line) + ":1' and @pos:end='" + std::to_string(loc.line) + ":9']");
            fix_row.run();
        }
        // The export meets the units in the order of their first row by line and column.
        std::vector<const Unit*> order_met;
        std::set<const Unit*> seen;
        std::vector<std::pair<const Unit*, exporter::TokenLocation>> sorted = fixations;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return a.second.line != b.second.line ? a.second.line < b.second.line : a.second.column < b.second.column;
        });
        for (const auto& [unit, loc] : sorted)
            if (loc.token != "WHITESPACE" && seen.insert(unit).second) order_met.push_back(unit);
        runs.push_back(order_met);
    }
    conn.exec("COMMIT");
    return runs;
}

// The baseline: one parse of the archive, one pass over its units, and for every run the
// same pages as the export, unmarked, with the page script beside them.
std::size_t writeUnmarkedPages(const std::string& archive_path, const std::vector<RunUnits>& runs,
                               const std::string& out, const std::string& script) {
    std::ostringstream quiet;
    const SRCMLHandler archive(archive_path, quiet);
    const auto names = archive.selectStrings("//src:unit[@filename]/@filename");
    auto texts = archive.selectStrings("//src:unit[@filename]");
    std::map<std::string, std::string> by_name;
    for (std::size_t i = 0; i < names.size(); ++i) by_name.try_emplace(names[i], std::move(texts[i]));

    std::size_t pages = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::string folder = platform::joinPath(out, std::to_string(1700000000000 + static_cast<long long>(r)));
        fs::create_directory(folder);
        for (const Unit* unit : runs[r]) {
            const auto lines = unitTextLines(by_name.at(unit->filename));
            const std::string slash_name = unit->filename.substr(unit->filename.find_last_of('/') + 1);
            const std::string page = platform::joinPath(
                folder, stemOf(unit->filename) + "-" + platform::intToText(platform::epochSecondsRounded()) + ".html");
            std::ofstream html(page, std::ios::binary);
            html << "<HTML><HEAD><SCRIPT src=\"run_prettify.js\"></SCRIPT><TITLE>" << slash_name
                 << "</TITLE></HEAD><BODY>\n<PRE><CODE class=\"prettyprint\">\n";
            for (const std::string& line : lines) html << exporter::escapeLine(line);
            html << "</CODE></PRE>\n</BODY></HTML>\n";
            ++pages;
        }
        fs::copy_file(script, platform::joinPath(folder, "run_prettify.js"), fs::copy_options::overwrite_existing);
    }
    return pages;
}

void compare(const Scratch& scratch, const std::string& archive, const std::vector<Unit>& units, int units_per_run,
             int fixations_per_unit) {
    const std::string db_name = "study-" + std::to_string(units_per_run) + ".db3";
    const auto runs = buildStudy(scratch.folder(), db_name, units, units_per_run, fixations_per_unit);
    std::size_t expected_pages = 0;
    for (const auto& r : runs) expected_pages += r.size();

    // Two ways, each alternating which side goes first so that neither always meets a warm or
    // a cold cache. In this process, as the window runs the command: the heap is warm, but
    // freeing a parsed archive leaves work to whichever code allocates next, on either side.
    // In a process of its own for each side, as `velmor-cli export` runs: every page of memory
    // is new to the process. All the measurements in this process come first, after one pair
    // that is not counted: a child made by fork() shares the parent's pages until either
    // writes, so a measurement here right after a child would pay for that sharing.
    struct Times {
        std::vector<double> ours_wall, ours_cpu, base_wall, base_cpu;
    } here, fresh;
    for (const bool inChild : {false, true}) {
        // The children start from this process's heap: its free pages go back to the system
        // first, or every child would copy them on writing.
        if (inChild) malloc_trim(0);
        for (int rep = inChild ? 0 : -1; rep < kRepetitions; ++rep) {
            const std::string tag = std::to_string(units_per_run) + "-" + std::to_string(rep);
            const std::string out_ours = scratch.file("ours-" + tag);
            const std::string out_base = scratch.file("base-" + tag);
            fs::create_directory(out_ours);
            fs::create_directory(out_base);
            const auto exportAll = [&] {
                QuietStdout quiet;
                const auto result = commands::exportFixationHighlighting(scratch.folder(), db_name, archive,
                                                                         out_ours, VELMOR_PAGE_SCRIPT, {});
                if (result.runs != runs.size()) throw std::runtime_error("the export wrote the wrong number of runs");
                return result.pages;
            };
            const auto writeBase = [&] { return writeUnmarkedPages(archive, runs, out_base, VELMOR_PAGE_SCRIPT); };
            const auto measure = [&](const std::function<std::size_t()>& work) {
                if (inChild) return bench::inChild([] {}, work);
                bench::Measurement m;
                const Timing t = timed([&] { m.detail = work(); });
                m.seconds = t.wall;
                m.cpuSeconds = t.cpu;
                return m;
            };
            bench::Measurement ours{}, base{};
            if (rep % 2 == 0) {
                ours = measure(exportAll);
                base = measure(writeBase);
            } else {
                base = measure(writeBase);
                ours = measure(exportAll);
            }
            if (ours.detail != expected_pages || base.detail != expected_pages)
                throw std::runtime_error("the export wrote " + std::to_string(ours.detail) + " pages, the baseline " +
                                         std::to_string(base.detail) + ", expected " + std::to_string(expected_pages));
            std::error_code ec;
            fs::remove_all(out_ours, ec);
            fs::remove_all(out_base, ec);
            if (rep < 0) continue;  // the pair that warms the heap up
            Times& times = inChild ? fresh : here;
            times.ours_wall.push_back(ours.seconds);
            times.ours_cpu.push_back(ours.cpuSeconds);
            times.base_wall.push_back(base.seconds);
            times.base_cpu.push_back(base.cpuSeconds);
        }
    }
    // Medians, and the least of the repetitions: on a shared machine the least time is the
    // one least disturbed by other work. And the median of each repetition's own ratio: the
    // two sides of a pair ran back to back, so a slow spell of the machine tends to touch both.
    std::printf("%2d runs x %3d units x %3d fixations (%zu pages, %zu rows): waits for a page name: 0\n", kRuns,
                units_per_run, fixations_per_unit, expected_pages,
                static_cast<std::size_t>(kRuns) * units_per_run * fixations_per_unit);
    for (const bool inChild : {false, true}) {
        const Times& t = inChild ? fresh : here;
        std::vector<double> pair_ratios;
        for (std::size_t i = 0; i < t.ours_cpu.size(); ++i) pair_ratios.push_back(t.ours_cpu[i] / t.base_cpu[i]);
        std::printf("  %s\n"
                    "    median: export %.3f s (cpu %.3f), baseline %.3f s (cpu %.3f); ratio wall %.2f, cpu %.2f\n"
                    "    least:  export %.3f s (cpu %.3f), baseline %.3f s (cpu %.3f); ratio wall %.2f, cpu %.2f\n"
                    "    cpu ratio of each pair: median %.2f, range %.2f to %.2f\n",
                    inChild ? "each in a process of its own (as velmor-cli export):"
                            : "in this process, one after the other (as the window):",
                    median(t.ours_wall), median(t.ours_cpu), median(t.base_wall), median(t.base_cpu),
                    median(t.ours_wall) / median(t.base_wall), median(t.ours_cpu) / median(t.base_cpu),
                    least(t.ours_wall), least(t.ours_cpu), least(t.base_wall), least(t.base_cpu),
                    least(t.ours_wall) / least(t.base_wall), least(t.ours_cpu) / least(t.base_cpu),
                    median(pair_ratios), least(pair_ratios),
                    *std::max_element(pair_ratios.begin(), pair_ratios.end()));
    }
    std::fflush(stdout);
}

// The waits apart: one run over `same` units that share one page name, against one run over
// as many units with distinct names.
void nameWaits(const Scratch& scratch, const std::string& archive, const std::vector<Unit>& shared_stem,
               const std::vector<Unit>& distinct) {
    const auto oneRun = [&](const std::vector<Unit>& units, const std::string& tag) {
        const std::string db_name = "waits-" + tag + ".db3";
        buildStudy(scratch.folder(), db_name, units, static_cast<int>(units.size()), 5);
        // Keep only the first run: a single run folder.
        {
            sqlite::Connection conn(scratch.file(db_name));
            conn.exec("DELETE FROM fixation WHERE fixation_run_id <> 1700000000000");
        }
        const std::string out = scratch.file("waits-out-" + tag);
        fs::create_directory(out);
        return timed([&] {
                   QuietStdout quiet;
                   commands::exportFixationHighlighting(scratch.folder(), db_name, archive, out,
                                                        VELMOR_PAGE_SCRIPT, {});
               })
            .wall;
    };
    const double waiting = oneRun(shared_stem, "shared");
    const double free = oneRun(distinct, "distinct");
    std::printf("page-name waits: one run of %zu units named %s: %.3f s; of %zu units with distinct names: %.3f s; "
                "%.2f s per wait (%zu waits)\n",
                shared_stem.size(), shared_stem.front().filename.substr(shared_stem.front().filename.rfind('/') + 1).c_str(),
                waiting, distinct.size(), free, (waiting - free) / static_cast<double>(shared_stem.size() - 1),
                shared_stem.size() - 1);
}

}  // namespace

int main() {
    const std::string packed = std::string(VELMOR_SHARED_DATA) + "/srcml/archive-large-java-design-patterns.xml.gz";
    if (!fs::exists(packed)) {
        std::printf("bench_export: skipped, %s is absent\n", packed.c_str());
        return 0;
    }
    try {
        Scratch scratch("export");
        const std::string archive = scratch.file("archive.xml");
        gunzip(packed, archive);

        // The units, and the identifiers of each, read with the handler the export uses.
        std::vector<Unit> all;
        {
            std::ostringstream quiet;
            const SRCMLHandler handler(archive, quiet);
            for (const std::string& name : handler.selectStrings("//src:unit[@filename]/@filename")) {
                Unit unit{name, identifiersOf(handler.getFileUnitText("//src:unit[@filename=" + xpathLiteral(name) + "]"))};
                if (!unit.identifiers.empty()) all.push_back(std::move(unit));
            }
        }
        // Units with distinct page names (the export would wait for each repeated one), and
        // the largest group of units sharing a name.
        std::vector<Unit> distinct;
        std::map<std::string, std::vector<Unit>> by_stem;
        for (const Unit& unit : all) by_stem[stemOf(unit.filename)].push_back(unit);
        const std::vector<Unit>* largest = nullptr;
        for (const auto& [stem, group] : by_stem) {
            distinct.push_back(group.front());
            if (!largest || group.size() > largest->size()) largest = &group;
        }
        std::printf("archive: %zu units, %zu distinct page names\n", all.size(), distinct.size());

        compare(scratch, archive, distinct, 10, 20);
        compare(scratch, archive, distinct, 100, 100);

        std::vector<Unit> shared(largest->begin(), largest->begin() + std::min<std::size_t>(4, largest->size()));
        std::vector<Unit> free(distinct.begin(), distinct.begin() + static_cast<std::ptrdiff_t>(shared.size()));
        nameWaits(scratch, archive, shared, free);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_export: %s\n", e.what());
        return 1;
    }
    return 0;
}
