// Write Reading Measures against its baseline, on the largest real srcML archive of the shared
// data (1,991 Java units, 31 MB, unpacked to a scratch file at run time): 20 fixation runs of
// 5,000 and of 50,000 fixations.
//
// Study: each run reads about a hundred of the archive's files, a stretch of one file at a
// time: mostly on to the next identifier, sometimes skipping ahead, sometimes back; one
// fixation in ten on a blank, one in twenty off the code. Each fixation carries the token XPath
// and syntactic context that the mapping gives its position, as stored fixations do.
// Baseline: parsing the archive, and reading every fixation row once (the columns the
// measures read, each value touched).
// Measured: commands::writeReadingMeasures until both tables are written.
// Also shown: the floor of the command's work, the baseline with what the command must do
// besides (the archive's unit texts, in which tokens are placed, and writing tables of the
// same size); and the fixation rows read run by run, by the stretches the command reads them from
// and by the plain query per run (WHERE fixation_run_id = ? ORDER BY fixation_order_number),
// which reads the whole table once per run.
//
// Every measurement runs in a forked child, so that the peak resident memory it reports is its
// own; baseline and command alternate, and the median and the least of each are shown.
// Last, the peak memory of velmor-cli measures (a process of its own) at 5 runs and at 20 runs of
// the larger size.
#include "bench_child.h"
#include "bench_support.h"
#include "measures/database_measures.h"
#include "reading_study.h"
#include "commands/commands.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "export/exporter.h"
#include "mapping/srcml_handler.h"
#include "mapping/token_place.h"
#include "measures/csv.h"
#include "new_file.h"
#include "measures/reading_measures.h"
#include "platform.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;
using namespace velmor;

namespace {

constexpr int kRuns = 20;
constexpr int kRepetitions = 5;

using namespace velmor::bench;

// Every fixation row read once, each value touched; returns the rows read.
std::uint64_t baselineRead(const std::string& db_path) {
    sqlite::Connection conn(db_path, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement rows(conn, "SELECT fixation_run_id, fixation_order_number, duration, source_file_line, "
                                 "source_file_col, token, syntactic_category, xpath FROM fixation");
    sqlite3_stmt* const st = rows.handle();
    std::uint64_t touched = 0;
    std::uint64_t count = 0;
    while (rows.step()) {
        for (int c = 0; c < 5; ++c) touched += static_cast<std::uint64_t>(sqlite3_column_int64(st, c));
        for (int c = 5; c < 8; ++c) {
            const auto* text = sqlite3_column_text(st, c);
            if (text) touched += text[0] + static_cast<std::uint64_t>(sqlite3_column_bytes(st, c));
        }
        ++count;
    }
    return count + (touched == 0 ? 1 : 0);
}

// The baseline: the archive parsed, every fixation row read once.
std::uint64_t baseline(const std::string& archive_path, const std::string& db_path) {
    std::ostringstream quiet;
    const SRCMLHandler archive(archive_path, quiet);
    return baselineRead(db_path);
}

// Every fixation row read once in the table's order, as the baseline reads it, and each
// fixation's AOIs told apart with the fewest hash lookups that can do it: its element (XPath
// and syntactic context), whose first sight parses the file name from the unit step; its line
// (file and line); its token (line, column and text); its category (the context's last name).
// The sets are a run's and start empty at each run. Returns the rows read.
std::uint64_t readTellingAoisApart(const std::string& db_path) {
    struct ViewHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    using TextSet = std::unordered_map<std::string, std::size_t, ViewHash, std::equal_to<>>;
    struct PairHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const noexcept {
            return std::hash<std::uint64_t>{}(p.first * 0x9E3779B97F4A7C15ULL ^ p.second);
        }
    };
    sqlite::Connection conn(db_path, sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement rows(conn, "SELECT fixation_run_id, fixation_order_number, duration, source_file_line, "
                                 "source_file_col, token, syntactic_category, xpath FROM fixation");
    sqlite3_stmt* const st = rows.handle();
    TextSet elements, tokens, categories, files;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::size_t, PairHash> lines;
    std::string key;
    std::uint64_t count = 0, touched = 0;
    std::int64_t run = 0;
    while (rows.step()) {
        if (count == 0 || sqlite3_column_int64(st, 0) != run) {
            run = sqlite3_column_int64(st, 0);
            elements.clear(), tokens.clear(), categories.clear(), files.clear(), lines.clear();
        }
        ++count;
        for (int c = 1; c < 5; ++c) touched += static_cast<std::uint64_t>(sqlite3_column_int64(st, c));
        const auto text = [&](int c) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, c))) : std::string_view();
        };
        const std::string_view token = text(5), context = text(6), xpath = text(7);
        const std::size_t arrow = context.rfind('>');
        const std::string_view category = arrow == std::string_view::npos ? context : context.substr(arrow + 1);
        touched += categories.try_emplace(std::string(category), categories.size()).first->second;
        if (xpath.empty()) continue;
        key.assign(xpath);
        key.push_back('\0');
        key.append(category);
        auto element = elements.find(std::string_view(key));
        if (element == elements.end()) {
            const auto name = unitStepFilename(unitStep(xpath));
            const std::size_t file = files.try_emplace(name.value_or(""), files.size()).first->second;
            element = elements.emplace(key, file).first;
        }
        const std::size_t line =
            lines.try_emplace({element->second, static_cast<std::uint64_t>(sqlite3_column_int64(st, 3))}, lines.size())
                .first->second;
        key.assign(reinterpret_cast<const char*>(&line), sizeof line);
        const std::int64_t column = sqlite3_column_int64(st, 4);
        key.append(reinterpret_cast<const char*>(&column), sizeof column);
        key.append(token);
        if (tokens.find(std::string_view(key)) == tokens.end()) tokens.emplace(key, tokens.size());
    }
    return count + (touched == 0 ? 1 : 0);
}

