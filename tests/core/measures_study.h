// A small study for the reading measures, built in code: one srcML unit and a database of
// two fixation runs.
#pragma once

#include "core/srcml_fixtures.h"
#include "database_access.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "test_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::test {

inline const std::string kMeasuresStep = "//src:unit[@filename='src/Main.java']";

// A study of two runs over one unit: run 100 reads a declaration, a comment holding a token
// with a quotation mark and a comma and the token NA, then a place where its token is not;
// run 200 (of a session the database does not have) has no fixations.
struct MeasuresStudy {
    std::string archive;
    std::string db_folder;
    std::string db_name = "study.db3";

    explicit MeasuresStudy(const TempDir& dir) : archive(dir.file("archive.xml")), db_folder(dir.folder()) {
        writeFile(archive, archiveXml({{"src/Main.java", "int <name>total</name> = count;\n"
                                                         "<comment>// say \"a,b\" NA</comment>\n"}}));
        VelmorDB db;
        db.create(db_folder, db_name);
        test::beginWrite(db);
        auto& conn = test::connectionOf(db);
        conn.exec("INSERT INTO participant (participant_id) VALUES ('P01');"
                  "INSERT INTO session (session_id, participant_id) VALUES (1, 'P01');"
                  "INSERT INTO fixation_run (fixation_run_id, session_id, filter) VALUES "
                  "  (200, 5, NULL), (100, 1, 'IDT,125,10');");
        sqlite::Statement fix(conn,
                              "INSERT INTO fixation (fixation_id, fixation_run_id, fixation_order_number, duration, "
                              "source_file_line, source_file_col, token, syntactic_category, xpath) "
                              "VALUES (?, 100, ?, ?, ?, ?, ?, ?, ?)");
        const struct {
            std::int64_t duration, line, column;
            const char* token;
            const char* category;
            std::string xpath;
        } rows[] = {
            {100, 1, 6, "total", "unit->decl->name", kMeasuresStep + "/src:decl/src:name"},
            {50, 2, 9, "\"a,b\"", "unit->comment", kMeasuresStep + "/src:comment"},
            {70, 2, 15, "NA", "unit->comment", kMeasuresStep + "/src:comment"},
            {30, 1, 2, "nope", "unit", kMeasuresStep},
        };
        std::int64_t order = 0;
        for (const auto& r : rows) {
            ++order;
            fix.bind(1, "f" + std::to_string(order));
            fix.bind(2, order);
            fix.bind(3, r.duration);
            fix.bind(4, r.line);
            fix.bind(5, r.column);
            fix.bind(6, r.token);
            fix.bind(7, r.category);
            fix.bind(8, r.xpath);
            fix.run();
        }
        db.close();
    }
};

// The rows of a CSV text as RFC 4180 reads them: quoted cells may hold commas, line feeds
// and doubled quotation marks.
inline std::vector<std::vector<std::string>> readCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                cell += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
        } else if (c == '\n') {
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else {
            cell += c;
        }
    }
    return rows;
}

}  // namespace velmor::test
