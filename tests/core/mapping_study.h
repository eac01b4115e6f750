// Study databases for the mapping tests: ide_context rows written with plain SQL through a
// connection of their own, and the mapped columns read back the same way.
#pragma once

#include "db/database.h"
#include "db/sqlite.h"
#include "test_support.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmor::test {

// One IDE plug-in record of a gaze, as the mapping reads it.
struct ContextRow {
    Value event;
    Value path;
    Value line;
    Value col;
    Value context = {};  // source_token_syntactic_context
    Value token = {};    // source_token
    Value target = std::string("Target.java");
};

inline void bindValue(sqlite::Statement& st, int index, const Value& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value))
        st.bind(index, *i);
    else if (const auto* d = std::get_if<double>(&value))
        st.bind(index, *d);
    else if (const auto* s = std::get_if<std::string>(&value))
        st.bind(index, *s);
    else
        st.bindNull(index);
}

// A new study database `name` in `dir` holding the rows, in this order.
inline std::string makeMappingStudy(const TempDir& dir, const std::vector<ContextRow>& rows,
                                    const std::string& name = "study.db3") {
    {
        VelmorDB db;
        db.create(dir.folder(), name);
        db.close();
    }
    const std::string path = dir.file(name);
    sqlite::Connection conn(path);
    conn.exec("BEGIN");
    sqlite::Statement st(conn,
                         "INSERT INTO ide_context (event_time, gaze_target, source_file_path, source_file_line, "
                         "source_file_col, source_token_syntactic_context, source_token) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const ContextRow& row : rows) {
        bindValue(st, 1, row.event);
        bindValue(st, 2, row.target);
        bindValue(st, 3, row.path);
        bindValue(st, 4, row.line);
        bindValue(st, 5, row.col);
        bindValue(st, 6, row.context);
        bindValue(st, 7, row.token);
        st.run();
    }
    conn.exec("COMMIT");
    return path;
}

// What the mapping wrote, per ide_context row in storage order.
struct Mapped {
    Value token;
    Value tokenType;
    Value xpath;
    Value context;
    bool operator==(const Mapped&) const = default;
};

inline std::vector<Mapped> mappedRows(const std::string& dbPath) {
    sqlite::Connection conn(dbPath);
    sqlite::Statement st(conn,
                         "SELECT source_token, source_token_type, source_token_xpath, source_token_syntactic_context "
                         "FROM ide_context ORDER BY rowid");
    std::vector<Mapped> out;
    while (st.step()) out.push_back({st.column(0), st.column(1), st.column(2), st.column(3)});
    return out;
}

inline std::string text(const Value& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return sqlite::isNull(value) ? "<NULL>" : "<not text>";
}

}  // namespace velmor::test