// The floor of the command's work: the baseline, and what the command must do besides: the
// unit texts of the archive (to place the tokens) and writing tables of the same size; with
// `aois`, the fixations' AOIs told apart as well (readTellingAoisApart instead of the
// baseline's reading).
std::uint64_t floorOfWork(const std::string& archive_path, const std::string& db_path, std::size_t table_bytes,
                          const std::string& out, bool aois) {
    std::ostringstream quiet;
    const SRCMLHandler archive(archive_path, quiet);
    archive.getFileUnitText("//src:unit[@filename=" + xpathLiteral(archive.selectStrings("(//src:unit[@filename])[1]/@filename").at(0)) +
          "]");
    const std::uint64_t rows = aois ? readTellingAoisApart(db_path) : baselineRead(db_path);
    fs::create_directory(out);
    std::string table(table_bytes, 'x');
    for (std::size_t i = 99; i < table.size(); i += 100) table[i] = '\n';
    writeNewFile(platform::joinPath(out, "table.csv"), table);
    return rows;
}

std::uint64_t measuresCommand(const std::string& folder, const std::string& name, const std::string& archive,
                              const std::string& out) {
    fs::create_directory(out);
    const auto result = commands::writeReadingMeasures(folder, name, archive, out, {});
    std::uint64_t fixations = 0;
    for (const auto& run : result.run_rows) fixations += static_cast<std::uint64_t>(run.fixations);
    return fixations;
}

