// The study of the reading measures' and the heat pages' benchmarks: fixation runs over the
// units of a real srcML archive, written straight into a study database.
#pragma once

#include "bench_support.h"
#include "reference_walk.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "export/exporter.h"
#include "mapping/srcml_handler.h"
#include "platform.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velmor::bench {

// A unit of the archive with its identifiers.
struct ReadingUnit {
    std::string filename;
    SRCMLHandler::Unit node;
    std::vector<exporter::TokenLocation> identifiers;
};

// The archive's units of at least 20 identifiers, the first unit of each file name only (the one
// a unit step selects), in document order; their nodes are left for the caller to find.
inline std::vector<ReadingUnit> readingUnitsOf(const SRCMLHandler& archive) {
    // Every unit's name and text in one pass each.
    const auto names = archive.selectStrings("//src:unit[@filename]/@filename");
    const auto texts = archive.selectStrings("//src:unit[@filename]");
    std::vector<ReadingUnit> units;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < names.size() && i < texts.size(); ++i) {
        if (!seen.insert(names[i]).second) continue;
        ReadingUnit unit{names[i], nullptr, identifiersOf(unitTextLines(texts[i]))};
        if (unit.identifiers.size() >= 20) units.push_back(std::move(unit));
    }
    return units;
}

// The units of `units` that the unit search of `handler` finds, each with its node (units
// whose name is the tail of another's are left out: the search cannot tell them apart). The
// nodes belong to `handler`'s document: it must outlive every use of them.
inline std::vector<ReadingUnit> unitsFoundIn(const SRCMLHandler& handler, std::vector<ReadingUnit> units) {
    std::vector<ReadingUnit> found;
    for (ReadingUnit& unit : units) {
        unit.node = handler.findFileUnit(unit.filename);
        if (unit.node) found.push_back(unit);
    }
    return found;
}

// Writes the study `name` into `folder`: `runs` fixation runs of `per_run` fixations each, of
// sessions 1, 2, ... and participants P1 to P10. Each run reads about a hundred of `units`, a
// stretch of one unit at a time: mostly on to the next identifier, sometimes skipping ahead,
// sometimes back; one fixation in ten on a blank, one in twenty off the code. Each fixation
// carries the token XPath and syntactic context that the mapping gives its position. With
// `sample_hz` above 0, each fixation also gets its gaze samples at that rate (gaze and
// fixation_gaze rows, the first named by the fixation's start event time), one run's fixations
// 20 to 60 ms apart.
inline void buildReadingStudy(const std::string& folder, const std::string& name, std::vector<ReadingUnit>& units,
                              int runs, int per_run, int sample_hz = 0) {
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
                              "source_file_line, source_file_col, token, syntactic_category, xpath, "
                              "fixation_start_event_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite::Statement gaze_row(conn, "INSERT INTO gaze (event_time, session_id, system_time) VALUES (?, ?, ?)");
    sqlite::Statement link_row(conn, "INSERT INTO fixation_gaze (fixation_id, event_time) VALUES (?, ?)");
    std::int64_t event_time = 0;
    // The mapping of each position, made once.
    std::map<std::tuple<const ReadingUnit*, std::int64_t, std::int64_t>, std::pair<std::string, std::string>> mapped;
    std::mt19937_64 rng(42);
    std::int64_t fixation_id = 0;
    for (int r = 0; r < runs; ++r) {
        const std::int64_t run_id = 1700000000000 + r;
        session_row.bind(1, std::int64_t{r + 1});
        session_row.bind(2, "P" + std::to_string(r % 10 + 1));
        session_row.run();
        run_row.bind(1, run_id);
        run_row.bind(2, std::int64_t{r + 1});
        run_row.run();
        // A window of a hundred units that moves with the run, so runs share some of them.
        const auto unitOf = [&](std::size_t k) -> ReadingUnit& {
            return units[(static_cast<std::size_t>(r) * 50 + k % 100) % units.size()];
        };
        ReadingUnit* unit = &unitOf(0);
        std::size_t at = 0;
        std::int64_t clock = 1700000000000;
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
            const exporter::TokenLocation& id = unit->identifiers[at];

            const std::string fid = "f" + std::to_string(++fixation_id);
            const auto duration = static_cast<std::int64_t>(80 + rng() % 500);
            fix_row.bind(1, fid);
            fix_row.bind(2, run_id);
            fix_row.bind(3, std::int64_t{f + 1});
            fix_row.bind(4, duration);
            fix_row.bindNull(10);
            if (sample_hz > 0) {
                fix_row.bind(10, event_time + 1);
                const std::int64_t samples = 1 + duration * sample_hz / 1000;
                for (std::int64_t k = 0; k < samples; ++k) {
                    gaze_row.bind(1, ++event_time);
                    gaze_row.bind(2, std::int64_t{r + 1});
                    gaze_row.bind(3, clock + (samples > 1 ? k * duration / (samples - 1) : 0));
                    gaze_row.run();
                    link_row.bind(1, fid);
                    link_row.bind(2, event_time);
                    link_row.run();
                }
                clock += duration + 20 + static_cast<std::int64_t>(rng() % 41);
            }
            const int kind = static_cast<int>(rng() % 20);
            if (kind == 0) {  // off the code
                for (int c = 5; c <= 9; ++c) fix_row.bindNull(c);
                fix_row.run();
                continue;
            }
            std::int64_t column = id.column + static_cast<std::int64_t>(rng() % id.token.size());
            std::string token = id.token;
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

}  // namespace velmor::bench
