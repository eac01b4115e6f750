// The data-quality report on hand-made sessions whose every cell is counted by hand, and on
// the sample study.
#include "commands/commands.h"
#include "core/import_fixtures.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "measures/quality.h"
#include "platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

using namespace velmor;
using namespace velmor::test;
using quality::Column;
using quality::SessionQuality;
using sqlite::Value;

namespace {

const Value kNull;
Value I(std::int64_t v) { return Value(v); }
Value R(double v) { return Value(v); }
Value T(const char* v) { return Value(std::string(v)); }

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A study database whose rows are written directly, so that a test can store any value.
class Study {
public:
    Study() {
        VelmorDB db;
        db.create(dir.folder(), name);
        db.close();
        conn = sqlite::Connection(dir.file(name));
        // Each insert commits on its own; a test database needs no flush to the disk.
        conn.exec("PRAGMA synchronous = OFF");
    }

    void session(std::int64_t id, const Value& participant) {
        insert("INSERT INTO session (session_id, participant_id) VALUES (?, ?)", {I(id), participant});
    }
    // A gaze row; the columns the report does not read keep plain values.
    void gaze(std::int64_t event, const Value& session, const Value& calibration, const Value& time, const Value& x,
              const Value& y, const Value& left, const Value& right) {
        insert("INSERT INTO gaze (event_time, session_id, calibration_id, participant_id, system_time, x, y, "
               "left_validation, right_validation, left_pupil_diameter, right_pupil_diameter) "
               "VALUES (?, ?, ?, 'P', ?, ?, ?, ?, ?, 3.1, 3.2)",
               {I(event), session, calibration, time, x, y, left, right});
    }
    void ide(const Value& event, const Value& path, const Value& token) {
        insert("INSERT INTO ide_context (event_time, gaze_target, source_file_path, source_token) VALUES (?, 'A', ?, ?)",
               {event, path, token});
    }
    void point(std::int64_t calibration, const Value& id, const Value& x, const Value& y) {
        insert("INSERT INTO calibration_point (calibration_point_id, calibration_id, calibration_x, calibration_y) "
               "VALUES (?, ?, ?, ?)",
               {id, I(calibration), x, y});
    }
    void calibrationSample(const Value& point, const Value& lx, const Value& ly, const Value& lv, const Value& rx,
                           const Value& ry, const Value& rv) {
        insert("INSERT INTO calibration_sample VALUES (?, ?, ?, ?, ?, ?, ?)", {point, lx, ly, lv, rx, ry, rv});
    }
    void exec(const char* sql) { conn.exec(sql); }

    std::vector<SessionQuality> quality(const std::optional<std::vector<std::int64_t>>& only = std::nullopt) {
        return commands::sessionQuality(dir.folder(), name, {}, only);
    }

    TempDir dir;
    std::string name = "study.db3";
    sqlite::Connection conn;

private:
    void insert(const char* sql, const std::vector<Value>& values) {
        sqlite::Statement st(conn, sql);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int at = static_cast<int>(i + 1);
            const Value& v = values[i];
            if (std::holds_alternative<std::monostate>(v)) st.bindNull(at);
            else if (const auto* n = std::get_if<std::int64_t>(&v)) st.bind(at, *n);
            else if (const auto* d = std::get_if<double>(&v)) st.bind(at, *d);
            else st.bind(at, std::get<std::string>(v));
        }
        st.run();
    }
};

