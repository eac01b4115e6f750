// A small study for the comparisons of readers, built in code: two srcML units (one with a
// blank line) and three fixation runs of three participants.
#pragma once

#include "core/srcml_fixtures.h"
#include "database_access.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "test_support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// src/A.java: "class A {", "  int x;", a blank, "  void f() { x = 1; }", "}";
// src/B.java: "int y = 2;", "y++;". Runs 10, 20, 30 of sessions 1, 2, 3 of P1, P2, P3 (filter
// "IDT,125,10"); run 30 ends off the code. The database also knows P4, who has no run.
struct CompareStudy {
    std::string archive;
    std::string db_folder;
    std::string db_name = "study.db3";

    explicit CompareStudy(const TempDir& dir) : archive(dir.file("archive.xml")), db_folder(dir.folder()) {
        writeFile(archive, archiveXml({{"src/A.java", "class A {\n  int x;\n\n  void f() { x = 1; }\n}\n"},
                                       {"src/B.java", "int y = 2;\ny++;\n"}}));
        VelmorDB db;
        db.create(db_folder, db_name);
        test::beginWrite(db);
        auto& conn = test::connectionOf(db);
        conn.exec("INSERT INTO participant (participant_id) VALUES ('P1'), ('P2'), ('P3'), ('P4');"
                  "INSERT INTO session (session_id, participant_id) VALUES (1, 'P1'), (2, 'P2'), (3, 'P3');"
                  "INSERT INTO fixation_run (fixation_run_id, session_id, filter) VALUES "
                  "  (30, 3, 'IDT,125,10'), (10, 1, 'IDT,125,10'), (20, 2, 'IDT,125,10');");
        sqlite::Statement fix(conn,
                              "INSERT INTO fixation (fixation_id, fixation_run_id, fixation_order_number, duration, "
                              "source_file_line, source_file_col, token, syntactic_category, xpath) "
                              "VALUES (?, ?, ?, 100, ?, ?, ?, ?, ?)");
        const std::string a = "//src:unit[@filename='src/A.java']";
        const std::string b = "//src:unit[@filename='src/B.java']";
        const struct {
            std::int64_t run;
            std::optional<std::int64_t> line, column;
            const char* token;
            const char* category;
            std::string xpath;
        } rows[] = {
            {10, 1, 1, "class", "unit->class", a + "/src:class"},
            {10, 2, 3, "int", "unit->class->block->decl_stmt->decl->type", a + "/src:class/src:block/src:decl_stmt"},
            {10, 2, 7, "x", "unit->class->block->decl_stmt->decl->name", a + "/src:class/src:block/src:decl_stmt"},
            {10, 4, 3, "void", "unit->class->block->function->type", a + "/src:class/src:block/src:function"},
            {10, 4, 14, "x", "unit->class->block->function->block->expr->name", a + "/src:class/src:block/src:function"},
            {10, 1, 5, "y", "unit->decl_stmt->decl->name", b + "/src:decl_stmt"},
            {10, 5, 1, "}", "unit->class->block", a + "/src:class/src:block"},
            {20, 4, 3, "void", "unit->class->block->function->type", a + "/src:class/src:block/src:function"},
            {20, 1, 1, "class", "unit->class", a + "/src:class"},
            {20, 2, 7, "x", "unit->class->block->decl_stmt->decl->name", a + "/src:class/src:block/src:decl_stmt"},
            {20, 3, 1, "WHITESPACE", "unit->class->block", a + "/src:class/src:block"},
            {20, 4, 8, "f", "unit->class->block->function->name", a + "/src:class/src:block/src:function"},
            {20, 2, 1, "y", "unit->expr_stmt->expr->name", b + "/src:expr_stmt"},
            {20, 1, 1, "int", "unit->decl_stmt->decl->type", b + "/src:decl_stmt"},
            {30, 1, 1, "int", "unit->decl_stmt->decl->type", b + "/src:decl_stmt"},
            {30, 2, 1, "y", "unit->expr_stmt->expr->name", b + "/src:expr_stmt"},
            {30, std::nullopt, std::nullopt, nullptr, nullptr, ""},
        };
        std::int64_t id = 0, order = 0, run = 0;
        for (const auto& r : rows) {
            order = r.run == run ? order + 1 : 1;
            run = r.run;
            fix.bind(1, "f" + std::to_string(++id));
            fix.bind(2, r.run);
            fix.bind(3, order);
            if (r.line) fix.bind(4, *r.line); else fix.bindNull(4);
            if (r.column) fix.bind(5, *r.column); else fix.bindNull(5);
            if (r.token) fix.bind(6, r.token); else fix.bindNull(6);
            if (r.category) fix.bind(7, r.category); else fix.bindNull(7);
            if (!r.xpath.empty()) fix.bind(8, r.xpath); else fix.bindNull(8);
            fix.run();
        }
        db.close();
    }
};

// The given order of the study's files: A.java read 4, 4, 1, 2 (rows out of step order).
inline const std::string kCompareOrderCsv = "file,step,line\nsrc/A.java,30,1\nsrc/A.java,10,4\nsrc/A.java,40,2\nsrc/A.java,20,4\n";
// P1 an expert, P2 and P3 novices, P9 not in the study.
inline const std::string kCompareGroupsCsv = "participant_id,group\nP1,expert\nP2,novice\nP3,novice\nP9,novice\n";

}  // namespace velmor::test
