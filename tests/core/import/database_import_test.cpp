/*
 * Writes session files into a scratch folder, imports them into a study database and compares the
 * tables with expected rows. The first tests cover the stored values, known files, calibrations,
 * references and namespaces, then the number conversions. The parameterized groups import faulty,
 * entity-laden or stalling files and check the message and that the database is unchanged. For
 * that they compare snapshot(dbPath()) before and after; it shows what is committed, so a test
 * commits or closes first when its own rows have to be in it. The last test runs the command that
 * wraps an import in a backup.
 */
#include "commands/commands.h"
#include "core/import_fixtures.h"
#include "db/database.h"
#include "database_access.h"
#include "platform.h"
#include "import/session_reader.h"
#include "db/text_values.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <cmath>
#include <filesystem>
#include <limits>

using namespace velmor;
using namespace velmor::test;
using sqlite::Row;

namespace {

using I = std::int64_t;
using S = std::string;
// An SQL NULL in an expected row; a Value holding an empty string is different from it.
const Value kNull = std::monostate{};

// Rows compare by type as well as by value, because a Value is a variant: I{1} does not equal 1.0.
// Expected rows therefore also pin down whether a column came back as an integer, a real, text or
// NULL.
std::vector<Row> rows(VelmorDB& db, const std::string& sql) {
    sqlite::Statement st(test::connectionOf(db), sql);
    return st.all();
}

std::string replaceOnce(std::string s, const std::string& from, const std::string& to) {
    const auto pos = s.find(from);
    if (pos == std::string::npos) throw std::logic_error("fixture lacks " + from);
    return s.replace(pos, from.size(), to);
}

// The argument is pasted after FROM, so a join works as well as a table name.
std::int64_t count(VelmorDB& db, const std::string& table) {
    return std::get<I>(rows(db, "SELECT count(*) FROM " + table).at(0).at(0));
}

// A study database in a scratch folder, with helpers to write and import session files.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override { db.create(dir.folder(), "study.db3"); }

    std::string put(const std::string& name, const std::string& xml) {
        writeFile(dir.file(name), xml);
        return dir.file(name);
    }
    // Gives nullopt for a finished import and a message for a file that is refused as known or of
    // another format; faults in the file arrive as a VelmorError. An existing file of the same
    // name is overwritten, which the tests of mended files rely on.
    std::optional<std::string> import(const std::string& name, const std::string& xml) {
        put(name, xml);
        return db.importXML(dir.folder(), name);
    }
    std::string dbPath() const { return dir.file("study.db3"); }

    // Declared before the database so that it is destroyed after it: the connection goes first,
    // then the folder that holds its file.
    TempDir dir;
    VelmorDB db;
};

TEST_F(ImportTest, CoreFileWritesEveryRowAndValue) {
    std::string xml = "<?xml version=\"1.0\"?>\n";
    xml += tag("velmor_core", coreRoot(7, "P01"), false);
    xml += tag("environment", environment());
    // Before any calibration: gaze without a calibration, a sample without a point.
    xml += tag("response", gazeAttrs(1000));
    // No calibration point is open here, so the expected row has NULL as its point identifier.
    xml += tag("sample", sampleAttrs("0.1"));
    xml += tag("calibration", {{"timestamp", "42"}}, false);
    xml += tag("calibration_point", {{"x", "0.5"}, {"y", "1"}}, false);
    xml += tag("sample", sampleAttrs("0.51"));
    // Signs, spaces and exponents are accepted in sample values: " +2 " is stored as 2.0 and "1e3"
    // as 1000.0.
    xml += tag("sample", with(sampleAttrs("nan"), {{"right_validity", " +2 "}, {"left_y", "1e3"}}));
    xml += "</calibration_point>\n</calibration>\n";
    // Gaze values are passed on as text, so the column decides: " 12 " ends up as the integer 12
    // and "512" as 512.0, while "NaN" and the empty string are no numbers to SQLite and remain
    // text.
    xml += tag("response", with(gazeAttrs(1001), {{"x", "512"}, {"y", "NaN"}, {"left_x", ""}, {"tracker_time", " 12 "}}));
    xml += "</velmor_core>\n";
    ASSERT_EQ(import("s1_core.xml", xml), std::nullopt);
    // Closing and opening again makes the checks below read what reached the file, not what the
    // importing connection still held.
    db.close();
    db.create(dir.folder(), "study.db3");

    EXPECT_EQ(rows(db, "SELECT * FROM session"),
              (std::vector<Row>{{I{7}, S{"P01"}, I{1920}, I{1080}, S{"TX300"}, S{"SN-0042"}, I{1700000000},
                                 I{1700000000}, I{1700000001}, S{"Read the parser"}}}));
    EXPECT_EQ(rows(db, "SELECT * FROM participant"), (std::vector<Row>{{S{"P01"}, kNull}}));
    EXPECT_EQ(rows(db, "SELECT * FROM calibration"), (std::vector<Row>{{I{42}}}));

    // The identifier is the SHA-1 of calibration, x and y joined without separators: 42, 0.5 and
    // 1.0 give "420.51.0". The file says y="1", so the text form of the parsed number is hashed
    // and not the attribute's own text.
    const std::string point = platform::sha1Bytes("420.51.0");
    EXPECT_EQ(rows(db, "SELECT * FROM calibration_point"), (std::vector<Row>{{S{point}, I{42}, 0.5, 1.0}}));
    EXPECT_EQ(rows(db, "SELECT * FROM calibration_sample"),
              (std::vector<Row>{{kNull, 0.1, 0.98, 1.0, 0.49, 1.02, 1.0},
                                {S{point}, 0.51, 0.98, 1.0, 0.49, 1.02, 1.0},
                                // nan is read as a number and stored as NULL
                                {S{point}, kNull, 1000.0, 1.0, 0.49, 1.02, 2.0}}));
    EXPECT_EQ(rows(db, "SELECT * FROM gaze ORDER BY event_time"),
              (std::vector<Row>{
                  {I{1000}, I{7}, kNull, S{"P01"}, I{6000}, I{10000}, 640.5, 400.0, 0.33, 0.37, 3.1, I{0}, 0.34, 0.38,
                   3.2, I{0}, -31.5, 12.25, 600.0, 30.5, 12.5, 601.0},
                  // Text values: the columns' affinity decides (512 a real, NaN and "" stay text).
                  {I{1001}, I{7}, I{42}, S{"P01"}, I{12}, I{10001}, 512.0, S{"NaN"}, S{""}, 0.37, 3.1, I{0}, 0.34,
                   0.38, 3.2, I{0}, -31.5, 12.25, 600.0, 30.5, 12.5, 601.0}}));
    EXPECT_EQ(rows(db, "SELECT file_hash, file_full_path FROM files"),
              (std::vector<Row>{{S{platform::sha1Bytes(xml)}, S{dir.folder() + "s1_core.xml"}}}));
    EXPECT_EQ(count(db, "ide_context"), 0);
}