// The hand-made study: one session per situation the report must count right.
void buildHandMadeStudy(Study& s) {
    // Session 1: a 100 ms gap, two one-eye samples, a sample with NULL validations, and gazes on code,
    // of which some have tokens. Samples 1-8 form one stretch whose distances are all 5 px.
    s.session(1, T("P01"));
    const std::int64_t times1[] = {1000, 1010, 1020, 1030, 1040, 1050, 1060, 1070, 1080, 1180, 1190, 1200};
    for (int i = 0; i < 12; ++i) {
        const bool odd = i % 2 == 1;
        Value x = R(odd ? 103 : 100), y = R(odd ? 104 : 100), l = I(1), r = I(1);
        if (i == 6) r = I(0);
        if (i == 7) l = I(0);
        if (i == 8) l = kNull, r = kNull;
        if (i >= 9) x = R(500 + (i - 9)), y = R(500);
        s.gaze(100 + i, I(1), kNull, I(times1[i]), x, y, l, r);
    }
    // The plug-in rows, written in reverse order of their event times.
    for (int e = 111; e >= 109; --e) s.ide(I(e), T("/src/B.java"), kNull);
    s.ide(I(107), kNull, T("z"));  // a row without a path does not put the gaze on code...
    s.ide(I(107), T("/src/A.java"), kNull);  // ...other rows of the same event time do, and one has a token
    s.ide(I(107), T("/src/A.java"), T("y"));
    s.ide(I(106), T(""), kNull);                // a view, not a source file
    const Value tokens[] = {T("x"), T("x"), T("x"), T("WHITESPACE"), kNull, kNull};
    for (int e = 105; e >= 100; --e) s.ide(I(e), T("/src/A.java"), tokens[e - 100]);
    s.ide(I(5000), T("/src/A.java"), T("x"));  // no gaze has this event time
    s.ide(T("abc"), T("/src/A.java"), T("x"));

    // Session 2: stretches ended by dispersion (at exactly 25 px), by a coordinate that is no
    // number, and by an infinite one; a stretch of four samples does not count. It refers to a
    // calibration without points.
    s.session(2, kNull);
    struct P {
        Value x, y;
    };
    const std::vector<P> samples2 = {
        {R(10), R(10)},   {R(10), R(13)},   {R(10), R(10)},    {R(10), R(13)},    {R(10), R(10)},   // 4 x 3 px
        {R(40), R(10)},   {R(44), R(10)},   {R(40), R(10)},    {R(44), R(10)},    {R(40), R(10)},
        {R(44), R(10)},                                                                            // 5 x 4 px
        {R(40), R(31)},   {R(40), R(32)},   {R(40), R(31)},    {R(40), R(32)},                     // too short
        {T("abc"), R(5)},                                                                          // invalid
        {R(200), R(200)}, {R(224), R(200)}, {R(200), R(200.5)}, {R(224), R(200.5)}, {R(200), R(200)},  // 24.5 px
        {T("inf"), R(10)},                                                                         // valid, alone
        {R(300), R(300)}, {R(300), R(300)}, {R(300), R(300)},  {R(300), R(300)},  {R(300), R(300)},
    };
    for (std::size_t i = 0; i < samples2.size(); ++i) {
        const auto k = static_cast<std::int64_t>(i);
        s.gaze(200 + k, I(2), I(999), I(k * 10), samples2[i].x, samples2[i].y, I(1), I(1));
    }

    // Session 3: no sample has a validation; its calibration has a point with an unusable sample,
    // a point without coordinates and a point without samples.
    s.session(3, T("P03"));
    const std::int64_t times3[] = {0, 5, 10, 20};
    for (int i = 0; i < 4; ++i) s.gaze(300 + i, I(3), I(500), I(times3[i]), R(10), R(10), kNull, kNull);
    s.point(500, T("p1"), R(100), R(200));
    s.point(500, T("p2"), kNull, kNull);
    s.point(600, T("q1"), R(1), R(1));  // a calibration no gaze refers to
    s.point(500, T("p3"), R(300), R(300));
    s.calibrationSample(T("p1"), R(110), R(200), R(1), R(90), R(204), R(1));
    s.calibrationSample(T("p2"), R(0), R(0), R(1), R(2), R(2), R(1));
    s.calibrationSample(T("p1"), R(104), R(198), R(1), R(500), R(500), R(0));
    s.calibrationSample(T("p1"), R(50), R(50), kNull, R(60), R(60), R(0));  // no usable eye
    s.calibrationSample(T("q1"), R(9), R(9), R(1), R(9), R(9), R(1));
    s.calibrationSample(T("p1"), kNull, R(198), R(1), R(100), R(206), R(1));
    s.calibrationSample(T("p2"), R(3), R(3), R(1), R(3), R(3), R(1));
    s.calibrationSample(kNull, R(0), R(0), R(1), R(0), R(0), R(1));

    // Session 5: a system time is NULL; gazes on code before Identify Tokens. Its event times
    // interleave with those of session 7.
    s.session(5, T("P05"));
    const Value times5[] = {I(0), I(20), kNull, I(60), I(80)};
    for (int i = 0; i < 5; ++i) s.gaze(1001 + 2 * i, I(5), kNull, times5[i], R(50), R(50), I(1), I(1));
    for (int e : {1001, 1003, 1005}) s.ide(I(e), T("/src/C.java"), kNull);

    // Session 6: no samples.
    s.session(6, T("Ana, \"A\""));

    // Session 7: 300 Hz in whole milliseconds: intervals of 3, 3 and 4 ms.
    s.session(7, T("P07"));
    for (int i = 0; i <= 30; ++i) s.gaze(1000 + 2 * i, I(7), kNull, I(i * 10 / 3), R(500), R(500), I(2), I(1));

    // A gaze of a session that does not exist.
    s.gaze(2000, I(77), kNull, I(0), R(1), R(1), I(1), I(1));
}

