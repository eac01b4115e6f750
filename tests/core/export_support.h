// Helpers of the export tests: capturing standard output, fixation rows written with
// plain SQL, and the files of a run folder.
#pragma once

#include "core/srcml_fixtures.h"
#include "db/database.h"
#include "database_access.h"
#include "db/sqlite.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velmor::test {

// A fixation row of run `run` with the fields the export reads; NULL where absent.
inline void addFixationRow(VelmorDB& db, std::int64_t run, const std::optional<std::string>& xpath, std::int64_t line,
                           std::int64_t col, const std::optional<std::string>& token,
                           const std::optional<std::string>& category = std::string("unit->name")) {
    static int next_id = 0;
    test::beginWrite(db);
    sqlite::Statement st(test::connectionOf(db),
                         "INSERT INTO fixation (fixation_id, fixation_run_id, source_file_line, source_file_col, "
                         "token, syntactic_category, xpath) VALUES (?, ?, ?, ?, ?, ?, ?)");
    st.bind(1, "fix-" + std::to_string(++next_id));
    st.bind(2, run);
    st.bind(3, line);
    st.bind(4, col);
    st.bind(5, token);
    st.bind(6, category);
    st.bind(7, xpath);
    st.run();
}

inline void addFixationRun(VelmorDB& db, std::int64_t run) {
    test::beginWrite(db);
    sqlite::Statement st(test::connectionOf(db), "INSERT INTO fixation_run (fixation_run_id, session_id) VALUES (?, 1)");
    st.bind(1, run);
    st.run();
}

// The names in a folder, sorted; empty when it does not exist.
inline std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The one file in `folder` whose name starts with `prefix`; fails the test otherwise.
inline std::filesystem::path onlyPage(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::filesystem::path> found;
    for (const auto& name : filesIn(folder))
        if (name.rfind(prefix, 0) == 0) found.push_back(folder / name);
    EXPECT_EQ(found.size(), 1u) << "pages starting with " << prefix << " in " << folder;
    return found.empty() ? std::filesystem::path() : found.front();
}

// A small study for the export command: an archive of three units (two named Util.java in
// different folders, one with an apostrophe in its name) and a database with three runs:
// run 1 fixated all three units, run 2 has only fixations that are not exported, and
// run 3 has a fixation_run row but no fixations.
struct ExportStudy {
    static std::string step(const std::string& filename) { return "//src:unit[@filename=" + filename + "]"; }

    std::string archive;
    std::string db_folder;
    std::string db_name = "study.db3";

    explicit ExportStudy(const TempDir& dir) : archive(dir.file("archive.xml")), db_folder(dir.folder()) {
        writeFile(archive, archiveXml({
                               {"src/a/Util.java", "public class Util {\n  int x = 1 &lt; 2 &amp;&amp; y;\n}\n"},
                               {"src/b/Util.java", "class B { int <name>count</name>; }\n"},
                               {"it's.java", "// it's <name>here</name>\n"},
                           }));
        VelmorDB db;
        db.create(db_folder, db_name);
        const std::string a = step("'src/a/Util.java'");
        addFixationRun(db, 1);
        addFixationRow(db, 1, a + "/src:name[@pos:start='1:14' and @pos:end='1:17']", 1, 14, "Util");
        addFixationRow(db, 1, a, 2, 13, "<");
        addFixationRow(db, 1, step("'src/b/Util.java'") + "/src:name", 1, 15, "count");
        addFixationRow(db, 1, step("\"it's.java\"") + "/src:name", 1, 9, "here");
        addFixationRun(db, 2);
        addFixationRow(db, 2, a, 1, 7, "WHITESPACE");
        addFixationRow(db, 2, a, 1, 1, "public", std::string());
        addFixationRun(db, 3);
        db.close();
    }
};

}  // namespace velmor::test