TEST_F(ImportTest, PluginFileWritesEveryRowAndValueAndMayComeBeforeItsCoreFile) {
    std::string xml = "<velmor_plugin version=\"2\">\n";
    xml += tag("response", pluginGazeAttrs(1000));  // before any environment: no IDE type
    xml += tag("environment", {{"plugin_type", "eclipse"}});
    // Empty editor values are stored as NULL, unlike an empty source_file_line, which stops an
    // import. The time stamp is kept as text, so "12:00:01.5" passes unchanged.
    xml += tag("response", with(pluginGazeAttrs(1001), {{"editor_line_height", ""},
                                                        {"editor_font_height", ""},
                                                        {"editor_line_base_x", ""},
                                                        {"editor_line_base_y", ""},
                                                        {"source_file_line", " -3 "},
                                                        {"plugin_time", "12:00:01.5"}}));
    // "NaN" counts as a number here but is stored as NULL, while "1e1" becomes 10.0.
    xml += tag("response", with(pluginGazeAttrs(1002), {{"editor_line_height", "NaN"}, {"editor_font_height", "1e1"}}));
    xml += "</velmor_plugin>\n";
    ASSERT_EQ(import("s1_plugin.xml", xml), std::nullopt);
    ASSERT_EQ(import("s1_core.xml", coreFile(7, 42, 1000, 3)), std::nullopt);
    db.close();
    db.create(dir.folder(), "study.db3");

    // The first response precedes the environment element and has no IDE type; the two after it
    // take "eclipse" from it. The four source_token columns are still NULL after an import.
    EXPECT_EQ(rows(db, "SELECT event_time, time_stamp, ide_type, gaze_target, gaze_target_type, source_file_path, "
                       "source_file_line, source_file_col, editor_line_height, editor_font_height, "
                       "editor_line_base_x, editor_line_base_y, source_token, source_token_type, "
                       "source_token_xpath, source_token_syntactic_context FROM ide_context"),
              (std::vector<Row>{
                  {I{1000}, S{"8000"}, kNull, S{"Parser.java"}, S{"java"}, S{"/src/Parser.java"}, I{12}, I{7}, 16.5,
                   13.0, 40.0, 212.75, kNull, kNull, kNull, kNull},
                  {I{1001}, S{"12:00:01.5"}, S{"eclipse"}, S{"Parser.java"}, S{"java"}, S{"/src/Parser.java"}, I{-3},
                   I{7}, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull},
                  {I{1002}, S{"8002"}, S{"eclipse"}, S{"Parser.java"}, S{"java"}, S{"/src/Parser.java"}, I{12}, I{7},
                   kNull, 10.0, 40.0, 212.75, kNull, kNull, kNull, kNull}}));
    // The two files meet through equal event times.
    EXPECT_EQ(count(db, "gaze JOIN ide_context USING (event_time)"), 3);
    // Files are listed in the order they were imported, here the plug-in file first.
    const auto files = db.getLoadedFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0][0], Value{S{dir.folder() + "s1_plugin.xml"}});
    EXPECT_EQ(files[1][0], Value{S{dir.folder() + "s1_core.xml"}});
}

TEST_F(ImportTest, KnownContentIsRefusedWithItsMessageAndNothingWritten) {
    const std::string core = coreFile(7, 42, 1000, 5);
    // Several blocks of the reader, so the digest is looked up while the file is still being read.
    const std::string plugin = pluginFile(1000, 4000);
    ASSERT_EQ(import("s1_core.xml", core), std::nullopt);
    ASSERT_EQ(import("s1_plugin.xml", plugin), std::nullopt);
    db.close();
    // Taken after the close, so the snapshot holds both imports, and the refusals below can be
    // shown to add nothing, not even a row in files.
    const auto before = snapshot(dbPath());
    db.create(dir.folder(), "study.db3");

    // The wording differs by kind: a known plug-in file is reported as "The contents of file ...",
    // a known core file without the word "file".
    EXPECT_EQ(db.importXML(dir.folder(), "s1_core.xml"),
              "The contents of " + dir.folder() + "s1_core.xml have already been imported");
    EXPECT_EQ(db.importXML(dir.folder(), "s1_plugin.xml"),
              "The contents of file " + dir.folder() + "s1_plugin.xml have already been imported");
    // A byte-for-byte copy under another name, reached through a folder without a final "/".
    std::filesystem::create_directory(dir.path() / "copies");
    // Same bytes under another name: the digest of the content decides, not the path. The expected
    // messages also show that a "/" is added between folder and name when the folder lacks one.
    writeFile(dir.file("copies/renamed.xml"), core);
    writeFile(dir.file("copies/renamed_plugin.xml"), plugin);
    EXPECT_EQ(db.importXML(dir.file("copies"), "renamed.xml"),
              "The contents of " + dir.file("copies") + "/renamed.xml have already been imported");
    EXPECT_EQ(db.importXML(dir.file("copies"), "renamed_plugin.xml"),
              "The contents of file " + dir.file("copies") + "/renamed_plugin.xml have already been imported");
    db.close();
    EXPECT_EQ(snapshot(dbPath()), before);
}