const char* kHeader =
    "session_id,participant_id,samples,duration_s,rate_hz,median_interval_ms,longest_gap_ms,valid_share,"
    "both_eyes_share,one_eye_share,no_eye_share,precision_rms_px,on_code_share,mapped_share,calibration_points,"
    "accuracy_px,precision_cal_px";

}  // namespace

TEST(Quality, HandMadeSessionsCountedByHand) {
    Study study;
    buildHandMadeStudy(study);
    // Session 4: a core file imported without its plug-in file; calibration 42 has one point at
    // (0.5, 1) with two samples, at (0.5, 1) and (0.505, 1). Its samples have no validation.
    writeFile(study.dir.file("s4_core.xml"), coreFile(4, 42, 400, 10));
    {
        VelmorDB db;
        db.create(study.dir.folder(), study.name);
        ASSERT_FALSE(db.importXML(study.dir.folder(), "s4_core.xml"));
        db.close();
    }

    const auto rows = study.quality();
    const std::vector<std::string> expected = {
        kHeader,
        // 12 samples over 200 ms: 11 / 0.2 s; the gap is the longest interval. Valid: all but the
        // sample without validations. On code: 10 of 12 (not the view, not the gaze without a
        // plug-in row); mapped: x, x, x, WHITESPACE and y, 5 of 10.
        "1,P01,12,0.200,55.0,10.0,100,0.9167,0.7500,0.1667,0.0833,5.00,0.8333,0.5000,,,",
        // Counted stretches: 36 + 80 + 2304.5 + 0 over 4 + 5 + 4 + 4 distances: sqrt(2420.5 / 17).
        // Its participant is NULL: an empty cell.
        "2,,27,0.260,100.0,10.0,10,0.9630,1.0000,0.0000,0.0000,11.93,0.0000,,0,,",
        // Point p1: usable samples at (100, 202), (104, 198), (100, 206): accuracy 2.40 px, precision
        // sqrt(56); p2 has no coordinates (precision sqrt(8) only); p3 has no samples.
        "3,P03,4,0.020,150.0,5.0,10,0.0000,0.0000,0.0000,1.0000,,0.0000,,3,2.40,5.16",
        "4,P01,10,0.009,1000.0,1.0,1,0.0000,0.0000,0.0000,1.0000,,0.0000,,1,0.00,0.01",
        "5,P05,5,,,,,1.0000,1.0000,0.0000,0.0000,0.00,0.6000,,,,",
        "6,\"Ana, \"\"A\"\"\",0,,,,,,,,,,,,,,",
        "7,P07,31,0.100,300.0,3.0,4,1.0000,1.0000,0.0000,0.0000,0.00,0.0000,,,,",
    };
    const std::vector<std::string> lines = linesOf(quality::csvText(rows));
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
    EXPECT_FALSE(rows[1].participant_id.has_value());
}

