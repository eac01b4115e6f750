// Identify Tokens against its floor, on the largest real srcML archive (1,991 Java units,
// 31 MB), at 100,000 and 1,000,000 gazes, spread over 8 of its files (few) and over all of
// them (many).
//
// Study: one session whose gazes visit the archive's files in turn, a visit reading a stretch
// of one file (a few dozen to a few hundred gazes, several on each spot), as a study of a
// mid-size project records them; gaze and ide_context rows as the import writes them, with
// each path recorded the way an IDE on Windows does.
// Floor (fixed, never changed with the command): parsing the archive once with libxml2 in the
// process, the backup copy, and the writes the command must make, done the cheapest way:
// for each file and pass, one transaction that sets the pass's columns of each mapped row by
// rowid, the values staged beforehand.
// Measured: commands::identifyTokens, backup copy included, on a fresh study (first run: the
// indexes of ide_context made), on the same study with the indexes already there (later run),
// and with overwrite on a study mapped once. Apart: the indexes' first use alone, and their
// size in the file.
//
// Every measurement runs in a forked child, so that the processor time and the peak resident
// memory (ru_maxrss) it reports are its own; the median of the runs (VELMOR_BENCH_RUNS, 5 by
// default) counts. On a shared machine the processor time is the figure to trust.
#include "bench_child.h"
#include "commands/commands.h"
#include "db/database.h"
#include "mapping/srcml_handler.h"

#include <libxml/parser.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace commands = velmor::commands;