TEST_F(ImportTest, ARootOfAnyOtherNameIsAnInvalidFormat) {
    const std::vector<std::string> roots = {
        "<session session_id=\"7\"/>",
        "<Velmor_Core session_id=\"7\"/>",
        "<v:velmor_core xmlns:v=\"urn:velmor\" session_id=\"7\" participant_id=\"P\" session_date_time=\"1\" "
        "task_name=\"t\"/>",
        "<velmor_plugin xmlns=\"urn:velmor\"><environment plugin_type=\"x\"/></velmor_plugin>",
        // Only the root decides: what follows it is not read.
        "<?xml version=\"1.0\"?>\n<!-- a comment -->\n<html><velmor_core session_id=\"x\"/></html",
    };
    const auto before = snapshot(dbPath());
    // Names are matched with their case and without a namespace. The last entry is cut off in its
    // end tag and has a bad session_id, yet the answer is still the format message, which shows
    // that the root alone was looked at.
    for (std::size_t i = 0; i < roots.size(); ++i)
        EXPECT_EQ(import("other" + std::to_string(i) + ".xml", roots[i]), "Invalid Velmor XML Format") << roots[i];
    db.close();
    EXPECT_EQ(snapshot(dbPath()), before);
}

TEST_F(ImportTest, ASecondCoreFileOfAParticipantAddsItsSessionOnly) {
    ASSERT_EQ(import("s1_core.xml", coreFile(7, 42, 1000, 2)), std::nullopt);
    // Session, calibration and events are all new and only the participant is shared, so the file
    // must be accepted without a second participant row.
    ASSERT_EQ(import("s2_core.xml", coreFile(8, 43, 2000, 2)), std::nullopt);
    EXPECT_EQ(rows(db, "SELECT session_id, participant_id FROM session ORDER BY session_id"),
              (std::vector<Row>{{I{7}, S{"P01"}}, {I{8}, S{"P01"}}}));
    EXPECT_EQ(rows(db, "SELECT participant_id FROM participant"), (std::vector<Row>{{S{"P01"}}}));
}

TEST_F(ImportTest, AKnownCalibrationSkipsItsPointsAndSamplesAndEveryLaterOne) {
    ASSERT_EQ(import("s1_core.xml", coreFile(7, 42, 1000, 1)), std::nullopt);
    // These counts are the baseline: after the second file they must be the same, although it
    // brings two points and two samples of its own.
    const auto points = count(db, "calibration_point");
    const auto samples = count(db, "calibration_sample");

    // Calibration 42 again, then a new one, 43. The points and samples of both are skipped,
    // unread: their values would not even convert.
    std::string xml = tag("velmor_core", coreRoot(8), false);
    xml += tag("calibration", {{"timestamp", "42"}}, false);
    xml += tag("calibration_point", {{"x", "left"}, {"y", "1"}}, false);
    xml += tag("sample", with(sampleAttrs(), {{"left_x", "?"}}));
    xml += "</calibration_point></calibration>\n";
    xml += tag("response", gazeAttrs(2000));
    xml += tag("calibration", {{"timestamp", "43"}}, false);
    xml += tag("calibration_point", {{"x", "0.1"}, {"y", "0.1"}}, false);
    xml += tag("sample", sampleAttrs());
    xml += "</calibration_point></calibration>\n";
    xml += tag("response", gazeAttrs(2001));
    xml += "</velmor_core>";
    ASSERT_EQ(import("s2_core.xml", xml), std::nullopt);

    EXPECT_EQ(rows(db, "SELECT calibration_id FROM calibration ORDER BY 1"), (std::vector<Row>{{I{42}}, {I{43}}}));
    EXPECT_EQ(count(db, "calibration_point"), points);
    EXPECT_EQ(count(db, "calibration_sample"), samples);
    // Responses are not skipped along with the points. Each takes the calibration opened last
    // before it: event 2000 belongs to 42, which was known, and event 2001 to 43, which is new.
    EXPECT_EQ(rows(db, "SELECT event_time, calibration_id FROM gaze WHERE session_id = 8 ORDER BY 1"),
              (std::vector<Row>{{I{2000}, I{42}}, {I{2001}, I{43}}}));
}

// The hashed text uses one fixed form per number, so different spellings of a value give the same
// identifier: "2" is hashed as 2.0, " 1e-5 " as 1e-05 and "1.5E16" as 1.5e+16. With calibration -5
// the last two make "-51e-051.5e+16". Changing this form would give the same points new
// identifiers.
TEST_F(ImportTest, CalibrationPointIdentifiersHashTheCalibrationAndTheTextFormOfXAndY) {
    std::string xml = tag("velmor_core", coreRoot(7), false);
    // Before any calibration: NULL calibration, and "None" stands for it in the hashed text.
    xml += tag("calibration_point", {{"x", "2"}, {"y", "0.25"}});
    xml += tag("calibration", {{"timestamp", "-5"}});
    xml += tag("calibration_point", {{"x", " 1e-5 "}, {"y", "1.5E16"}});
    xml += tag("calibration_point", {{"x", "100"}, {"y", "-0"}});
    xml += tag("calibration_point", {{"x", "NaN"}, {"y", "-Infinity"}});
    xml += "</velmor_core>";
    ASSERT_EQ(import("s1_core.xml", xml), std::nullopt);
    // A NaN is hashed as "nan" but stored as NULL, while infinity is stored as it is. The sign of
    // -0 is really checked by the hash, because -0.0 and 0.0 compare equal as doubles.
    EXPECT_EQ(rows(db, "SELECT calibration_point_id, calibration_id, calibration_x, calibration_y "
                       "FROM calibration_point"),
              (std::vector<Row>{{S{platform::sha1Bytes("None2.00.25")}, kNull, 2.0, 0.25},
                                {S{platform::sha1Bytes("-51e-051.5e+16")}, I{-5}, 1e-5, 1.5e16},
                                {S{platform::sha1Bytes("-5100.0-0.0")}, I{-5}, 100.0, -0.0},
                                {S{platform::sha1Bytes("-5nan-inf")}, I{-5}, kNull,
                                 -std::numeric_limits<double>::infinity()}}));
}

TEST_F(ImportTest, AttributeValuesArriveWithTheirReferencesResolved) {
    std::string xml = tag("velmor_core", with(coreRoot(7), {{"participant_id", "P&amp;1"},
                                                            {"task_name", "a&amp;b &lt;c&gt; &#65;&#x42; &#38;&quot;&apos;"},
                                                            {"session_date_time", "&#49;7"}}),
                          false);
    // References are resolved once and before conversion: "&#x31;2" is first "12" and then 12.0,
    // and "&amp;amp;" becomes "&amp;" and is not resolved a second time.
    xml += tag("response", with(gazeAttrs(1000), {{"x", "&#x31;2"}, {"tracker_time", "&amp;amp;"}}));
    xml += "</velmor_core>";
    ASSERT_EQ(import("s1_core.xml", xml), std::nullopt);
    EXPECT_EQ(rows(db, "SELECT participant_id, task_name, session_date FROM session"),
              (std::vector<Row>{{S{"P&1"}, S{"a&b <c> AB &\"'"}, I{17}}}));
    EXPECT_EQ(rows(db, "SELECT participant_id, tracker_time, x FROM gaze"),
              (std::vector<Row>{{S{"P&1"}, S{"&amp;"}, 12.0}}));
}