// The fixations of every run read run by run: by the command's stretches, or by the plain
// query per run.
std::uint64_t readRuns(const std::string& folder, const std::string& name, bool plain) {
    VelmorDB db;
    db.openForReading(folder, name);
    std::vector<std::int64_t> ids;
    for (const Row& row : MeasuresQueries(db).getFixationRunsWithParticipants()) ids.push_back(std::get<std::int64_t>(row.at(0)));
    std::uint64_t count = 0;
    if (!plain) {
        MeasuresQueries(db).visitFixationSequences(ids, [&](std::int64_t, std::vector<measures::FixationRecord>& s) { count += s.size(); });
        db.close();
        return count;
    }
    db.close();
    sqlite::Connection conn(platform::joinPath(folder, name), sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement rows(conn, "SELECT fixation_order_number, duration, source_file_line, source_file_col, token, "
                                 "syntactic_category, xpath FROM fixation WHERE fixation_run_id = ? "
                                 "ORDER BY fixation_order_number");
    for (const std::int64_t id : ids) {
        rows.bind(1, id);
        while (rows.step()) {
            const Row row = rows.row();
            count += row.size() / 7;
        }
        rows.reset();
    }
    return count;
}

void compare(const Scratch& scratch, const std::string& archive, std::vector<ReadingUnit> units, int per_run) {
    const std::string folder = scratch.folder();
    const std::string name = "study-" + std::to_string(per_run) + ".db3";
    {
        std::ostringstream quiet;
        const SRCMLHandler handler(archive, quiet);
        std::vector<ReadingUnit> found = unitsFoundIn(handler, std::move(units));
        buildReadingStudy(folder, name, found, kRuns, per_run);
    }
    const std::uint64_t expected = static_cast<std::uint64_t>(kRuns) * static_cast<std::uint64_t>(per_run);
    std::size_t table_bytes = 0;
    std::size_t aoi_rows = 0;
    {
        const std::string out = scratch.file("sizes");
        fs::create_directory(out);
        const auto result = commands::writeReadingMeasures(folder, name, archive, out, {});
        table_bytes = fs::file_size(result.aoi_file) + fs::file_size(result.run_file);
        aoi_rows = result.aoi_rows;
        fs::remove_all(out);
    }
    std::vector<double> ours_wall, ours_cpu, base_wall, base_cpu, floor_wall, floor_cpu, aoi_floor_cpu;
    long ours_rss = 0, base_rss = 0;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        const auto ours = [&] {
            const auto m = bench::inChild([] {}, [&] { return measuresCommand(folder, name, archive, scratch.file("out")); });
            // Taking the tables away again is no part of the command.
            fs::remove_all(scratch.file("out"));
            return m;
        };
        const auto base = [&] { return bench::inChild([] {}, [&] { return baseline(archive, folder + name); }); };
        bench::Measurement o, b;
        if (rep % 2 == 0) {
            o = ours();
            b = base();
        } else {
            b = base();
            o = ours();
        }
        if (o.detail != expected || b.detail != expected)
            throw std::runtime_error("the command read " + std::to_string(o.detail) + " fixations, the baseline " +
                                     std::to_string(b.detail) + ", expected " + std::to_string(expected));
        const auto f = bench::inChild(
            [] {}, [&] { return floorOfWork(archive, folder + name, table_bytes, scratch.file("floor"), false); });
        fs::remove_all(scratch.file("floor"));
        const auto a = bench::inChild(
            [] {}, [&] { return floorOfWork(archive, folder + name, table_bytes, scratch.file("floor"), true); });
        fs::remove_all(scratch.file("floor"));
        if (a.detail != expected) throw std::runtime_error("the floor with AOIs read " + std::to_string(a.detail) + " rows");
        aoi_floor_cpu.push_back(a.cpuSeconds);
        floor_wall.push_back(f.seconds);
        floor_cpu.push_back(f.cpuSeconds);
        ours_wall.push_back(o.seconds);
        ours_cpu.push_back(o.cpuSeconds);
        base_wall.push_back(b.seconds);
        base_cpu.push_back(b.cpuSeconds);
        ours_rss = std::max(ours_rss, o.maxRssKb);
        base_rss = std::max(base_rss, b.maxRssKb);
    }
    const auto stretches = bench::inChild([] {}, [&] { return readRuns(folder, name, false); });
    const auto plain = bench::inChild([] {}, [&] { return readRuns(folder, name, true); });

    std::printf("%d runs x %d fixations (%llu rows, database %.0f MB; %zu AOI rows)\n", kRuns, per_run,
                static_cast<unsigned long long>(expected), static_cast<double>(fs::file_size(folder + name)) / 1e6,
                aoi_rows);
    std::printf("  median: measures %.3f s (cpu %.3f), baseline %.3f s (cpu %.3f); ratio wall %.2f, cpu %.2f\n",
                median(ours_wall), median(ours_cpu), median(base_wall), median(base_cpu),
                median(ours_wall) / median(base_wall), median(ours_cpu) / median(base_cpu));
    std::printf("  least:  measures %.3f s (cpu %.3f), baseline %.3f s (cpu %.3f); ratio wall %.2f, cpu %.2f\n",
                least(ours_wall), least(ours_cpu), least(base_wall), least(base_cpu),
                least(ours_wall) / least(base_wall), least(ours_cpu) / least(base_cpu));
    std::printf("  floor (baseline, the unit texts, writing %.0f MB of tables): median %.3f s (cpu %.3f), least %.3f s "
                "(cpu %.3f); measures against it: median cpu %.2f, least cpu %.2f\n",
                static_cast<double>(table_bytes) / 1e6, median(floor_wall), median(floor_cpu), least(floor_wall),
                least(floor_cpu), median(ours_cpu) / median(floor_cpu), least(ours_cpu) / least(floor_cpu));
    std::printf("  floor with the AOIs told apart: median cpu %.3f, least cpu %.3f; %.2f / %.2f of the baseline; "
                "measures against it: median cpu %.2f, least cpu %.2f\n",
                median(aoi_floor_cpu), least(aoi_floor_cpu), median(aoi_floor_cpu) / median(base_cpu),
                least(aoi_floor_cpu) / least(base_cpu), median(ours_cpu) / median(aoi_floor_cpu),
                least(ours_cpu) / least(aoi_floor_cpu));
    std::printf("  peak memory: measures %.0f MB, baseline %.0f MB\n", static_cast<double>(ours_rss) / 1024.0,
                static_cast<double>(base_rss) / 1024.0);
    std::printf("  the runs' rows read run by run: by stretches %.3f s, by a query per run %.3f s\n", stretches.seconds,
                plain.seconds);
    std::fflush(stdout);
}

