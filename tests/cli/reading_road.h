// A study taken through the command line up to its fixation runs: the reading sessions written
// as session files, imported, their tokens identified and their fixations found by I-DT. Used
// by the end-to-end tests of the commands that read fixation runs.
#pragma once

#include "cli/cli_support.h"
#include "cli/reading_session.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::test {

// Makes the study database `db` in `dir` from `sessions` (one session per entry) over `archive`.
// Fails the test when a command fails.
inline void readingStudyThroughCli(const TempDir& dir, const std::string& db, const std::string& archive,
                                   const std::vector<std::vector<Dwell>>& sessions) {
    std::vector<std::string> import = {"import", db};
    for (std::size_t s = 0; s < sessions.size(); ++s) {
        const std::string core = dir.file("s" + std::to_string(s + 1) + "_core.xml");
        const std::string plugin = dir.file("s" + std::to_string(s + 1) + "_plugin.xml");
        writeReadingSession(core, plugin, static_cast<std::int64_t>(s + 1), 100000 * static_cast<std::int64_t>(s + 1),
                            sessions[s]);
        import.push_back(core);
        import.push_back(plugin);
    }
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"create", db}, import, {"tokens", db, archive}, {"fixations", db, "--filter", "IDT"}}) {
        const auto r = runCli(args);
        ASSERT_EQ(r.code, 0) << args[0] << ": " << r.err;
    }
}

}  // namespace velmor::test