TEST_F(ImportTest, ElementsAndAttributesInANamespaceMatchNone) {
    std::string xml = "<velmor_core xmlns:n=\"urn:n\" session_id=\"7\" participant_id=\"P01\" "
                      "session_date_time=\"1\" task_name=\"t\">\n";
    xml += tag("n:response", gazeAttrs(1000));
    // tag with an empty name yields "<" followed by the attributes; substr(1) drops that "<" so
    // they can continue the start tag written by hand, which carries a default namespace.
    xml += "<response xmlns=\"urn:other\"" + tag("", gazeAttrs(1001)).substr(1);
    // The plain x and n:x stand side by side. The stored 640.5 is the plain one, so the prefixed
    // attribute neither replaces it nor clashes with it.
    xml += tag("response", with(gazeAttrs(1002), {{"n:x", "1"}}));
    xml += "</velmor_core>";
    ASSERT_EQ(import("s1_core.xml", xml), std::nullopt);
    EXPECT_EQ(rows(db, "SELECT event_time, x FROM gaze"), (std::vector<Row>{{I{1002}, 640.5}}));

    // A namespaced attribute does not stand in for the plain one.
    std::string missing = tag("velmor_core", coreRoot(8), false);
    missing += tag("response", with(gazeAttrs(2000), {{"event_id", kAbsent}, {"n:event_id", "2000"}}));
    missing += "</velmor_core>";
    // Declares the prefix n right after the root's name. Without it the undeclared prefix would
    // itself stop the import, and the test would no longer show that the missing event_id does.
    // The position is right because this text starts with the root and has no XML declaration.
    missing.insert(std::string("<velmor_core").size(), " xmlns:n=\"urn:n\"");
    EXPECT_THROW(import("s2_core.xml", missing), VelmorError);
}