// The peak memory of velmor-cli measures itself (a process of its own, so that nothing of this
// one counts) on a study of `runs` runs; in kilobytes.
long commandPeakKb(const std::string& cli, const std::string& db, const std::string& archive, const std::string& out) {
    fs::create_directory(out);
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execl(cli.c_str(), cli.c_str(), "measures", db.c_str(), archive.c_str(), out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(cli + " measures failed on " + db);
    fs::remove_all(out);
    return usage.ru_maxrss;
}

// The command's peak memory at 5 runs and at kRuns runs of `per_run` fixations each: the AOI
// table is written run by run, so memory does not grow with the runs.
void compareMemory(const Scratch& scratch, const std::string& archive, std::vector<ReadingUnit> units, int per_run) {
    const std::string cli = platform::joinPath(platform::programFolder(), "../bin/velmor-cli");
    if (!fs::exists(cli)) {
        std::printf("peak memory of measures: skipped, %s is absent\n", cli.c_str());
        return;
    }
    const std::string folder = scratch.folder();
    std::ostringstream quiet;
    const SRCMLHandler handler(archive, quiet);
    const std::vector<ReadingUnit> found = unitsFoundIn(handler, std::move(units));
    for (const int runs : {5, kRuns}) {
        std::vector<ReadingUnit> copy = found;
        buildReadingStudy(folder, "memory-" + std::to_string(runs) + ".db3", copy, runs, per_run);
    }
    std::map<int, std::vector<double>> rss;
    for (int rep = 0; rep < 3; ++rep) {
        for (const int runs : rep % 2 == 0 ? std::vector<int>{5, kRuns} : std::vector<int>{kRuns, 5}) {
            const long kb = commandPeakKb(cli, folder + "memory-" + std::to_string(runs) + ".db3", archive,
                                          scratch.file("memory-out"));
            rss[runs].push_back(static_cast<double>(kb) / 1024.0);
        }
    }
    std::printf("peak memory of velmor-cli measures, %d fixations a run: 5 runs %.1f MB, %d runs %.1f MB "
                "(median of 3); ratio %.3f\n",
                per_run, median(rss[5]), kRuns, median(rss[kRuns]), median(rss[kRuns]) / median(rss[5]));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string packed = std::string(VELMOR_SHARED_DATA) + "/srcml/archive-large-java-design-patterns.xml.gz";
    if (!fs::exists(packed)) {
        std::printf("bench_measures: skipped, %s is absent\n", packed.c_str());
        return 0;
    }
    try {
        Scratch scratch("measures");
        const std::string archive = scratch.file("archive.xml");
        gunzip(packed, archive);
        std::vector<ReadingUnit> units;
        {
            std::ostringstream quiet;
            const SRCMLHandler handler(archive, quiet);
            units = readingUnitsOf(handler);
        }
        std::printf("archive: %zu units with identifiers\n", units.size());
        const auto sizes = bench::sizesFrom(argc, argv, {5000, 50000});
        for (const auto per_run : sizes) compare(scratch, archive, units, static_cast<int>(per_run));
        compareMemory(scratch, archive, units, static_cast<int>(*std::max_element(sizes.begin(), sizes.end())));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_measures: %s\n", e.what());
        return 1;
    }
    return 0;
}
