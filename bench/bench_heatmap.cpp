// Export Reading Heat Maps against the highlight export of the same runs, on the largest real
// srcML archive of the shared data (unpacked to a scratch file at run time): the 20-run study
// of the reading measures' benchmark, at 5,000 and at 50,000 fixations per run.
//
// Study: each run reads about a hundred of the archive's files, a stretch of one file at a
// time: mostly on to the next identifier, sometimes skipping ahead, sometimes back; one
// fixation in ten on a blank, one in twenty off the code; each fixation with the token XPath
// and syntactic context the mapping gives its position. Only files whose page names differ
// take part: both commands wait for the next second before a second page of one name in a
// folder, and those waits would measure the clock, not the work.
// Baseline: commands::exportFixationHighlighting of every run into a fresh folder.
// Measured: commands::exportReadingHeatMaps of every run (run pages, study pages, index) into
// a fresh folder.
//
// Also shown, as the floor of the work the heat pages keep: the reading measures of the same
// runs (the archive parsed, every run read and measured, nothing written), which the export
// does not need and the heat pages cannot do without.
//
// Every measurement runs in a forked child, as velmor-cli runs each command; baseline and
// command alternate, and the median and the least of each are shown.
#include "bench_child.h"
#include "core/mapping/reference_walk.h"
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

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("velmor-bench-heatmap-" + std::to_string(::getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string file(const std::string& name) const { return (dir / name).string(); }
};

void gunzip(const std::string& from, const std::string& to) {
    gzFile in = gzopen(from.c_str(), "rb");
    if (!in) throw std::runtime_error("cannot open " + from);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buf(1 << 20);
    int n = 0;
    while ((n = gzread(in, buf.data(), static_cast<unsigned>(buf.size()))) > 0) out.write(buf.data(), n);
    gzclose(in);
    if (n < 0 || !out) throw std::runtime_error("cannot unpack " + from);
}

// Discards what the export writes on standard output while it lives.
class QuietStdout {
    struct Null : std::streambuf {
        int overflow(int c) override { return c; }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    } null_;
    std::streambuf* old_;

public:
    QuietStdout() : old_(std::cout.rdbuf(&null_)) {}
    ~QuietStdout() { std::cout.rdbuf(old_); }
};

struct Identifier {
    std::int64_t line;
    std::int64_t column;
    std::string text;
};

struct Unit {
    std::string filename;
    SRCMLHandler::Unit node;
    std::vector<Identifier> identifiers;
};

std::vector<Identifier> identifiersOf(const std::vector<std::string>& lines) {
    std::vector<Identifier> found;
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string& line = lines[l];
        std::int64_t column = 0;  // code points before i
        for (std::size_t i = 0; i < line.size();) {
            const auto c = static_cast<unsigned char>(line[i]);
            if ((std::isalpha(c) || c == '_') && (i == 0 || !word(line[i - 1]))) {
                std::size_t end = i;
                while (end < line.size() && word(line[end])) ++end;
                found.push_back({static_cast<std::int64_t>(l + 1), column + 1, line.substr(i, end - i)});
                column += static_cast<std::int64_t>(end - i);
                i = end;
                continue;
            }
            if ((c & 0xC0) != 0x80) ++column;
            ++i;
        }
    }
    return found;
}