TEST_F(ImportTest, ReportsBytesReadUpToTheFileSize) {
    const std::string xml = coreFile(7, 42, 1000, 3000);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    Progress progress;
    progress.progress = [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
    put("s1_core.xml", xml);
    ASSERT_EQ(db.importXML(dir.folder(), "s1_core.xml", progress), std::nullopt);
    // 3000 responses are enough for at least two reports. The numbers may repeat but not fall, and
    // the last report has to be the full size, so that a progress display ends at its end.
    ASSERT_GE(calls.size(), 2u);
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
    EXPECT_EQ(calls.back(), (std::pair<std::uint64_t, std::uint64_t>(xml.size(), xml.size())));
    EXPECT_EQ(count(db, "gaze"), 3000);
}

TEST_F(ImportTest, FileDigestAndExistenceQueries) {
    const std::string path = put("s1_core.xml", coreFile(7, 42, 1000, 1));
    const std::string hash = platform::sha1Bytes(readFile(path));
    EXPECT_EQ(db.generateFileSHA(path), hash);
    EXPECT_FALSE(db.fileExists(hash));
    // importFile records just the digest and path of a file: nullopt when it was new, otherwise
    // the known digest, as the second call below shows. It reads no session data, so participant
    // P01 and calibration 42 do not exist afterwards.
    EXPECT_EQ(db.importFile(path), std::nullopt);
    EXPECT_TRUE(db.fileExists(hash));  // seen inside the open transaction
    // The snapshot opens the database by its path and sees committed rows only. It finds none
    // although fileExists has just found the digest on the open connection; after commit it finds
    // one.
    EXPECT_EQ(snapshot(dbPath())["files"].size(), 0u) << "importFile must not commit";
    EXPECT_EQ(db.importFile(path), hash);
    db.commit();
    EXPECT_EQ(snapshot(dbPath())["files"].size(), 1u);

    EXPECT_FALSE(db.participantExists("P01"));
    EXPECT_FALSE(db.calibrationExists(42));
    // Session 8 gives this file other bytes than the first one, so its digest is new and it is
    // imported in full. Event 1000 is still free, as importFile wrote no gaze.
    put("s2_core.xml", coreFile(8, 42, 1000, 1));
    ASSERT_EQ(db.importXML(dir.folder(), "s2_core.xml"), std::nullopt);
    EXPECT_TRUE(db.participantExists("P01"));
    EXPECT_FALSE(db.participantExists("P02"));
    EXPECT_TRUE(db.calibrationExists(42));
    EXPECT_FALSE(db.calibrationExists(43));
}

// --- Conversions ---

TEST(SessionValues, IntegersAreDecimalWithAnOptionalSignAndSurroundingSpace) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> value;
    };
    // An empty value means the text is refused. Both ends of the 64-bit range are accepted, and
    // one above the upper end is refused rather than wrapped or clamped. A fraction or an exponent
    // is refused even where the value would be whole, as in "1.0" and "1e3".
    const std::vector<Case> cases = {
        {"12", 12},         {" 12\t", 12},      {"+5", 5},           {"-3", -3},           {"007", 7},
        {"\n-0 ", 0},       {"9223372036854775807", INT64_MAX},      {"-9223372036854775808", INT64_MIN},
        {"1.0", {}},        {"", {}},           {"  ", {}},          {"12a", {}},          {"0x10", {}},
        {"1e3", {}},        {"+-5", {}},        {"--5", {}},         {"+", {}},            {"1 2", {}},
        {"9223372036854775808", {}},           {"1_000", {}},       {"NaN", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(values::parseInteger(c.text), c.value) << '"' << c.text << '"';
}

TEST(SessionValues, RealsAreDecimalOrExponentOrNanAndInfinityInAnyCase) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string text;
        std::optional<double> value;
    };
    // Out of range is not an error for reals: "1e400" becomes infinity and "1e-400" becomes 0.
    // Hexadecimal numbers, a decimal comma and "nan(1)" are refused, although C's strtod takes
    // some of these forms.
    const std::vector<Case> cases = {
        {"1", 1.0},       {" 0.5 ", 0.5},    {"-2.25", -2.25},  {"+3", 3.0},        {".5", 0.5},
        {"5.", 5.0},      {"1e3", 1000.0},   {"1E-2", 0.01},    {"-1.5e+16", -1.5e16},
        {"inf", inf},     {"-Infinity", -inf}, {"INF", inf},    {"+iNfInItY", inf}, {"1e400", inf},
        {"-1e400", -inf}, {"1e-400", 0.0},
        {"", {}},         {" ", {}},         {"abc", {}},       {"1,5", {}},        {"1e", {}},
        {"0x1p3", {}},    {"nan(1)", {}},    {"infinit", {}},   {"1.2.3", {}},      {"--1", {}},
        {"1 2", {}},      {".", {}},         {"e5", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(values::parseReal(c.text), c.value) << '"' << c.text << '"';
    // NaN is unequal to itself, so these texts cannot stand in the table above and are tested with
    // isnan.
    for (const char* text : {"nan", "NaN", " -NAN ", "+nan"}) {
        const auto v = values::parseReal(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_TRUE(std::isnan(*v)) << text;
    }
}

// --- Stops: a clear error, and the database as before ---

struct StopCase {
    std::string label;
    // Chooses the file name and the mended file that the test imports after the failure.
    bool plugin;
    // The file with its fault; the mended file is the plain core or plug-in file.
    std::string (*bad)();
    std::vector<std::string> expected;  // fragments of the message besides the file's path
};

// Mended files: session 7, events 1000.. ; the database holds session 1, events 1..3 before.
std::string mendedCore() { return coreFile(7, 42, 1000, 3); }
std::string mendedPlugin() { return pluginFile(1000, 3); }

// Line numbers of the plain core file: 1 declaration, 2 root, 3 environment, 4 calibration,
// 5 point, 6 and 7 samples, 8 and 9 closing tags, 10 to 12 responses.
const std::vector<StopCase> kStops = {
    {"Truncated", false, [] { return mendedCore().substr(0, mendedCore().find("event_id=\"1002\"") + 20); },
     {"line 12", "not well-formed XML"}},
    {"NotXmlAtAll", false, [] { return std::string("event_id,x,y\n1,2,3\n"); }, {"line 1", "not well-formed XML"}},
    {"MissingAttribute", false,
     [] { return replaceOnce(mendedCore(), " core_time=\"10001\"", ""); },
     {"line 11", "element response lacks the attribute core_time"}},
    {"IntegerWithAFraction", false,
     [] { return replaceOnce(mendedCore(), "event_id=\"1001\"", "event_id=\"1001.0\""); },
     {"line 11", "element response, attribute event_id: \"1001.0\" is not an integer"}},
    {"EmptyReal", false,
     [] { return replaceOnce(mendedCore(), "x=\"0.5\"", "x=\"\""); },
     {"line 5", "element calibration_point, attribute x: \"\" is not a number"}},
    {"BadSampleReal", false,
     [] { return replaceOnce(mendedCore(), "right_y=\"1.02\"", "right_y=\"1.02mm\""); },
     {"line 6", "element sample, attribute right_y: \"1.02mm\" is not a number"}},
    {"BadEnvironmentInteger", false,
     [] { return replaceOnce(mendedCore(), "screen_width=\"1920\"", "screen_width=\"wide\""); },
     {"line 3", "element environment, attribute screen_width: \"wide\" is not an integer"}},
    {"EventRepeatedInTheFile", false,
     [] { return replaceOnce(mendedCore(), "event_id=\"1002\"", "event_id=\"1000\""); },
     {"line 12", "element response, attribute event_id: 1000 is already in the study database or earlier in this file"}},
    {"EventAlreadyInTheDatabase", false,
     [] { return replaceOnce(mendedCore(), "event_id=\"1002\"", "event_id=\"2\""); },
     {"line 12", "attribute event_id: 2 is already in the study database"}},
    {"SessionAlreadyInTheDatabase", false,
     [] { return replaceOnce(mendedCore(), "session_id=\"7\"", "session_id=\"1\""); },
     {"line 2", "element velmor_core, attribute session_id: 1 is already in the study database"}},
    {"UndeclaredNamespacePrefix", false,
     [] { return replaceOnce(mendedCore(), "<response event_id=\"1001\"", "<q:response event_id=\"1001\""); },
     {"line 11", "Namespace prefix q"}},
    {"UndeclaredEntity", false,
     [] { return replaceOnce(mendedCore(), "Read the parser", "&task;"); },
     {"line 2", "the entity reference &task; is not accepted"}},
    {"PluginLineNotAnInteger", true,
     [] { return replaceOnce(mendedPlugin(), "source_file_line=\"12\"", "source_file_line=\"\""); },
     {"line 4", "element response, attribute source_file_line: \"\" is not an integer"}},
    {"PluginEditorValueNotANumber", true,
     [] { return replaceOnce(mendedPlugin(), "editor_line_base_y=\"212.75\"", "editor_line_base_y=\"n/a\""); },
     {"line 4", "attribute editor_line_base_y: \"n/a\" is not a number"}},
    {"PluginMissingIdeType", true,
     [] { return replaceOnce(mendedPlugin(), "plugin_type=", "type="); },
     {"line 3", "element environment lacks the attribute plugin_type"}},
    {"PluginTruncated", true, [] { return mendedPlugin().substr(0, mendedPlugin().size() - 8); },
     {"not well-formed XML"}},
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

// Takes the database from ImportTest and the case from WithParamInterface; TestWithParam would
// bring in a second Test base.
class ImportStops : public ImportTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ImportStops, NameTheFaultLeaveTheDatabaseAsBeforeAndTheMendedFileImports) {
    const StopCase& c = GetParam();
    // These events and this session are what the "already in the database" cases collide with:
    // event 2 and session 1. The commit puts them out of reach of the failed import's undoing and
    // into the snapshot taken next.
    ASSERT_EQ(import("base_core.xml", coreFile(1, 41, 1, 3)), std::nullopt);
    ASSERT_EQ(import("base_plugin.xml", pluginFile(1, 3)), std::nullopt);
    db.commit();
    const auto before = snapshot(dbPath());

    const std::string name = c.plugin ? "s7_plugin.xml" : "s7_core.xml";
    ::testing::internal::CaptureStderr();
    try {
        import(name, c.bad());
        ADD_FAILURE() << "the import did not stop";
    } catch (const VelmorError& e) {
        const std::string message = e.what();
        // rfind with position 0 matches at the start alone, so the message has to begin with the
        // file's path.
        EXPECT_EQ(message.rfind(dir.file(name), 0), 0u) << message;
        for (const auto& fragment : c.expected) EXPECT_NE(message.find(fragment), std::string::npos) << message;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "libxml2 must not print";
    // The connection is still open, so this compares what the failed import may have committed;
    // the second import further down would expose rows it had left pending.
    EXPECT_EQ(snapshot(dbPath()), before);

    // The same connection goes on: the mended file imports, and nothing of the failed one
    // is committed with it.
    ASSERT_EQ(import(name, c.plugin ? mendedPlugin() : mendedCore()), std::nullopt);
    db.close();
    {
        // The yardstick is a second database that never saw the faulty file. It imports the same
        // three files from the same folder, so even the stored paths and digests agree; by now the
        // file called name holds the mended text.
        VelmorDB ref;
        ref.create(dir.folder(), "reference.db3");
        ASSERT_EQ(ref.importXML(dir.folder(), "base_core.xml"), std::nullopt);
        ASSERT_EQ(ref.importXML(dir.folder(), "base_plugin.xml"), std::nullopt);
        ASSERT_EQ(ref.importXML(dir.folder(), name), std::nullopt);
        ref.close();
    }
    EXPECT_EQ(snapshot(dbPath()), snapshot(dir.file("reference.db3")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportStops, ::testing::ValuesIn(kStops),
                         [](const auto& param_info) { return param_info.param.label; });

TEST_F(ImportTest, AFailedFileLeavesEarlierUncommittedWorkOfTheConnectionAlone) {
    // Leaves a row pending in an open transaction. The failed import has to take back its own rows
    // without rolling back that transaction: P99 remains visible and P01 is gone.
    test::beginWrite(db);
    test::connectionOf(db).exec("INSERT INTO participant VALUES ('P99', NULL)");
    EXPECT_THROW(import("bad_core.xml", replaceOnce(coreFile(7, 42, 1000, 3), "event_id=\"1001\"", "event_id=\"?\"")),
                 VelmorError);
    EXPECT_TRUE(db.participantExists("P99"));
    EXPECT_FALSE(db.participantExists("P01"));
    ASSERT_EQ(import("s2_core.xml", coreFile(8, 43, 2000, 3)), std::nullopt);
    db.close();
    // P99 was committed together with the second file. Three gazes and one file row are that
    // file's own, so nothing of the failed one came along.
    const auto after = snapshot(dbPath());
    EXPECT_EQ(after.at("participant"), (std::vector<Row>{{S{"P99"}, kNull}, {S{"P01"}, kNull}}));
    EXPECT_EQ(after.at("gaze").size(), 3u);
    EXPECT_EQ(after.at("files").size(), 1u);
}

TEST_F(ImportTest, AnUnreadableFileStopsWithItsPath) {
    try {
        db.importXML(dir.folder(), "absent.xml");
        ADD_FAILURE() << "no error";
    } catch (const VelmorError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot read " + dir.file("absent.xml")), std::string::npos) << e.what();
    }
    EXPECT_THROW(db.importCoreXML(dir.file("absent.xml")), VelmorError);
    // An empty name leaves just the folder as the path, which cannot be read as a file.
    EXPECT_THROW(db.importXML(dir.folder(), ""), VelmorError);  // the folder itself
    db.close();
    // Goes through all tables of the snapshot, so a stray participant or file row would show up
    // too.
    for (const auto& [table, content] : snapshot(dbPath())) EXPECT_TRUE(content.empty()) << table;
}

// --- Outside input: no other file pulled in, no entity expansion ---

struct HostileCase {
    std::string label;
    std::string xml;  // "SECRET" names the local file holding the marker
};

// The text that the local files hold. If it turned up in a table, the parser would have read one
// of those files.
const std::string kMarker = "MARKER-3f9c";

// "SECRET" and "DTD" in quotes are placeholders that the test replaces with real paths. In the
// nested entities each level repeats the one before ten times, so i stands for 10^8 copies of a.
// The content-only case uses g ten times, which makes 10^7 copies, and has a plain task_name so
// that the attributes give no reason to stop.
const std::vector<HostileCase> kHostile = {
    {"ExternalEntityInAttribute",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE velmor_core [<!ENTITY x SYSTEM \"SECRET\">]>\n"
     "<velmor_core session_id=\"7\" participant_id=\"P\" session_date_time=\"1\" task_name=\"&x;\"/>\n"},
    {"ExternalEntityInContent",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE velmor_core [<!ENTITY x SYSTEM \"SECRET\">]>\n"
     "<velmor_core session_id=\"7\" participant_id=\"P\" session_date_time=\"1\" task_name=\"t\">&x;</velmor_core>\n"},
    {"ExternalDtdDefiningTheEntity",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE velmor_core SYSTEM \"DTD\">\n"
     "<velmor_core session_id=\"7\" participant_id=\"P\" session_date_time=\"1\" task_name=\"&x;\"/>\n"},
    {"ExternalParameterEntity",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE velmor_core [<!ENTITY % p SYSTEM \"DTD\"> %p;]>\n"
     "<velmor_core session_id=\"7\" participant_id=\"P\" session_date_time=\"1\" task_name=\"&x;\"/>\n"},
    {"BillionLaughs",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE velmor_core [\n"
     " <!ENTITY a \"lollollollollollollollollollol\">\n"
     " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
     " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
     " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
     " <!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n <!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">\n]>\n"
     "<velmor_core session_id=\"7\" participant_id=\"P\" session_date_time=\"1\" task_name=\"&i;\">&i;</velmor_core>\n"},
    {"BillionLaughsInContentOnly",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE velmor_core [\n"
     " <!ENTITY a \"lollollollollollollollollollol\">\n"
     " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
     " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
     " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n]>\n"
     "<velmor_core session_id=\"7\" participant_id=\"P\" session_date_time=\"1\" task_name=\"t\">"
     "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;</velmor_core>\n"},
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

class ImportHostile : public ImportTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(ImportHostile, ImportsWithoutTheContentOrStopsCleanly) {
    writeFile(dir.file("secret.txt"), kMarker);
    // Defines the entity x with the marker as its value, so the DTD cases would show the marker in
    // task_name if this file were loaded.
    writeFile(dir.file("ext.dtd"), "<!ENTITY x \"" + kMarker + "\">\n");
    std::string xml = GetParam().xml;
    // Repeats until no placeholder is left, which works as long as the scratch path does not
    // itself contain the word.
    for (std::size_t p; (p = xml.find("SECRET")) != std::string::npos;) xml.replace(p, 6, dir.file("secret.txt"));
    // The quotes are part of the search so that just the system identifier matches; they are put
    // back around the path.
    for (std::size_t p; (p = xml.find("\"DTD\"")) != std::string::npos;)
        xml.replace(p, 5, "\"" + dir.file("ext.dtd") + "\"");
    const auto before = snapshot(dbPath());

    ::testing::internal::CaptureStderr();
    // Either outcome is accepted. A stopped import must leave the tables unchanged and name the
    // file and a line; a finished one may add rows. The search for the marker and for expanded
    // text below applies to both.
    bool stopped = false;
    try {
        EXPECT_EQ(import("hostile.xml", xml), std::nullopt);
    } catch (const VelmorError& e) {
        stopped = true;
        EXPECT_NE(std::string(e.what()).find(dir.file("hostile.xml") + ", line "), std::string::npos) << e.what();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    db.close();
    const auto after = snapshot(dbPath());
    if (stopped) {
        EXPECT_EQ(after, before);
    }
    // Looks at every text value of every table, since the content could surface in any column and
    // not just in task_name.
    for (const auto& [table, content] : after)
        for (const auto& row : content)
            for (const auto& value : row)
                if (const auto* text = std::get_if<std::string>(&value)) {
                    EXPECT_EQ(text->find(kMarker), std::string::npos) << table;
                    EXPECT_EQ(text->find("lollol"), std::string::npos) << table;
                }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportHostile, ::testing::ValuesIn(kHostile),
                         [](const auto& param_info) { return param_info.param.label; });

// --- Files that would stall the import: refused at once, nothing written ---

// `count` attributes a0="0" a1="1" ...: 2.7 MB for 240,000, which libxml2 2.9 alone would
// check for duplicates for half a minute.
std::string manyAttributes(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=\"" + std::to_string(i % 10) + "\"";
    return out;
}

bool isUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the character: 0xC3 shifted right by 5 is 6, so two
        // bytes. A stray continuation byte matches no pattern and gives 0. A character that runs
        // past the end is refused as well, which is how a text cut in the middle of a character is
        // caught.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

struct RefusedCase {
    std::string label;
    // Puts the file (or FIFO, folder...) in the folder and returns its path.
    std::string (*make)(const TempDir& dir);
    std::vector<std::string> expected;  // fragments of the message besides the path
};

std::string putFile(const TempDir& dir, const std::string& bytes) {
    writeFile(dir.file("hostile.xml"), bytes);
    return dir.file("hostile.xml");
}

// Each maker returns the path to import, and the message must contain it. The cases fall into
// three groups: files whose parsing would take very long, paths that are no regular files, and
// long values or names that must not fill the message.
const std::vector<RefusedCase> kRefused = {
    {"OneStartTagWithAQuarterMillionAttributes",
     [](const TempDir& dir) {
         return putFile(dir, "<?xml version=\"1.0\"?>\n<velmor_core" + manyAttributes(240000) + ">\n</velmor_core>\n");
     },
     {"line 2: a start tag with more than 100 attributes is not accepted"}},
    {"ManyAttributesFarIntoTheFile",
     [](const TempDir& dir) {
         std::string xml = coreFile(7, 42, 1000, 6000);  // several reading blocks
         xml.insert(xml.rfind("</velmor_core>"), "<response" + manyAttributes(240000) + "/>\n");
         return putFile(dir, xml);
     },
     {"line 6010: a start tag with more than 100 attributes"}},
    {"ManyAttributesInUtf16",
     [](const TempDir& dir) {
         return putFile(dir, utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<velmor_plugin>\n<response" +
                                     manyAttributes(240000) + "/></velmor_plugin>"));
     },
     {"line 3: a start tag with more than 100 attributes"}},
    {"AttributeDefaultsDeclaredForEveryElement",
     [](const TempDir& dir) {
         std::string xml = "<!DOCTYPE velmor_plugin [\n";
         for (int i = 0; i < 30000; ++i) xml += "<!ATTLIST response a" + std::to_string(i) + " CDATA \"1\">\n";
         xml += "]>\n<velmor_plugin>\n";
         for (int i = 0; i < 2000; ++i) xml += "<response/>\n";
         return putFile(dir, xml + "</velmor_plugin>\n");
     },
     {"line 2: the document type declares a default for attribute a0 of element response"}},
    {"AnEncodingTheCountCannotFollow",
     [](const TempDir& dir) {
         return putFile(dir, "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<velmor_plugin" + manyAttributes(2000) +
                                 "/>\n");
     },
     {"the encoding \"UTF-7\" is not accepted"}},
    {"ANamedPipe",
     [](const TempDir& dir) {
         // Nothing writes to this pipe, so a plain blocking open for reading would wait forever;
         // the import has to look at the kind of file first.
         const std::string path = dir.file("pipe.xml");
         if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
         return path;
     },
     {"cannot read", "it is a named pipe (FIFO), not a file"}},
    {"AFolder",
     [](const TempDir& dir) {
         std::filesystem::create_directory(dir.path() / "folder.xml");
         return dir.file("folder.xml");
     },
     {"cannot read", "it is a folder, not a file"}},
    {"ADevice", [](const TempDir&) { return std::string("/dev/zero"); }, {"cannot read", "it is a device, not a file"}},
    // Error texts stay short and whole: values and names from the file are cut at a
    // character boundary.
    {"ALongValueOfTwoByteCharacters",
     [](const TempDir& dir) {
         // The single "a" shifts the two-byte characters to odd offsets, so a cut after an even
         // number of bytes would split one. That makes the test for whole characters meaningful.
         std::string value = "a";
         for (int i = 0; i < 5000; ++i) value += "\xC3\xA9";  // e acute
         return putFile(dir, replaceOnce(coreFile(7, 42, 1000, 3), "event_id=\"1001\"", "event_id=\"" + value + "\""));
     },
     {"line 11", "attribute event_id: \"a\xC3\xA9\xC3\xA9", "\xC3\xA9...\" is not an integer"}},
    {"ALongNameInAParserError",
     [](const TempDir& dir) {
         // The end tag does not match, which makes the parser itself complain about a name of more
         // than 40000 bytes; its text has to be shortened too.
         return putFile(dir, "<velmor_plugin>\n<" + std::string(40000, 'x') + "\xC3\xA9></y>\n</velmor_plugin>\n");
     },
     {"line 2", "not well-formed XML"}},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }

class ImportRefusesAtOnce : public ImportTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ImportRefusesAtOnce, WithAClearMessageAndNothingWritten) {
    const RefusedCase& c = GetParam();
    const std::string path = c.make(dir);
    // The import takes folder and name apart, while the makers return one path, which may lie
    // outside the scratch folder, as the device does.
    const auto [folder, name] = platform::splitAtLastSlash(path);
    const auto before = snapshot(dbPath());

    // The import runs on a thread of its own so that a stall fails the test instead of
    // hanging it; a FIFO is given a writer then, which ends a blocked open.
    auto outcome = std::async(std::launch::async, [&, folder = folder, name = name]() -> std::string {
        // Only a VelmorError becomes the outcome text. Another exception would travel through the
        // future and be thrown again by get() on the test's thread.
        try {
            db.importXML(folder, name);
        } catch (const VelmorError& e) {
            return e.what();
        }
        return "(imported)";
    });
    // The limit is far above what a refusal needs, so that a slow machine does not fail the test;
    // it just tells a stall from an end.
    if (outcome.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the import did not end";
        // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody is reading,
        // instead of blocking this thread as well. If the import is waiting in its open, this
        // releases it, and closing gives it the end of the file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }
    // Waits for the thread to end, even after the failure above, so the database is no longer in
    // use when it is closed below.
    const std::string message = outcome.get();
    EXPECT_NE(message.find(path), std::string::npos) << message.substr(0, 300);
    for (const auto& fragment : c.expected) EXPECT_NE(message.find(fragment), std::string::npos) << message.substr(0, 300);
    // The path may be long, so its length is allowed for; 400 bytes remain for the rest, far less
    // than the 10001-byte value or the 40000-byte name of the last cases.
    EXPECT_LT(message.size(), path.size() + 400) << "an error text quotes no unbounded value";
    EXPECT_TRUE(isUtf8(message)) << message.substr(0, 300);
    db.close();
    EXPECT_EQ(snapshot(dbPath()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportRefusesAtOnce, ::testing::ValuesIn(kRefused),
                         [](const auto& param_info) { return param_info.param.label; });

TEST_F(ImportTest, SessionFilesInUtf16AndSingleByteCodePagesImportAsInUtf8) {
    // Its rows serve as the reference for the two re-encoded copies. The declared encoding is
    // changed with the bytes, and both copies differ from this text in their bytes, so their
    // digests are new and they are not refused as known.
    const std::string plain = pluginFile(1000, 3);
    ASSERT_EQ(import("s1_plugin.xml", plain), std::nullopt);
    const auto expected = rows(db, "SELECT * FROM ide_context");
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"utf16.xml", utf16le(replaceOnce(plain, "UTF-8", "UTF-16"))},
             {"latin1.xml", replaceOnce(plain, "UTF-8", "ISO-8859-1")}}) {
        // Empties the table so that the comparison below sees just the rows of the copy being
        // imported, in place of a mix with the earlier ones.
        test::beginWrite(db);
        test::connectionOf(db).exec("DELETE FROM ide_context");
        ASSERT_EQ(import(name, bytes), std::nullopt) << name;
        EXPECT_EQ(rows(db, "SELECT * FROM ide_context"), expected) << name;
    }
}

// --- The command behind "Import XML Data" ---

TEST(ImportXmlDataCommand, ImportsWithABackupThatIsGoneAfterwardsAndReturnsRefusals) {
    TempDir dir;
    commands::loadDatabase(dir.folder(), "s.db3");
    std::filesystem::create_directory(dir.path() / "sessions");
    const std::string sessions = dir.file("sessions");
    writeFile(sessions + "/s1_core.xml", coreFile(7, 42, 1000, 3));
    writeFile(sessions + "/bad_core.xml", replaceOnce(coreFile(8, 42, 2000, 3), "event_id=\"2001\"", "event_id=\"x\""));

    std::vector<std::string> statuses;
    bool backupSeen = false;
    Progress progress;
    // The status callback runs while the command is at work, which is the time to catch the backup
    // in the folder; once the command has returned it should be gone.
    progress.status = [&](const std::string& s) {
        statuses.push_back(s);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().rfind("backup", 0) == 0) backupSeen = true;
    };
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        // A directory is listed in no fixed order, so the names are sorted to make two listings
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    };
    // The folder before the import: the database and the sessions folder. The later comparisons
    // with it fail if a backup is left behind, whether the import succeeded, was refused or threw.
    const auto files = listing();

    EXPECT_EQ(commands::importXmlData(dir.folder(), "s.db3", sessions, "s1_core.xml", progress), std::nullopt);
    EXPECT_EQ(statuses, std::vector<std::string>{"Importing: " + sessions + "/s1_core.xml"});
    EXPECT_TRUE(backupSeen);
    EXPECT_EQ(listing(), files);
    // loadDatabase opens the existing database and returns the paths of the files already imported
    // into it.
    EXPECT_EQ(commands::loadDatabase(dir.folder(), "s.db3"), std::vector<std::string>{sessions + "/s1_core.xml"});

    // With or without a final "/" the folder leads to the same path in the message, with no
    // doubled slash.
    EXPECT_EQ(commands::importXmlData(dir.folder(), "s.db3", sessions + "/", "s1_core.xml", progress),
              "The contents of " + sessions + "/s1_core.xml have already been imported");
    EXPECT_EQ(listing(), files);

    // The bad file fails at its second response, after its session and first gaze have been read,
    // so the comparison at the end shows that this part was undone too.
    const auto before = snapshot(dir.file("s.db3"));
    EXPECT_THROW(commands::importXmlData(dir.folder(), "s.db3", sessions, "bad_core.xml", progress), VelmorError);
    EXPECT_EQ(listing(), files);
    EXPECT_EQ(snapshot(dir.file("s.db3")), before);
}

}  // namespace