TEST(Quality, FlagsNameTheValueAndWhy) {
    Study study;
    buildHandMadeStudy(study);
    const auto rows = study.quality();
    ASSERT_EQ(rows.size(), 6u);

    std::vector<std::pair<std::int64_t, std::vector<Column>>> flagged;
    for (const auto& row : rows) {
        std::vector<Column> columns;
        for (const auto& flag : quality::flags(row)) columns.push_back(flag.column);
        flagged.emplace_back(row.session_id, columns);
    }
    // Session 1 lost samples in its gap (55 Hz against the 100 Hz of its 10 ms intervals); session 3
    // both lost samples and has no valid one. Session 7 at 300 Hz is not flagged, although its
    // median interval of 3 ms would give 333 Hz.
    const std::vector<std::pair<std::int64_t, std::vector<Column>>> expected = {
        {1, {Column::rate_hz}},
        {2, {}},
        {3, {Column::rate_hz, Column::valid_share}},
        {5, {}},
        {6, {}},
        {7, {}},
    };
    EXPECT_EQ(flagged, expected);
    EXPECT_EQ(quality::flags(rows[0]).at(0).reason,
              "Samples lost: the rate of 55.0 Hz is 45.0 % below the 100.0 Hz of the regular sampling intervals "
              "(more than 5 %)");
    EXPECT_EQ(quality::flags(rows[2]).at(1).reason,
              "Valid share 0.0000 is under 0.8: many samples have no usable gaze position");
}

TEST(Quality, FlagThresholds) {
    const auto columns = [](const SessionQuality& q) {
        std::vector<Column> out;
        for (const auto& flag : quality::flags(q)) out.push_back(flag.column);
        return out;
    };
    SessionQuality q;
    q.valid_share = 0.8;
    q.accuracy_px = 50.0;
    q.rate_hz = 95.0;
    q.regular_rate_hz = 100.0;
    EXPECT_TRUE(columns(q).empty()) << "the limits themselves are usual";
    q.valid_share = 0.7999;
    q.accuracy_px = 50.01;
    q.rate_hz = 94.9;
    EXPECT_EQ(columns(q), (std::vector<Column>{Column::rate_hz, Column::valid_share, Column::accuracy_px}));
    EXPECT_EQ(quality::flags(q).at(2).reason,
              "Calibration accuracy 50.01 px is over 50 px: the gaze lay far from the calibration points");
    q.regular_rate_hz.reset();  // no positive interval to compare with
    EXPECT_EQ(columns(q), (std::vector<Column>{Column::valid_share, Column::accuracy_px}));
}

TEST(Quality, OnlyTheSessionsAsked) {
    Study study;
    buildHandMadeStudy(study);
    const auto rows = study.quality(std::vector<std::int64_t>{7, 3, 42});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].session_id, 3);
    EXPECT_EQ(rows[0].calibration_points, 3);
    EXPECT_EQ(rows[1].session_id, 7);
    EXPECT_EQ(rows[1].samples, 31);
}

