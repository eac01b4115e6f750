// Two programs on one study at once: writers wait for each other's commits, a writer that
// waits too long says who holds the study and what it stored, and a report reads one state.
#include "commands/commands.h"

#include "core/fixation_study.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace velmor;
using namespace velmor::test;

namespace {

// A study of `sessions` sessions, each a reading of one target.
void makeStudy(const TempDir& dir, int sessions) {
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    for (int s = 1; s <= sessions; ++s) {
        addSession(db, s);
        addReading(db, s, 1000 * s, "T" + std::to_string(s));
    }
    db.close();
}

std::int64_t count(const TempDir& dir, const std::string& sql) {
    VelmorDB db;
    db.openForReading(dir.folder(), "study.db3");
    const std::int64_t n = queryInt(db, sql);
    db.close();
    return n;
}

// Two fixation commands on one study at once: the second waits for the first one's commits
// instead of failing, and each stores a run of every session.
TEST(SharedStudy, TwoWritersAtOnceBothStoreTheirRuns) {
    TempDir dir;
    makeStudy(dir, 12);
    QuietStdout quiet;
    std::vector<std::string> failures(2);
    {
        std::vector<std::thread> writers;
        for (int w = 0; w < 2; ++w)
            writers.emplace_back([&, w] {
                try {
                    commands::FixationSettings settings;
                    settings.algorithm = w == 0 ? "IDT" : "IVT";
                    commands::generateFixationData(dir.folder(), "study.db3", settings, {});
                } catch (const std::exception& e) {
                    failures[static_cast<std::size_t>(w)] = e.what();
                }
            });
        for (auto& writer : writers) writer.join();
    }
    EXPECT_EQ(failures, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(count(dir, "SELECT count(*) FROM fixation_run WHERE filter LIKE 'IDT%'"), 12);
    EXPECT_EQ(count(dir, "SELECT count(*) FROM fixation_run WHERE filter LIKE 'IVT%'"), 12);
}

// Another program holds the study's write lock longer than a writer waits: the writer stops,
// saying so and what it had stored; the runs it committed stay.
TEST(SharedStudy, AWriterThatWaitsTooLongSaysWhoHoldsTheStudyAndWhatItStored) {
    TempDir dir;
    makeStudy(dir, 3);
    sqlite::Connection other;
    int targets = 0;
    Progress progress;
    progress.status = [&](const std::string& text) {
        // The second session's target: the first run is stored.
        if (text.rfind("Processing target", 0) == 0 && ++targets == 2) {
            other = sqlite::Connection(dir.file("study.db3"));
            other.exec("BEGIN IMMEDIATE");
        }
    };
    QuietStdout quiet;
    try {
        commands::generateFixationData(dir.folder(), "study.db3", {}, progress);
        FAIL() << "the command did not stop";
    } catch (const VelmorError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "another program is writing to the study database " + dir.file("study.db3") +
                      ": it stayed locked for more than 5 seconds. 1 of 3 fixation runs were stored; run the command "
                      "again once the other program is done");
    }
    other.exec("ROLLBACK");
    other.close();
    EXPECT_EQ(count(dir, "SELECT count(*) FROM fixation_run"), 1);
}

// A write that another connection makes between two of a report's reads does not show in the
// report: the report reads one state of the study from its first read to its last.
TEST(SharedStudy, AReportReadsOneStateOfTheStudy) {
    TempDir dir;
    makeStudy(dir, 1);
    const std::string path = dir.file("study.db3");
    // 0 until the writer is under way, 1 while it waits for the report's lock, 2 once committed.
    std::atomic<int> writer_state{0};
    std::thread writer;
    Progress progress;
    progress.status = [&](const std::string& text) {
        // Between the IDE context rows and the gaze rows.
        if (text != "Reading gaze rows" || writer.joinable()) return;
        writer = std::thread([&] {
            sqlite::Connection conn(path);
            sqlite3_busy_handler(
                conn.handle(),
                [](void* state, int) {
                    static_cast<std::atomic<int>*>(state)->store(1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return 1;
                },
                &writer_state);
            conn.exec("INSERT INTO gaze (event_time, session_id, system_time, x, y, left_validation, right_validation) "
                      "VALUES (1, 1, 10, 5.0, 5.0, 1, 1)");
            writer_state = 2;
        });
        while (writer_state == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const auto rows = commands::sessionQuality(dir.folder(), "study.db3", progress);
    writer.join();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].samples, 120);
    // The write was made, once the report was done.
    EXPECT_EQ(commands::sessionQuality(dir.folder(), "study.db3", {})[0].samples, 121);
}

}  // namespace
