/*
 * Runs the fixations command on a small study and checks the exit code, the messages and the
 * filter text stored with each run. Before each test the fixture writes a database with one
 * session and one gaze target, and closes it before the command opens it. After a command the
 * tests reopen the database and read the stored filters in order of run id, so the expected text
 * grows with each successful call in a test. Counting the files beside the database shows whether
 * a command left anything behind.
 */
#include "cli.h"
#include "cli/cli_support.h"
#include "core/fixation_study.h"
#include "db/database.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

using namespace velmor;
using namespace velmor::test;

namespace {

class CliFixations : public ::testing::Test {
protected:
    // Each test gets a new study without fixation runs, so the stored filters start out empty. The
    // handle is closed here so that the command works on a finished file.
    void SetUp() override {
        VelmorDB study;
        study.create(dir.folder(), "study.db3");
        addSession(study, 1);
        addReading(study, 1, 1000, "A.java");
        study.close();
    }

    // Calling create on the existing file opens it with its runs kept, which the tests rely on.
    // Each filter ends in a semicolon, so two runs read "IDT,125,10,gap=75;IVT,50,80;". A run
    // without a filter would show as NULL rather than as an empty entry.
    std::string storedFilters() {
        VelmorDB study;
        study.create(dir.folder(), "study.db3");
        std::string filters;
        for (const auto& row : query(study, "SELECT filter FROM fixation_run ORDER BY fixation_run_id"))
            filters += (sqlite::isNull(row[0]) ? "NULL" : asText(row[0])) + ";";
        study.close();
        return filters;
    }

    // Counts the entries of the study's folder. The database itself is one, so a result of 1 means
    // that no backup or other file stayed behind.
    std::size_t filesBeside() {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
        return n;
    }