TEST(Quality, TimesThatDoNotConvertLeaveTheTimeColumnsEmpty) {
    const struct {
        const char* label;
        std::vector<Value> times;
        std::string cells;  // duration_s .. longest_gap_ms
    } cases[] = {
        // 10, 20, 0: intervals 10 and -20, whose median is their mean.
        {"a real is cut toward zero", {R(10.9), R(20.2), R(-0.5)}, "-0.010,,-5.0,10"},
        {"a text", {I(0), T("soon"), I(20)}, ",,,"},
        {"a real beyond the whole numbers", {I(0), R(1e30)}, ",,,"},
        {"differences beyond 64 bits", {I(std::numeric_limits<std::int64_t>::min()), I(1)}, ",,,"},
        {"a single sample", {I(5)}, "0.000,,,"},
        {"times running back", {I(100), I(50), I(0)}, "-0.100,,-50.0,-50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Study study;
        study.session(1, T("P"));
        for (std::size_t i = 0; i < c.times.size(); ++i)
            study.gaze(static_cast<std::int64_t>(i + 1), I(1), kNull, c.times[i], R(1), R(1), I(1), I(1));
        const auto rows = study.quality();
        ASSERT_EQ(rows.size(), 1u);
        const std::string cells = quality::cellText(rows[0], Column::duration_s) + "," +
                                  quality::cellText(rows[0], Column::rate_hz) + "," +
                                  quality::cellText(rows[0], Column::median_interval_ms) + "," +
                                  quality::cellText(rows[0], Column::longest_gap_ms);
        EXPECT_EQ(cells, c.cells);
        EXPECT_EQ(rows[0].valid_share, 1.0) << "the other columns are counted all the same";
    }
}

TEST(Quality, ValuesReadAsTheFiltersReadThem) {
    // Validations: a real is cut toward zero (0.7 is 0), a text counts 0. Coordinates: text
    // forms of numbers are numbers, other text is not-a-number.
    Study study;
    study.session(1, T("P"));
    const struct {
        Value x, y, left, right;
        bool valid;
        int eyes;
    } rows[] = {
        {R(1), R(1), R(0.7), R(0.2), false, 0},   {R(1), R(1), R(1.9), T("yes"), true, 1},
        {T(" 12.5 "), R(1), I(1), I(1), true, 2}, {T("NaN"), R(1), I(1), I(1), false, 2},
        {T(""), R(1), I(1), I(1), false, 2},      {R(0), R(0), I(0), I(-1), true, 1},
        {R(-0.5), R(3), I(1), I(1), false, 2},    {T("Infinity"), R(3), I(1), I(1), true, 2},
    };
    // Stored through a table without affinity, so that every value keeps the class it is bound with.
    study.exec("ALTER TABLE gaze RENAME TO gaze_typed");
    study.exec("CREATE TABLE gaze (event_time INTEGER PRIMARY KEY, session_id, calibration_id, participant_id, "
               "tracker_time, system_time, x, y, left_x, left_y, left_pupil_diameter, left_validation, right_x, "
               "right_y, right_pupil_diameter, right_validation, user_left_x, user_left_y, user_left_z, "
               "user_right_x, user_right_y, user_right_z)");
    std::int64_t event = 1;
    int valid = 0, both = 0, one = 0;
    for (const auto& r : rows) {
        study.gaze(event, I(1), kNull, I(event), r.x, r.y, r.left, r.right);
        ++event;
        valid += r.valid ? 1 : 0;
        both += r.eyes == 2 ? 1 : 0;
        one += r.eyes == 1 ? 1 : 0;
    }
    const auto q = study.quality().at(0);
    EXPECT_EQ(q.samples, 8);
    EXPECT_DOUBLE_EQ(*q.valid_share, valid / 8.0);
    EXPECT_DOUBLE_EQ(*q.both_eyes_share, both / 8.0);
    EXPECT_DOUBLE_EQ(*q.one_eye_share, one / 8.0);
}

TEST(Quality, CellsAndTableForTheWindowAndTheTerminal) {
    SessionQuality a;
    a.session_id = 12;
    a.participant_id = "P\x1b[2J\n1";
    a.samples = 3;
    a.rate_hz = 0.25;
    a.valid_share = 0.00005;  // a tie in decimal, not in binary: printf rounds the double
    a.calibration_points = 0;
    SessionQuality b;
    b.session_id = 3;
    b.samples = 1234567;
    b.longest_gap_ms = 100;
    b.participant_id = "Zoë";

    EXPECT_EQ(quality::cellText(a, Column::rate_hz), "0.2");  // 0.25 is a binary tie: to even
    EXPECT_EQ(quality::cellText(a, Column::valid_share), "0.0001");
    EXPECT_EQ(quality::cellText(a, Column::duration_s), "");
    EXPECT_EQ(quality::cellText(a, Column::calibration_points), "0");
    EXPECT_EQ(quality::cellNumber(b, Column::longest_gap_ms), 100.0);
    EXPECT_EQ(quality::cellNumber(b, Column::accuracy_px), std::nullopt);
    EXPECT_EQ(quality::cellNumber(b, Column::participant_id), std::nullopt);
    EXPECT_EQ(quality::columnName(Column::precision_cal_px), "precision_cal_px");
    EXPECT_EQ(quality::kColumns.size(), quality::kColumnCount);

    const auto lines = linesOf(quality::tableText({a, b}));
    ASSERT_EQ(lines.size(), 3u);
    const auto begins = [](const std::string& line, const std::string& start) { return line.rfind(start, 0) == 0; };
    EXPECT_TRUE(begins(lines[0], "session_id  participant_id  samples  duration_s  ")) << lines[0];
    // Numbers right-aligned, the participant left-aligned with its control characters as "?",
    // an empty cell "-"; a character of two bytes takes one column.
    EXPECT_TRUE(begins(lines[1], "        12  P?[2J?1               3           -  ")) << lines[1];
    EXPECT_TRUE(begins(lines[2], "         3  Zoë             1234567           -  ")) << lines[2];
    EXPECT_EQ(lines[1].back(), '-');
}

TEST(Quality, SummaryLine) {
    SessionQuality q;
    q.session_id = 7;
    q.participant_id = "P01";
    q.samples = 1000;
    q.rate_hz = 299.74;
    q.regular_rate_hz = 300.0;
    q.valid_share = 0.6;
    EXPECT_EQ(quality::summaryLine(q),
              "session 7, participant P01: 1000 samples, rate 299.7 Hz, valid share 0.6000, accuracy none; "
              "Valid share 0.6000 is under 0.8: many samples have no usable gaze position");
    SessionQuality empty;
    empty.session_id = 9;
    EXPECT_EQ(quality::summaryLine(empty), "session 9: 0 samples, rate none, valid share none, accuracy none");
}

TEST(Quality, ProgressAndAStudyWithoutSessions) {
    Study study;
    buildHandMadeStudy(study);
    std::vector<std::string> statuses;
    std::uint64_t lastDone = 0, lastTotal = 0;
    Progress progress;
    progress.status = [&](const std::string& s) { statuses.push_back(s); };
    progress.progress = [&](std::uint64_t done, std::uint64_t total) { lastDone = done, lastTotal = total; };
    commands::sessionQuality(study.dir.folder(), study.name, progress);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Reading IDE context rows", "Reading gaze rows"}));
    EXPECT_EQ(lastDone, lastTotal);

    Study empty;
    EXPECT_TRUE(empty.quality().empty());
    EXPECT_EQ(quality::csvText({}), std::string(kHeader) + "\n");
}

TEST(Quality, FailsNamingTheDatabase) {
    TempDir dir;
    writeFile(dir.file("notes.db3"), "not a database at all, just some text that is long enough");
    try {
        commands::sessionQuality(dir.folder(), "notes.db3", {});
        FAIL() << "no error";
    } catch (const VelmorError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.file("notes.db3")), std::string::npos) << e.what();
    }
}

// The sample study: one session of 204 samples 16 ms apart on two files, all valid with both eyes,
// all on code (before Identify Tokens), and a calibration of two points in screen fractions, each
// with one sample. The row was worked out from the session files by a script of its own.
TEST(Quality, SampleStudy) {
    TempDir dir;
    {
        VelmorDB db;
        db.create(dir.folder(), "sample.db3");
        const std::string folder = std::string(VELMOR_TEST_DATA) + "/sample_study/";
        ASSERT_FALSE(db.importXML(folder, "s1_core.xml"));
        ASSERT_FALSE(db.importXML(folder, "s1_plugin.xml"));
        db.close();
    }
    auto rows = commands::sessionQuality(dir.folder(), "sample.db3", {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(linesOf(quality::csvText(rows)).at(1), "1,P01,204,3.248,62.5,16.0,16,1.0000,1.0000,0.0000,0.0000,3.20,1.0000,,2,0.00,");
    EXPECT_TRUE(quality::flags(rows[0]).empty());
}