namespace {

using velmor::bench::Measurement;
using velmor::bench::inChild;

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

void gunzip(const std::string& from, const std::string& to) {
    gzFile in = gzopen(from.c_str(), "rb");
    if (!in) throw std::runtime_error("cannot open " + from);
    std::ofstream out(to, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    int n;
    while ((n = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) out.write(buffer.data(), n);
    gzclose(in);
    if (n < 0 || !out) throw std::runtime_error("cannot unpack " + from);
}

// --- The study ---

struct FileLines {
    std::string recordedPath;
    std::vector<std::size_t> lengths;  // code points per unit text line, line end included
};

std::size_t codePoints(const std::string& utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// A study of `gazes` gazes over the first `fileCount` files of the archive (0: all of them).
void writeStudy(const std::string& archive, const std::string& dbFile, std::int64_t gazes, std::size_t fileCount) {
    std::vector<FileLines> files;
    {
        std::ostringstream quiet;
        velmor::SRCMLHandler handler(archive, quiet);
        for (const auto& name : handler.selectStrings("/src:unit/src:unit/@filename")) {
            FileLines f;
            f.recordedPath = "C:\\Users\\ana\\workspace\\" + name;
            std::replace(f.recordedPath.begin(), f.recordedPath.end(), '/', '\\');
            for (const auto& line : handler.getFileUnitText("/src:unit/src:unit[@filename=" + velmor::xpathLiteral(name) + "]"))
                f.lengths.push_back(codePoints(line));
            if (!f.lengths.empty()) files.push_back(std::move(f));
        }
    }
    if (fileCount != 0 && files.size() > fileCount) files.resize(fileCount);

    {
        velmor::VelmorDB db;
        const auto [folder, name] = std::pair(fs::path(dbFile).parent_path().string() + "/", fs::path(dbFile).filename().string());
        db.create(folder, name);
        db.close();
    }
    sqlite3* db = nullptr;
    check(sqlite3_open(dbFile.c_str(), &db), db, "open");
    exec(db, "BEGIN");
    exec(db, "INSERT INTO session (session_id, participant_id, screen_width, screen_height) VALUES (1, 'P01', 1920, 1080)");
    sqlite3_stmt* gaze = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO gaze (event_time, session_id, calibration_id, participant_id, tracker_time, "
                             "system_time, x, y, left_x, left_y, left_pupil_diameter, left_validation, right_x, right_y, "
                             "right_pupil_diameter, right_validation, user_left_x, user_left_y, user_left_z, "
                             "user_right_x, user_right_y, user_right_z) VALUES (?, 1, 1700000000, 'P01', ?, ?, ?, ?, "
                             "0.31, 0.42, 3.1, 1, 0.33, 0.43, 3.2, 1, -31.5, 12.25, 600, 30.5, 12.5, 601)",
                             -1, &gaze, nullptr),
          db, "prepare gaze");
    sqlite3_stmt* context = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO ide_context (event_time, time_stamp, ide_type, gaze_target, gaze_target_type, "
                             "source_file_path, source_file_line, source_file_col, editor_line_height, "
                             "editor_font_height, editor_line_base_x, editor_line_base_y) "
                             "VALUES (?, ?, 'vscode', ?, 'java', ?, ?, ?, 19.5, 14, 48, ?)",
                             -1, &context, nullptr),
          db, "prepare ide_context");

    std::mt19937_64 random(42);
    const auto uniform = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    std::int64_t event = 1'000'000;
    while (event - 1'000'000 < gazes) {
        // One visit: a stretch of one file read spot by spot, a few gazes on each spot.
        const FileLines& file = files[uniform(files.size())];
        const std::string target = file.recordedPath.substr(file.recordedPath.rfind('\\') + 1);
        std::size_t line = uniform(file.lengths.size());
        std::size_t col = 0;
        const std::size_t visit = 50 + uniform(400);
        for (std::size_t g = 0; g < visit && event - 1'000'000 < gazes;) {
            const std::size_t dwell = 3 + uniform(12);
            for (std::size_t k = 0; k < dwell && g < visit && event - 1'000'000 < gazes; ++k, ++g, ++event) {
                sqlite3_bind_int64(gaze, 1, event);
                sqlite3_bind_int64(gaze, 2, event * 3);
                sqlite3_bind_int64(gaze, 3, 1'700'000'000'000 + event * 3);
                sqlite3_bind_double(gaze, 4, 100.0 + static_cast<double>(col) * 8.0);
                sqlite3_bind_double(gaze, 5, 40.0 + static_cast<double>(line) * 19.5);
                check(sqlite3_step(gaze), db, "insert gaze");
                sqlite3_reset(gaze);

                const std::string stamp = std::to_string(1'700'000'000'000 + event * 3);
                sqlite3_bind_int64(context, 1, event);
                sqlite3_bind_text(context, 2, stamp.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(context, 3, target.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_text(context, 4, file.recordedPath.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_int64(context, 5, static_cast<sqlite3_int64>(line + 1));
                sqlite3_bind_int64(context, 6, static_cast<sqlite3_int64>(col + 1));
                sqlite3_bind_double(context, 7, 40.0 + static_cast<double>(line) * 19.5);
                check(sqlite3_step(context), db, "insert ide_context");
                sqlite3_reset(context);
            }
            col += 2 + uniform(12);
            if (col >= file.lengths[line] + 4) {
                col = uniform(8);
                line = (line + 1) % file.lengths.size();
            }
        }
    }
    sqlite3_finalize(gaze);
    sqlite3_finalize(context);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// --- Baseline and command ---

void copyFile(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove(to, ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The median of a measurement's runs: elapsed and processor time each its own median, and the
// largest peak memory.
double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Median {
    std::vector<double> seconds, cpuSeconds;
    long maxRssKb = 0;
    void add(const Measurement& m) {
        seconds.push_back(m.seconds);
        cpuSeconds.push_back(m.cpuSeconds);
        maxRssKb = std::max(maxRssKb, m.maxRssKb);
    }
    double wall() const { return medianOf(seconds); }
    double cpu() const { return medianOf(cpuSeconds); }
};

struct Figures {
    Median floor, first, later, overwrite;
    long parseRss = 0;
    double indexSeconds = 0;
    double indexMegabytes = 0;
};

std::uint64_t runTokens(const fs::path& folder, const std::string& name, const std::string& archive, bool overwrite) {
    std::ostringstream quiet;
    return static_cast<std::uint64_t>(
        commands::identifyTokens(folder.string() + "/", name, archive, overwrite, {}, quiet).gazes_with_token);
}

// The floor: the archive parsed once with libxml2 in the process, the backup copy, and the
// writes the command must make, done the cheapest way: for each file and pass, one
// transaction that sets the pass's columns of each mapped row by rowid (the values staged
// beforehand, outside the timing). Never changed with the command.
Measurement measureFloor(const fs::path& folder, const std::string& archive, const fs::path& study, const fs::path& mapped) {
    const fs::path work = folder / "work.db3";
    sqlite3* db = nullptr;
    return inChild(
        [&] {
            copyFile(study, work);
            check(sqlite3_open(work.c_str(), &db), db, "open");
            const std::string attach = "ATTACH '" + mapped.string() + "' AS ref";
            exec(db, attach.c_str());
            // Files numbered in the order the command meets them.
            exec(db, "CREATE TEMP TABLE files AS SELECT source_file_path AS path, min(rowid) AS first "
                     "FROM ide_context GROUP BY source_file_path ORDER BY first");
            exec(db, "CREATE TEMP TABLE staged (rid INTEGER PRIMARY KEY, file INTEGER, x, c, t)");
            exec(db, "INSERT INTO staged SELECT r.rowid, f.rowid, r.source_token_xpath, "
                     "r.source_token_syntactic_context, r.source_token FROM ref.ide_context AS r "
                     "JOIN files AS f ON f.path = r.source_file_path WHERE r.source_token IS NOT NULL");
            exec(db, "CREATE INDEX temp.staged_file ON staged (file)");
            exec(db, "DETACH ref");
        },
        [&] {
            xmlDocPtr doc = xmlReadFile(archive.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_COMPACT);
            if (!doc) throw std::runtime_error("floor parse failed");
            copyFile(work, folder / "backup.db3");
            sqlite3_stmt* files = nullptr;
            sqlite3_stmt* syntactic = nullptr;
            sqlite3_stmt* token = nullptr;
            check(sqlite3_prepare_v2(db, "SELECT rowid FROM files ORDER BY rowid", -1, &files, nullptr), db, "files");
            check(sqlite3_prepare_v2(db,
                                     "UPDATE ide_context SET (source_token_xpath, source_token_syntactic_context) = "
                                     "(SELECT x, c FROM staged WHERE rid = ide_context.rowid) "
                                     "WHERE rowid IN (SELECT rid FROM staged WHERE file = ?)",
                                     -1, &syntactic, nullptr),
                  db, "syntactic");
            check(sqlite3_prepare_v2(db,
                                     "UPDATE ide_context SET (source_token, source_token_type) = "
                                     "(SELECT t, NULL FROM staged WHERE rid = ide_context.rowid) "
                                     "WHERE rowid IN (SELECT rid FROM staged WHERE file = ?)",
                                     -1, &token, nullptr),
                  db, "token");
            std::uint64_t changed = 0;
            while (sqlite3_step(files) == SQLITE_ROW) {
                const sqlite3_int64 file = sqlite3_column_int64(files, 0);
                for (sqlite3_stmt* pass : {syntactic, token}) {
                    exec(db, "BEGIN");
                    sqlite3_bind_int64(pass, 1, file);
                    check(sqlite3_step(pass), db, "update");
                    sqlite3_reset(pass);
                    if (pass == token) changed += static_cast<std::uint64_t>(sqlite3_changes(db));
                    exec(db, "COMMIT");
                }
            }
            sqlite3_finalize(files);
            sqlite3_finalize(syntactic);
            sqlite3_finalize(token);
            sqlite3_close(db);
            fs::remove(folder / "backup.db3");
            xmlFreeDoc(doc);
            return changed;
        });
}

Figures measure(const fs::path& folder, const std::string& archive, std::int64_t gazes, int repetitions) {
    const fs::path study = folder / "study.db3";      // as imported: no index
    const fs::path indexed = folder / "indexed.db3";  // the same with the indexes the mapping makes
    const fs::path mapped = folder / "mapped.db3";    // mapped once
    const fs::path work = folder / "work.db3";
    Figures f;

    // The values the command writes, for the floor to write (a first run, not timed).
    copyFile(study, mapped);
    const Measurement reference = inChild([] {}, [&] { return runTokens(folder, "mapped.db3", archive, false); });
    if (static_cast<std::int64_t>(reference.detail) != gazes)
        throw std::runtime_error("the reference run gave " + std::to_string(reference.detail) + " tokens");

    // Parsing alone, for the memory of the parsed archive.
    f.parseRss = inChild([] {}, [&] {
        xmlDocPtr doc = xmlReadFile(archive.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_COMPACT);
        if (!doc) throw std::runtime_error("parse failed");
        xmlFreeDoc(doc);
        return std::uint64_t{0};
    }).maxRssKb;

    // The indexes on first use: a mapping query on a copy of the study, which has none yet.
    copyFile(study, indexed);
    const Measurement made = inChild([] {}, [&] {
        velmor::VelmorDB db;
        db.create(folder.string() + "/", "indexed.db3");
        db.getGazesForSyntacticMapping("");
        db.close();
        return std::uint64_t{0};
    });
    f.indexSeconds = made.cpuSeconds;
    f.indexMegabytes = (static_cast<double>(fs::file_size(indexed)) - static_cast<double>(fs::file_size(study))) / 1e6;

    for (int r = 0; r < repetitions; ++r) {
        const Measurement fl = measureFloor(folder, archive, study, mapped);
        const Measurement first =
            inChild([&] { copyFile(study, work); }, [&] { return runTokens(folder, "work.db3", archive, false); });
        const Measurement later =
            inChild([&] { copyFile(indexed, work); }, [&] { return runTokens(folder, "work.db3", archive, false); });
        const Measurement over =
            inChild([&] { copyFile(mapped, work); }, [&] { return runTokens(folder, "work.db3", archive, true); });
        for (const Measurement* m : {&fl, &first, &later, &over})
            if (static_cast<std::int64_t>(m->detail) != gazes) throw std::runtime_error("a run wrote another number of rows");
        std::printf("    run %d: floor %.3f s (cpu %.3f s), first %.3f s (cpu %.3f s), later %.3f s (cpu %.3f s), "
                    "overwrite %.3f s (cpu %.3f s)\n",
                    r + 1, fl.seconds, fl.cpuSeconds, first.seconds, first.cpuSeconds, later.seconds, later.cpuSeconds,
                    over.seconds, over.cpuSeconds);
        std::fflush(stdout);
        f.floor.add(fl);
        f.first.add(first);
        f.later.add(later);
        f.overwrite.add(over);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // bench_tokens --study GAZES FILES ARCHIVE DB: only write a study (FILES 0: all files), for profiling by hand.
    if (argc == 6 && std::string(argv[1]) == "--study") {
        writeStudy(argv[4], argv[5], std::stoll(argv[2]), static_cast<std::size_t>(std::stoul(argv[3])));
        return 0;
    }
    const std::vector<std::int64_t> sizes = velmor::bench::sizesFrom(argc, argv, {100000, 1000000});
    const std::string packed = std::string(VELMOR_SHARED_DATA) + "/srcml/archive-large-java-design-patterns.xml.gz";
    if (!fs::exists(packed)) {
        std::printf("bench_tokens: skipped, the archive %s is absent\n", packed.c_str());
        return 0;
    }
    // The study and the unpacked archive go to the system's temporary folder, or to
    // VELMOR_BENCH_DIR (a RAM disk there shows the work without the disk's sync times).
    // VELMOR_BENCH_RUNS: runs per measurement (5 by default; the median counts).
    const char* runs = std::getenv("VELMOR_BENCH_RUNS");
    const int repetitions = runs ? std::max(1, std::atoi(runs)) : 5;
    std::random_device rd;
    const char* where = std::getenv("VELMOR_BENCH_DIR");
    const fs::path folder = (where ? fs::path(where) : fs::temp_directory_path()) /
                            ("velmor-bench-tokens-" + std::to_string(rd()));
    fs::create_directories(folder);
    int status = 0;
    try {
        const std::string archive = (folder / "archive.xml").string();
        gunzip(packed, archive);
        std::vector<std::string> lines;
        for (const std::int64_t n : sizes) {
            for (const std::size_t fileCount : {std::size_t{8}, std::size_t{0}}) {
                std::printf("  %lld gazes over %s files:\n", static_cast<long long>(n), fileCount ? "8" : "all");
                const Measurement made = inChild([] {}, [&] {
                    writeStudy(archive, (folder / "study.db3").string(), n, fileCount);
                    return std::uint64_t{0};
                });
                (void)made;
                const Figures f = measure(folder, archive, n, repetitions);
                char line[400];
                std::snprintf(line, sizeof line,
                              "%9lld %5s %7.1f | %7.2f %7.2f | %7.2f %7.2f %5.2fx %5.2fx | %7.2f %7.2f %5.2fx %5.2fx | "
                              "%7.2f %7.2f %5.2fx %5.2fx | %6.2f %6.1f | %7ld %7ld %7ld %7ld",
                              static_cast<long long>(n), fileCount ? "8" : "all",
                              static_cast<double>(fs::file_size(folder / "study.db3")) / 1e6, f.floor.wall(),
                              f.floor.cpu(), f.later.wall(), f.later.cpu(), f.later.wall() / f.floor.wall(),
                              f.later.cpu() / f.floor.cpu(), f.first.wall(), f.first.cpu(),
                              f.first.wall() / f.floor.wall(), f.first.cpu() / f.floor.cpu(), f.overwrite.wall(),
                              f.overwrite.cpu(), f.overwrite.wall() / f.floor.wall(), f.overwrite.cpu() / f.floor.cpu(),
                              f.indexSeconds, f.indexMegabytes, f.parseRss / 1024, f.floor.maxRssKb / 1024,
                              std::max(f.first.maxRssKb, f.later.maxRssKb) / 1024, f.overwrite.maxRssKb / 1024);
                lines.emplace_back(line);
                for (const char* name : {"study.db3", "indexed.db3", "mapped.db3", "work.db3"}) fs::remove(folder / name);
            }
        }
        std::printf("\nMedian of %d runs, elapsed (wall) and processor (cpu) seconds. floor = parsing the archive with\n"
                    "libxml2, the backup copy, and for each file and pass one transaction setting the pass's columns by\n"
                    "rowid. later = Identify Tokens with the indexes already there; first = on a fresh database, the\n"
                    "indexes made; overwrite = --overwrite on a database mapped once. x = / floor (wall, cpu). index =\n"
                    "the indexes' first use alone (cpu s) and their size (MB). RSS = peak resident memory, MB.\n",
                    repetitions);
        std::printf("%9s %5s %7s | %7s %7s | %7s %7s %6s %6s | %7s %7s %6s %6s | %7s %7s %6s %6s | %6s %6s | %7s %7s %7s %7s\n",
                    "gazes", "files", "db MB", "floor", "cpu", "later", "cpu", "x", "cpu x", "first", "cpu", "x", "cpu x",
                    "overwr", "cpu", "x", "cpu x", "idx s", "idx MB", "parse", "floor", "tokens", "overwr");
        for (const auto& l : lines) std::printf("%s\n", l.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_tokens: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}
