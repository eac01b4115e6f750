/*
 * Checks the quality command, which gives one row for each session as an aligned table on standard
 * output and, on request, as CSV, while remarks go to standard error. The tests use the sample
 * study, whose row is known in full, and small generated sessions that have no valid samples or no
 * samples at all. They also cover the quality lines that import prints, and the share of gazes
 * mapped to tokens once the tokens command has run.
 */
#include "cli.h"
#include "cli/cli_support.h"
#include "core/import_fixtures.h"
#include "core/srcml_fixtures.h"
#include "db/sqlite.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::test;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The line ends are dropped and a closing newline adds no empty line, so the size of the result is
// the number of printed lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::string kSample = std::string(VELMOR_TEST_DATA) + "/sample_study/";
const std::string kHeader =
    "session_id,participant_id,samples,duration_s,rate_hz,median_interval_ms,longest_gap_ms,valid_share,"
    "both_eyes_share,one_eye_share,no_eye_share,precision_rms_px,on_code_share,mapped_share,calibration_points,"
    "accuracy_px,precision_cal_px";
// The figures agree with each other: 204 samples have 203 gaps, 203 x 16 ms = 3.248 s, and 1000 /
// 16.0 = 62.5 Hz. The empty cell after the on-code share is mapped_share, as no tokens are
// identified yet; the comma at the end leaves precision_cal_px empty.
const std::string kSampleRow = "1,P01,204,3.248,62.5,16.0,16,1.0000,1.0000,0.0000,0.0000,3.20,1.0000,,2,0.00,";

class CliQuality : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(runCli({"create", db}).code, 0); }
    void importSample() {
        const auto r = runCli({"import", db, kSample + "s1_core.xml", kSample + "s1_plugin.xml"});
        ASSERT_EQ(r.code, 0) << r.err;
    }

    TempDir dir;
    std::string db = dir.file("study.db3");
};