// The study of the reading measures' benchmark: kRuns runs of `per_run` fixations each.
void buildStudy(const std::string& folder, const std::string& name, std::vector<Unit>& units,
                int per_run) {
    {
        VelmorDB db;
        db.create(folder, name);
        db.close();
    }
    sqlite::Connection conn(platform::joinPath(folder, name));
    conn.exec("PRAGMA journal_mode = OFF");
    conn.exec("PRAGMA synchronous = OFF");
    conn.exec("BEGIN");
    sqlite::Statement run_row(conn, "INSERT INTO fixation_run (fixation_run_id, session_id, date_time, filter) "
                                    "VALUES (?, ?, 0, 'IVT,50,80')");
    sqlite::Statement session_row(conn, "INSERT INTO session (session_id, participant_id) VALUES (?, ?)");
    sqlite::Statement fix_row(conn,
                              "INSERT INTO fixation (fixation_id, fixation_run_id, fixation_order_number, duration, "
                              "source_file_line, source_file_col, token, syntactic_category, xpath) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    std::map<std::tuple<const Unit*, std::int64_t, std::int64_t>, std::pair<std::string, std::string>> mapped;
    std::mt19937_64 rng(42);
    std::int64_t fixation_id = 0;
    for (int r = 0; r < kRuns; ++r) {
        const std::int64_t run_id = 1700000000000 + r;
        session_row.bind(1, std::int64_t{r + 1});
        session_row.bind(2, "P" + std::to_string(r % 10 + 1));
        session_row.run();
        run_row.bind(1, run_id);
        run_row.bind(2, std::int64_t{r + 1});
        run_row.run();
        // A window of a hundred units that moves with the run, so runs share some of them.
        const auto unitOf = [&](std::size_t k) -> Unit& {
            return units[(static_cast<std::size_t>(r) * 50 + k % 100) % units.size()];
        };
        Unit* unit = &unitOf(0);
        std::size_t at = 0;
        for (int f = 0; f < per_run; ++f) {
            if (f % 500 == 0) {
                unit = &unitOf(rng());
                at = rng() % unit->identifiers.size();
            }
            const int step = static_cast<int>(rng() % 100);
            if (step < 70)
                at += 1;
            else if (step < 85)
                at += 2 + rng() % 10;
            else
                at -= std::min<std::size_t>(at, 1 + rng() % 30);
            at %= unit->identifiers.size();
            const Identifier& id = unit->identifiers[at];

            fix_row.bind(1, "f" + std::to_string(++fixation_id));
            fix_row.bind(2, run_id);
            fix_row.bind(3, std::int64_t{f + 1});
            fix_row.bind(4, static_cast<std::int64_t>(80 + rng() % 500));
            const int kind = static_cast<int>(rng() % 20);
            if (kind == 0) {  // off the code
                for (int c = 5; c <= 9; ++c) fix_row.bindNull(c);
                fix_row.run();
                continue;
            }
            std::int64_t column = id.column + static_cast<std::int64_t>(rng() % id.text.size());
            std::string token = id.text;
            if (kind <= 2) {  // on the blank before the identifier, where there is one
                token = "WHITESPACE";
                column = std::max<std::int64_t>(1, id.column - 1);
            }
            auto [it, is_new] = mapped.try_emplace({unit, id.line, column});
            if (is_new) it->second = test::referenceWalk(unit->node, id.line, column);
            fix_row.bind(5, id.line);
            fix_row.bind(6, column);
            fix_row.bind(7, token);
            fix_row.bind(8, it->second.second);
            fix_row.bind(9, it->second.first);
            fix_row.run();
        }
    }
    conn.exec("COMMIT");
}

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void compare(const Scratch& scratch, const std::string& archive, std::vector<Unit> units, int per_run) {
    const std::string folder = scratch.dir.string() + "/";
    const std::string name = "study-" + std::to_string(per_run) + ".db3";
    const auto t0 = std::chrono::steady_clock::now();
    {
        std::ostringstream quiet;
        const SRCMLHandler handler(archive, quiet);
        std::vector<Unit> found;
        for (Unit& unit : units) {
            unit.node = handler.findFileUnit(unit.filename);
            if (unit.node) found.push_back(unit);
        }
        buildStudy(folder, name, found, per_run);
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

    const auto measuresOnly = [&] {
        std::ostringstream quiet;
        const SRCMLHandler handler(archive, quiet);
        measures::ArchiveUnitLines unit_lines(handler);
        VelmorDB db;
        db.openForReading(folder, name);
        std::vector<measures::RunInfo> runs;
        std::vector<std::int64_t> ids;
        for (const Row& row : db.getFixationRunsWithParticipants()) {
            runs.push_back({std::get<std::int64_t>(row.at(0)), "", "", ""});
            ids.push_back(runs.back().run_id);
        }
        std::size_t done = 0, aois = 0;
        db.visitFixationSequences(ids, [&](std::int64_t, std::vector<measures::FixationRecord>& sequence) {
            aois += measures::measureRun(runs[done++], sequence, std::ref(unit_lines)).aois.size();
        });
        return aois;
    };

    std::vector<double> ours_wall, ours_cpu, base_wall, base_cpu, floor_cpu;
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
        floor_cpu.push_back(bench::inChild([] {}, measuresOnly).cpuSeconds);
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
    std::fflush(stdout);
}

std::string stemOf(const std::string& filename) {
    const auto slash = filename.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? filename : filename.substr(slash + 1);
    return base.substr(0, base.find('.'));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string packed = std::string(VELMOR_SHARED_DATA) + "/srcml/archive-large-java-design-patterns.xml.gz";
    if (!fs::exists(packed)) {
        std::printf("bench_heatmap: skipped, %s is absent\n", packed.c_str());
        return 0;
    }
    try {
        Scratch scratch;
        const std::string archive = scratch.file("archive.xml");
        gunzip(packed, archive);
        std::vector<Unit> units;
        std::set<std::string> stems;
        {
            std::ostringstream quiet;
            const SRCMLHandler handler(archive, quiet);
            // Every unit's name and text in one pass each.
            const auto names = handler.selectStrings("//src:unit[@filename]/@filename");
            const auto texts = handler.selectStrings("//src:unit[@filename]");
            std::set<std::string> seen;
            for (std::size_t i = 0; i < names.size() && i < texts.size(); ++i) {
                if (!seen.insert(names[i]).second) continue;  // the first unit of a name is the one found
                Unit unit{names[i], nullptr, identifiersOf(unitTextLines(texts[i]))};
                if (unit.identifiers.size() >= 20 && stems.insert(stemOf(names[i])).second) units.push_back(std::move(unit));
            }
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