    TempDir dir;
    std::string db = dir.file("study.db3");
};

TEST_F(CliFixations, WritesARunAndReportsProgressOnStandardError) {
    const auto r = runCli({"fixations", db, "--filter", "IDT"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Processing target A.java\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Fixation runs written: 1 ("), std::string::npos) << r.err;
    // The two streams are kept apart: the filter's own lines go to standard output, while progress
    // and the summary go to standard error.
    EXPECT_NE(r.out.find("Calculate Fixations..."), std::string::npos) << "the filter's own lines";
    EXPECT_NE(r.err.find("The gaze targets' samples were cut into 1 piece at pauses longer than 75 ms.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(storedFilters(), "IDT,125,10,gap=75;") << "the default maximum gap";
    EXPECT_EQ(filesBeside(), 1u);
}

TEST_F(CliFixations, MaxGapSetsTheCutOrNoneLeavesTheRunAsWithoutIt) {
    // The leading zero must not make the number octal: 0100 is stored as 100, not 64.
    auto r = runCli({"fixations", db, "--filter", "IDT", "--max-gap", "0100"});
    EXPECT_EQ(r.code, 0) << r.err;
    r = runCli({"fixations", db, "--filter", "IVT", "--max-gap", "none"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The 75 ms serve as the measure for this report even when no cut was asked for.
    EXPECT_NE(r.err.find("No fixation spans a pause longer than 75 ms.\n"), std::string::npos) << r.err;
    // With none the stored text has no gap part at all, so such a run can be told from one cut at
    // a given gap.
    EXPECT_EQ(storedFilters(), "IDT,125,10,gap=100;IVT,50,80;");
}

// The window's rule: decimal, blanks and a sign allowed, a fraction cut toward zero, none in any case.
TEST_F(CliFixations, ReadsParametersAsTheWindowReadsItsFields) {
    // Read as octal, 010 and 040 would be 8 and 32, but 10 and 40 are stored. The sign of +20 is
    // dropped, and --peak=040 shows the form with an equals sign.
    auto r = runCli({"fixations", db, "--filter", "BASIC", "--window-size", "010", "--radius", "+20", "--peak=040"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The -5 stands apart from its option and must still be taken as its value, not as an unknown
    // option.
    r = runCli({"fixations", db, "--filter", "IDT", "--dispersion", "-5", "--duration-window", "3"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Blanks around 12 are ignored, and the fractions are cut: 3.9 becomes 3 and 7.5 becomes 7.
    r = runCli({"fixations", db, "--filter", "IDT", "--dispersion", " 12 ", "--duration-window", "3.9", "--max-gap", "7.5"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Cutting toward zero turns -0.5 into 0, where rounding down would give -1.
    r = runCli({"fixations", db, "--filter", "IVT", "--velocity=-0.5", "--max-gap", "None"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(storedFilters(), "BASIC,10,20,40,gap=75;IDT,-5,3,gap=75;IDT,12,3,gap=7;IVT,0,80;");
}

TEST_F(CliFixations, OnlyTheChosenFiltersParametersAreCheckedAndOthersAreNamedAsUnused) {
    // Both zeros would be refused by the filter that uses the option, as the usage errors below
    // show. The IVT filter uses neither, so they bring a notice and the run is still written.
    const auto r = runCli({"fixations", db, "--filter", "IVT", "--window-size", "0", "--duration-window", "0"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("--window-size is not used by the IVT filter"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--duration-window is not used by the IVT filter"), std::string::npos) << r.err;
    EXPECT_EQ(storedFilters(), "IVT,50,80,gap=75;");
}

// The filter is named in any case and stored under its canonical name; values the filter can
// use but that find nothing are still accepted, and the run without a fixation is named.
TEST_F(CliFixations, FiltersByAnyCaseAndNamesARunThatFoundNoFixation) {
    // The cases share one database and run in order, so each adds its run after those of the cases
    // before it.
    const struct {
        std::vector<std::string> options;
        std::string filter;   // as stored
        std::string warning;  // the closing summary's warning, or "" for none
    } cases[] = {
        {{"--filter", "idt"}, "IDT,125,10,gap=75", ""},
        {{"--filter", "Idt"}, "IDT,125,10,gap=75", ""},
        {{"--filter", "basic"}, "BASIC,4,35,40,gap=75", ""},
        {{"--filter", "iVt"}, "IVT,50,80,gap=75", ""},
        {{"--filter", "IVT", "--velocity", "-5"}, "IVT,-5,80,gap=75",
         "Warning: the run of session 1 found no fixation (IVT,-5,80,gap=75)\n"},
        {{"--filter", "ivt", "--velocity", "-5", "--max-gap", "none"}, "IVT,-5,80",
         "Warning: the run of session 1 found no fixation (IVT,-5,80)\n"},
    };
    std::string stored;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> args = {"fixations", db};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = runCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        // Builds up the whole expected list, so a command that changed or removed an earlier run
        // would fail here as well.
        stored += c.filter + ";";
        EXPECT_EQ(storedFilters(), stored);
        // A run that found fixations must bring no warning, so a false alarm fails the test just
        // as a missing warning does.
        if (c.warning.empty()) {
            EXPECT_EQ(r.err.find("Warning:"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("(0 fixations)"), std::string::npos) << r.err;
        } else {
            EXPECT_NE(r.err.find("Fixation runs written: 1 (0 fixations)\n"), std::string::npos) << r.err;
            // Tests that the output ends with the warning. The size is compared first, because a
            // shorter output would make the subtraction wrap and compare throw.
            EXPECT_TRUE(r.err.size() >= c.warning.size() &&
                        r.err.compare(r.err.size() - c.warning.size(), c.warning.size(), c.warning) == 0)
                << "the warning closes the summary: " << r.err;
        }
    }
}

TEST_F(CliFixations, UsageErrorsNameTheOptionAndWriteNothing) {
    struct Case {
        std::vector<std::string> options;
        std::string expected;
    };
    // A text that is no number and a number outside the range get different messages, and the
    // range message repeats the text as typed: 0.5 is reported as 0.5, not as the 0 it would be
    // cut to. Window sizes, peak and maximum gap start at 1, whereas the IVT duration may go down
    // to -1000000000.
    const std::vector<Case> cases = {
        {{"--filter", "BASIC", "--window-size", "abc"}, "--window-size: \"abc\" is not a number"},
        {{"--filter", "BASIC", "--window-size", "0.5"}, "--window-size: 0.5 is out of range (1 to 1000000000)"},
        {{"--filter", "BASIC", "--radius", ""}, "--radius: no number is given"},
        {{"--filter", "IVT", "--velocity", "0x10"}, "--velocity: \"0x10\" is not a number"},
        {{"--filter", "IVT", "--duration", "99999999999999999999"},
         "--duration: 99999999999999999999 is out of range (-1000000000 to 1000000000)"},
        {{"--filter", "IDT", "--dispersion", "12 px"}, "--dispersion"},
        {{"--filter", "BASIC", "--window-size", "0"}, "--window-size: 0 is out of range (1 to 1000000000)"},
        {{"--filter", "BASIC", "--peak", "-1"}, "--peak: -1 is out of range (1 to 1000000000)"},
        {{"--filter", "IDT", "--duration-window", "0"}, "--duration-window: 0 is out of range (1 to 1000000000)"},
        {{"--filter", "IDT", "--max-gap", "0"}, "--max-gap: 0 is out of range (1 to 1000000000)"},
        {{"--filter", "IDT", "--max-gap", "never"}, "--max-gap: \"never\" is not a number or none"},
        {{"--filter", "BASICS"}, "--filter"},
        {{}, "--filter"},
    };
    // Read once before the loop and compared after it, so a single changed byte from one of the
    // cases shows up.
    const std::string before = readFile(db);
    for (const auto& c : cases) {
        std::vector<std::string> args = {"fixations", db};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = runCli(args);
        SCOPED_TRACE(testing::PrintToString(c.options));
        // Code 2 tells a mistake in the options from the failed command in the next test, which
        // ends with 1.
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(db), before);
    EXPECT_EQ(filesBeside(), 1u);
}

TEST_F(CliFixations, AFailedCommandExitsWithOneAndSaysWhy) {
    // The path still names an existing file, so the arguments are accepted and the failure comes
    // when the file is opened as a database.
    writeFile(db, "this is not a database, it only sits where one should be");
    const auto r = runCli({"fixations", db, "--filter", "IVT"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("velmor-cli fixations: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not an SQLite database"), std::string::npos) << r.err;
    EXPECT_EQ(filesBeside(), 1u) << "the backup copy is removed";
}

}  // namespace
