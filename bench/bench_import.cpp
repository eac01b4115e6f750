// Session import against its baseline, at 100,000 and 1,000,000 responses.
//
// Baseline: libxml2's SAX2 parser streams the same file, reads every attribute of every
// element, and inserts the same rows (gaze for a core file, ide_context for a plug-in file)
// with one prepared statement in one transaction, binding the attributes by position.
// Measured: VelmorDB::importXML on a fresh database, SHA-1 digest and refusal check included,
// until the database is closed.
//
// Every measurement runs in a forked child, so that the peak resident memory it reports
// (ru_maxrss) is its own; baseline and import alternate, and the fastest run of each counts.
// Google Benchmark's repetition model does not fit runs of several seconds that must each
// live in a fresh process, hence this plain program.
#include "bench_child.h"
#include "db/database.h"
#include "session_generator.h"

#include <libxml/parser.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using velmor::VelmorDB;

namespace {

using velmor::bench::Measurement;
using velmor::bench::inChild;

// --- Baseline ---

struct BaselineState {
    // Owned by runBaseline, which prepares and finalizes it; baselineStart only binds, steps and
    // resets it.
    sqlite3_stmt* insert = nullptr;
    // Picks the binding layout in baselineStart, so it must agree with the SQL that insert was
    // prepared from: 22 parameters for gaze, 12 for ide_context.
    bool core = true;
    std::size_t attributeBytes = 0;
    // Set when a row cannot be inserted. The callback runs inside libxml2's C code, where throwing
    // is no option, so the parse goes on and runBaseline looks at the flag afterwards.
    bool failed = false;
};

// Must follow the SQLite call directly, since sqlite3_errmsg describes the connection's latest
// call. SQLITE_ROW counts as a failure here.
void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// libxml2 calls this at every start tag. Attributes are found by position, not by name, so the
// session file must write them in the order the bindings below expect.
void baselineStart(void* userData, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
                   int nbAttributes, int, const xmlChar** attributes) {
    auto& s = *static_cast<BaselineState*>(userData);
    // SAX2 passes five pointers per attribute: local name, prefix, URI, value begin, value end.
    // The value of attribute 2 thus runs from entry 13 up to entry 14 and has no terminating null.
    for (int i = 0; i < nbAttributes; ++i) s.attributeBytes += static_cast<std::size_t>(attributes[5 * i + 4] - attributes[5 * i + 3]);
    if (std::strcmp(reinterpret_cast<const char*>(localname), "response") != 0) return;
    auto value = [&](int i) {
        const char* b = reinterpret_cast<const char*>(attributes[5 * i + 3]);
        return std::make_pair(b, static_cast<int>(reinterpret_cast<const char*>(attributes[5 * i + 4]) - b));
    };
    // Stops at the first character that is no digit, so "12.7" gives 12; text without a leading
    // number leaves 0.
    auto integer = [&](int i) {
        const auto [b, n] = value(i);
        long long v = 0;
        std::from_chars(b, b + n, v);
        return static_cast<sqlite3_int64>(v);
    };
    sqlite3_stmt* st = s.insert;
    sqlite3_bind_int64(st, 1, integer(0));
    if (s.core) {
        // event_id, session, calibration, participant, then the eighteen text values.
        sqlite3_bind_int64(st, 2, 1);
        sqlite3_bind_int64(st, 3, 1700000001);
        sqlite3_bind_text(st, 4, "P001", 4, SQLITE_STATIC);
        // Attribute 0 went to parameter 1 and three constants to 2 to 4, hence the offset of 4:
        // attribute 1 lands in parameter 5 (tracker_time), attribute 18 in parameter 22
        // (user_right_z).
        for (int i = 1; i <= 18; ++i) {
            const auto [b, n] = value(i);
            // SQLITE_STATIC makes SQLite keep the pointer without copying. That holds because the
            // row is stepped before this callback returns, while the parser's buffer is still in
            // place.
            sqlite3_bind_text(st, i + 4, b, n, SQLITE_STATIC);
        }
    } else {
        const auto [t, tn] = value(1);
        sqlite3_bind_text(st, 2, t, tn, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, "eclipse", 7, SQLITE_STATIC);
        // The constant ide_type takes parameter 3, so from here on attribute i belongs to
        // parameter i + 2: 2 to 4 fill 4 to 6, and 7 to 10 fill 9 to 12.
        for (int i = 2; i <= 4; ++i) {
            const auto [b, n] = value(i);
            sqlite3_bind_text(st, i + 2, b, n, SQLITE_STATIC);
        }
        sqlite3_bind_int64(st, 7, integer(5));
        sqlite3_bind_int64(st, 8, integer(6));
        for (int i = 7; i <= 10; ++i) {
            const auto [b, n] = value(i);
            // An empty editor measure is stored as NULL, which keeps it apart from a real 0.
            if (n == 0) {
                sqlite3_bind_null(st, i + 2);
            } else {
                double d = 0;
                std::from_chars(b, b + n, d);
                sqlite3_bind_double(st, i + 2, d);
            }
        }
    }
    if (sqlite3_step(st) != SQLITE_DONE) s.failed = true;
    // A stepped statement must be reset before it can be bound again. The old bindings survive the
    // reset, but each branch rebinds all its parameters for the next row.
    sqlite3_reset(st);
}

// Keeps libxml2's messages off the terminal; a parse error still shows in the result of
// xmlSAXUserParseFile.
void quiet(void*, xmlErrorPtr) {}

// Expects dbFile to hold the tables already: measure runs freshDatabase in the child's untimed
// setup.
void runBaseline(const std::string& xml, const std::string& dbFile, bool core) {
    sqlite3* db = nullptr;
    check(sqlite3_open(dbFile.c_str(), &db), db, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    BaselineState state;
    state.core = core;
    const char* sql = core ? "INSERT INTO gaze (event_time, session_id, calibration_id, participant_id, tracker_time, "
                             "system_time, x, y, left_x, left_y, left_pupil_diameter, left_validation, right_x, "
                             "right_y, right_pupil_diameter, right_validation, user_left_x, user_left_y, "
                             "user_left_z, user_right_x, user_right_y, user_right_z) VALUES "
                             "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                           : "INSERT INTO ide_context (event_time, time_stamp, ide_type, gaze_target, "
                             "gaze_target_type, source_file_path, source_file_line, source_file_col, "
                             "editor_line_height, editor_font_height, editor_line_base_x, editor_line_base_y) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    check(sqlite3_prepare_v2(db, sql, -1, &state.insert, nullptr), db, "prepare");
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    // Without this mark libxml2 treats the handler as SAX1 and calls neither startElementNs nor
    // serror.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = baselineStart;
    sax.serror = quiet;
    if (xmlSAXUserParseFile(&sax, &state, xml.c_str()) != 0 || state.failed)
        throw std::runtime_error("baseline parse or insert failed");
    // sqlite3_close refuses a connection that still has an unfinalized statement.
    sqlite3_finalize(state.insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

// --- Measured import ---

void freshDatabase(const fs::path& folder) {
    // With an error code, a file that is not there yet, as in the first run, does not throw.
    std::error_code ec;
    fs::remove(folder / "bench.db3", ec);
    // SQLite could take a journal left by an earlier run for one belonging to the new database and
    // roll it back.
    fs::remove(folder / "bench.db3-journal", ec);
    VelmorDB db;
    db.create(folder.string() + "/", "bench.db3");
    db.close();
}

// A returned value is the reason the import was refused. Closing here puts the work done at close
// inside the timed part.
void runImport(VelmorDB& db, const fs::path& folder, const std::string& name) {
    if (auto refusal = db.importXML(folder.string() + "/", name)) throw std::runtime_error(*refusal);
    db.close();
}

struct Figures {
    velmor::bench::Fastest baseline, import;
};

Figures measure(const fs::path& folder, const std::string& name, bool core, int repetitions) {
    Figures f;
    const std::string xml = (folder / name).string();
    const std::string dbFile = (folder / "bench.db3").string();
    for (int r = 0; r < repetitions; ++r) {
        const Measurement b = inChild([&] { freshDatabase(folder); }, [&] { runBaseline(xml, dbFile, core); });
        // The lambdas act on the child's copy of this object; the parent's own stays unopened.
        VelmorDB db;  // opened in the child, before the clock starts
        const Measurement i = inChild(
            [&] {
                freshDatabase(folder);
                db.create(folder.string() + "/", "bench.db3");
            },
            [&] { runImport(db, folder, name); });
        std::printf("    run %d: baseline %.3f s (cpu %.3f s), import %.3f s (cpu %.3f s)\n", r + 1, b.seconds,
                    b.cpuSeconds, i.seconds, i.cpuSeconds);
        f.baseline.add(b);
        f.import.add(i);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // Sizes may be given on the command line; the default is the two sizes of the report.
    const std::vector<std::int64_t> sizes = velmor::bench::sizesFrom(argc, argv, {100000, 1000000});
    std::random_device rd;
    const fs::path folder = fs::temp_directory_path() / ("velmor-bench-import-" + std::to_string(rd()));
    fs::create_directories(folder);
    // Kept in a variable instead of returning from the handler, so the scratch folder is removed
    // after a failure too.
    int status = 0;
    try {
        std::vector<std::string> lines;
        for (const std::int64_t n : sizes) {
            const int repetitions = n >= 1000000 ? 3 : 5;
            for (const bool core : {true, false}) {
                const std::string name = core ? "core.xml" : "plugin.xml";
                const std::uint64_t bytes = core ? velmor::bench::writeCoreSession((folder / name).string(), n, 42)
                                                 : velmor::bench::writePluginSession((folder / name).string(), n, 42);
                std::printf("  %s, %lld responses:\n", core ? "core" : "plug-in", static_cast<long long>(n));
                const Figures f = measure(folder, name, core, repetitions);
                char line[256];
                // Column widths must match the heading printed below. Ratios are import over
                // baseline: 3.0 s against 2.0 s gives 1.50x, so above 1 the import is slower.
                std::snprintf(line, sizeof line, "%-8s %10lld %7.1f %11.3f %9.3f %6.2fx %9.2fx %10ld KB %10ld KB",
                              core ? "core" : "plug-in", static_cast<long long>(n), static_cast<double>(bytes) / 1e6,
                              f.baseline.seconds, f.import.seconds, f.import.seconds / f.baseline.seconds,
                              f.import.cpuSeconds / f.baseline.cpuSeconds, f.baseline.maxRssKb, f.import.maxRssKb);
                // Held back until every size is measured, because measure prints its own line per
                // run in between.
                lines.emplace_back(line);
                // Frees the disk space before the next session file is written.
                fs::remove(folder / name);
            }
        }
        std::printf("\nFastest of the runs; ratio = import / baseline in elapsed time (the target), cpu ratio = the\n"
                    "same in processor time of all threads; RSS = peak resident memory of the process.\n");
        std::printf("%-8s %10s %7s %11s %9s %7s %10s %13s %13s\n", "file", "responses", "MB", "baseline s",
                    "import s", "ratio", "cpu ratio", "baseline RSS", "import RSS");
        for (const auto& l : lines) std::printf("%s\n", l.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_import: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    // Outside the try block, so a failed removal must not throw; it leaves the exit status as it
    // is.
    fs::remove_all(folder, ec);
    return status;
}