TEST_F(CliQuality, PrintsAnAlignedTableAndWritesTheSameRowsAsCsv) {
    importSample();
    const std::string csv = dir.file("quality.csv");
    const auto r = runCli({"quality", db, "--csv", csv});
    ASSERT_EQ(r.code, 0) << r.err;
    // Compares the whole file, so column order, number formats and the final newline are all fixed
    // here.
    EXPECT_EQ(readFile(csv), kHeader + "\n" + kSampleRow + "\n");

    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    // rfind with position 0 can match only at the start of the line, which makes it a starts-with
    // test.
    EXPECT_EQ(lines[0].rfind("session_id  participant_id  samples  duration_s  rate_hz  median_interval_ms", 0), 0u);
    EXPECT_EQ(lines[1].rfind("         1  P01                 204       3.248     62.5                16.0", 0), 0u)
        << lines[1];
    // Each number ends where its head ends; the participant begins where its head begins; empty
    // cells show "-".
    EXPECT_EQ(lines[0].size(), lines[1].size());
    for (const char* head : {"samples", "duration_s", "mapped_share", "calibration_points", "precision_cal_px"}) {
        // One past the last character of the head. In a column aligned to the right, the value's
        // last character stands at end - 1 and a space follows it.
        const std::size_t end = lines[0].find(head) + std::string(head).size();
        EXPECT_NE(lines[1][end - 1], ' ') << head;
        // precision_cal_px is the last column, so its end is the end of the line and there is no
        // following space to look at.
        if (end < lines[1].size()) {
            EXPECT_EQ(lines[1][end], ' ') << head;
        }
    }
    EXPECT_EQ(lines[1].find("P01"), lines[0].find("participant_id"));
    EXPECT_TRUE(contains(lines[1], "  1.0000             -                   2         0.00                 -"))
        << lines[1];
    EXPECT_TRUE(contains(r.err, "Reading gaze rows\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "1 session, 0 with values out of the usual range; written to " + csv + "\n")) << r.err;
}

TEST_F(CliQuality, NamesFlaggedValuesOnStandardError) {
    // The fixture's samples have both validations 0: none is valid.
    writeFile(dir.file("s7_core.xml"), coreFile(7, 42, 1000, 50));
    ASSERT_EQ(runCli({"import", db, dir.file("s7_core.xml")}).code, 0);
    // A session without a single sample. It still gets its row, but has no valid share that could
    // be flagged.
    writeFile(dir.file("s8_core.xml"), coreFile(8, 43, 2000, 0));

    ASSERT_EQ(runCli({"import", db, dir.file("s8_core.xml")}).code, 0);
    const auto r = runCli({"quality", db});
    ASSERT_EQ(r.code, 0) << r.err;
    // The head and one row for each of the two sessions.
    EXPECT_EQ(linesOf(r.out).size(), 3u) << r.out;
    EXPECT_TRUE(contains(r.err, "session 7: Valid share 0.0000 is under 0.8: many samples have no usable gaze position\n"))
        << r.err;
    // Only session 7 counts as flagged; session 8, with no samples, does not.
    EXPECT_TRUE(contains(r.err, "2 sessions, 1 with values out of the usual range\n")) << r.err;
}

TEST_F(CliQuality, RefusalsAndUsageErrors) {
    importSample();
    // This one file serves three cases: as a CSV file already there, as a file where a folder is
    // needed, and as a database that is none. Its text is checked after the loop, since none of
    // them may change it.
    const std::string existing = dir.file("old.csv");
    writeFile(existing, "keep me\n");
    const struct {
        const char* label;
        std::vector<std::string> args;
        int code;
        std::string err;
    } cases[] = {
        {"CSV file exists", {"quality", db, "--csv", existing}, 1,
         "velmor-cli quality: refusing to replace " + existing + ": it exists already"},
        {"CSV folder a file", {"quality", db, "--csv", existing + "/q.csv"}, 1,
         "velmor-cli quality: cannot make the folder " + existing + "/: a file is in the way, not a folder"},
        {"database missing", {"quality", dir.file("none.db3")}, 2, "DB: File does not exist"},
        {"no database", {"quality"}, 2, "DB is required"},
        {"not a database", {"quality", existing}, 1, "the file is not an SQLite database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = runCli(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // In the CSV cases the database is sound and has a row to show, so this also requires that
        // the table is held back when the CSV cannot be written.
        EXPECT_EQ(r.out, "") << "nothing is printed for a failed command";
    }
    EXPECT_EQ(readFile(existing), "keep me\n");

    const auto help = runCli({"quality", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(contains(help.out, "--csv FILE")) << help.out;
    EXPECT_TRUE(contains(help.out, "The database is only read.")) << help.out;
}

TEST_F(CliQuality, ImportSumsUpTheQualityOfEachImportedCoreFile) {
    writeFile(dir.file("s7_core.xml"), coreFile(7, 42, 1000, 50));
    writeFile(dir.file("s7_plugin.xml"), pluginFile(1000, 50));
    writeFile(dir.file("s8_core.xml"), coreFile(8, 43, 2000, 1));
    const auto r = runCli({"import", db, dir.file("s7_core.xml"), dir.file("s7_plugin.xml"), dir.file("s8_core.xml"),
                           dir.file("s7_core.xml")});
    ASSERT_EQ(r.code, 0) << r.err;
    // The 50 samples lie 1 ms apart, which gives the rate of 1000.0 Hz.
    const std::string s7 = "Quality of " + dir.file("s7_core.xml") +
                           ": session 7, participant P01: 50 samples, rate 1000.0 Hz, valid share 0.0000, accuracy "
                           "0.00 px; Valid share 0.0000 is under 0.8: many samples have no usable gaze position\n";
    // One sample has no interval to its neighbour, so the rate is "none", and the count takes the
    // singular.
    const std::string s8 = "Quality of " + dir.file("s8_core.xml") +
                           ": session 8, participant P01: 1 sample, rate none, valid share 0.0000, accuracy 0.00 px; "
                           "Valid share 0.0000 is under 0.8: many samples have no usable gaze position\n";
    // One line per imported core file, in import order, before the closing line; none for the
    // plug-in file and none for the refused repetition.
    EXPECT_TRUE(contains(r.err, s7 + s8 + "Imported 3, refused 1, failed 0 of 4 files\n")) << r.err;
    // The check above shows that the two lines stand together right before the closing line;
    // counting them rules out a further one elsewhere in the output.
    std::size_t lines = 0;
    for (const auto& line : linesOf(r.err)) lines += line.rfind("Quality of ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(lines, 2u) << r.err;
}

// The whole road on the sample study: imported, its tokens identified against the real archive, and
// its quality with the share of gazes on code that got a token.
TEST_F(CliQuality, SampleStudyAfterIdentifyTokens) {
    const std::string archive = kSrcmlData + "/archive-small.xml";
    if (!std::filesystem::exists(archive)) GTEST_SKIP() << archive << " is absent";
    importSample();
    ASSERT_EQ(runCli({"tokens", db, archive}).code, 0);
    std::int64_t tokens = 0;
    {
        // The braces end this connection before the quality command opens the same database.
        sqlite::Connection conn(db);
        sqlite::Statement st(conn, "SELECT count(*) FROM ide_context WHERE source_token IS NOT NULL");
        ASSERT_TRUE(st.step());
        tokens = std::get<std::int64_t>(st.column(0));
    }
    // Without this, a study in which no token was found would pass with a share of 0.0000.
    ASSERT_GT(tokens, 0);
    const std::string csv = dir.file("q.csv");
    ASSERT_EQ(runCli({"quality", db, "--csv", csv}).code, 0);
    char share[16];
    // All 204 samples are on code (on_code_share is 1.0000), so 204 is the number to divide by.
    // With 102 tokens, for example, the share would be 0.5000.
    std::snprintf(share, sizeof share, "%.4f", static_cast<double>(tokens) / 204.0);
    std::string row = kSampleRow;
    // Fills the empty mapped_share cell. The 9 characters "1.0000,,2" occur once in the row, at
    // the on-code share, so the earlier 1.0000 cells stay untouched; 102 tokens would turn them
    // into "1.0000,0.5000,2".
    row.replace(row.find("1.0000,,2"), 9, std::string("1.0000,") + share + ",2");
    // Row 1 follows the header; at() throws if the file has no such line, which fails the test
    // instead of reading past the end.
    EXPECT_EQ(linesOf(readFile(csv)).at(1), row);
}

}  // namespace
