// The converter's parts: the fields each reader takes from its format, the grid that places a
// sample on the code, the layout's checks, and the refusals of bad input.
#include "convert/convert.h"
#include "convert/session_writer.h"
#include "convert/text_fields.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace velmor;
using namespace velmor::convert;
using namespace velmor::test;

namespace {

// --- Numbers, times and dates ---

TEST(TextFields, TimesReadExactlyInMicroseconds) {
    // Here per_unit is the number of microseconds in one unit of the text, so 1000 reads
    // milliseconds and 1 reads microseconds. An empty micros means the text must be refused, not
    // read as 0.
    struct Case {
        const char* text;
        std::int64_t per_unit;
        std::optional<std::int64_t> micros;
    };
    // The expected value is the text times per_unit, rounded to a whole microsecond with halves
    // going up: "0.0005" at 1000 is 0.5 and gives 1, and "1.5" at 1 gives 2. Trailing letters, an
    // empty text and a point with no digit before it are refused.
    const Case cases[] = {
        {"2154556.5", 1000, 2154556500},  // EyeLink at 2000 Hz
        {"2154556", 1000, 2154556000},
        {"1520448000", 1, 1520448000},   // SMI
        {"12,345", 1000, 12345},         // Tobii with a decimal comma
        {"0.0004", 1000, 0},             // below half a microsecond
        {"0.0005", 1000, 1},             // half a microsecond rounds up
        {"1.5", 1, 2},
        {"12a", 1000, std::nullopt},
        {"", 1000, std::nullopt},
        {".5", 1000, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(readTimeMicros(c.text, c.per_unit), c.micros) << c.text;
}

// The date readers return milliseconds since 1970 in UTC, so one start value checks them all. Text
// that is not a date gives an empty optional, which a caller can tell from a time of 0.
TEST(TextFields, DatesOfEachHeaderAndOfTheOption) {
    const std::int64_t start = 1678267520000;  // 2023-03-08T09:25:20Z
    EXPECT_EQ(readIsoDate("2023-03-08T09:25:20Z"), start);
    EXPECT_EQ(readIsoDate("2023-03-08T09:25:20"), start);  // no zone: UTC
    // The zone offset is taken off the clock time: 10:25:20 at +01:00 is 09:25:20 UTC.
    EXPECT_EQ(readIsoDate("2023-03-08 10:25:20+01:00"), start);
    EXPECT_EQ(readIsoDate("2023-03-08T09:25:20.250Z"), start + 250);
    // A date alone means midnight UTC, which is 9 h 25 min 20 s, or 33,920,000 ms, before start.
    EXPECT_EQ(readIsoDate("2023-03-08"), start - (9 * 3600 + 25 * 60 + 20) * 1000);
    // 2023 is no leap year, so the day is checked against the month and does not roll over into 1
    // March.
    EXPECT_EQ(readIsoDate("2023-02-29T00:00:00"), std::nullopt);
    // The ISO reader refuses the day-first form that readSmiDate takes on the next line; which
    // date forms are accepted depends on the reader.
    EXPECT_EQ(readIsoDate("08.03.2023"), std::nullopt);
    EXPECT_EQ(readSmiDate("08.03.2023 09:25:20"), start);
    EXPECT_EQ(readSmiDate("###"), std::nullopt);
    // A day below 10 is padded with a second space, which the reader must accept.
    EXPECT_EQ(readEyeLinkDate("Wed Mar  8 09:25:20 2023"), start);
    EXPECT_EQ(readDateAndTime("2023-03-08", "09:25:20.250"), start + 250);
    // The date half may be in ISO or in day-first form, with or without a fraction in the time
    // half.
    EXPECT_EQ(readDateAndTime("08.03.2023", "09:25:20"), start);
}

// Tab, line feed and carriage return are written as character references because an XML parser
// turns the bare characters into spaces inside an attribute. The bell character is not allowed in
// XML 1.0 and a lone \xE9 is not valid UTF-8, so each becomes U+FFFD (EF BF BD); valid multi-byte
// text passes through unchanged.
TEST(SessionText, AttributesHoldAnyTextAndNumbersReadBack) {
    const struct {
        std::string text, attribute;
    } cases[] = {
        {"P01", "P01"},
        {"a&b<c>\"d\"", "a&amp;b&lt;c&gt;&quot;d&quot;"},
        {"tab\there\nline\r", "tab&#9;here&#10;line&#13;"},
        {"bell\x07 and a lone byte \xE9", "bell\xEF\xBF\xBD and a lone byte \xEF\xBF\xBD"},
        {"caf\xC3\xA9 \xE2\x80\x94 ok", "caf\xC3\xA9 \xE2\x80\x94 ok"},
    };
    for (const auto& c : cases) {
        std::string out;
        appendAttribute(out, c.text);
        EXPECT_EQ(out, c.attribute);
    }
    std::string numbers;
    // appendReal adds to the end of the string, so one string collects all five numbers. 184.0
    // loses its fraction, 0.1 stays short, and a missing value is spelled "NaN".
    for (const double v : {184.0, 0.1, -31.5, 1e-7, std::nan("")}) {
        appendReal(numbers, v);
        numbers += ' ';
    }
    EXPECT_EQ(numbers, "184 0.1 -31.5 1e-07 NaN ");
}

// --- The grid ---

// "int f() {", "\tx\t= 1;" and "}" shown at (100, 200), 20 px lines, 10 px characters.
CodeGrid grid(std::int64_t first_line = 1, std::optional<double> tab_pixels = std::nullopt) {
    // The stimulus, position and sizes are fixed, so the pixel positions in the tests can be
    // worked out by hand; the first line shown and the tab width in pixels are what a test may
    // vary.
    LayoutRow row;
    row.stimulus = "s";
    row.file = "src/f.c";
    row.left_x = 100;
    row.top_y = 200;
    row.line_height = 20;
    row.char_width = 10;
    row.first_line = first_line;
    row.tab_columns = 4;
    row.tab_pixels = tab_pixels;
    // The three lines end in a line feed, in a carriage return with line feed, and in nothing, so
    // the tests can check that a line's end is not counted as code characters.
    return CodeGrid(row, CodeUnit{{"int f() {\n", "\tx\t= 1;\r\n", "}"}, "c"});
}

// A place is found in two steps: y picks a 20 px band, x picks a 10 px screen column, and the
// screen column is then turned into a character column in which a tab counts as one character.
// Bands and columns include their top or left edge and leave out the far one.
TEST(CodeGrid, PlacesASampleByTheLayoutsRules) {
    struct Case {
        const char* what;
        double x, y;
        std::optional<std::pair<std::int64_t, std::int64_t>> place;  // line, column
    };
    const Case cases[] = {
        {"top edge of the first band", 100, 200, std::pair{1, 1}},
        {"just above the second band", 100, 219.999, std::pair{1, 1}},
        {"top edge of the second band", 100, 220, std::pair{2, 1}},
        {"inside the first tab", 139.9, 225, std::pair{2, 1}},
        {"the x after the tab (screen column 4)", 140, 225, std::pair{2, 2}},
        {"the second tab, from column 5 to 8", 175, 225, std::pair{2, 3}},
        {"the = at screen column 8", 180, 225, std::pair{2, 4}},
        {"right of the line's end: one past it", 230, 225, std::pair{2, 8}},
        {"right of the last line, which has no line end", 150, 245, std::pair{3, 2}},
        {"the last pixel of the code (12 columns + 4)", 259.99, 205, std::pair{1, 10}},
        {"right of the code", 260, 205, std::nullopt},
        {"left of the code", 99.99, 205, std::nullopt},
        {"above the code", 150, 199.99, std::nullopt},
        {"below the last line", 150, 260, std::nullopt},
        {"lost", std::nan(""), 205, std::nullopt},
    };
    const CodeGrid g = grid();
    EXPECT_EQ(g.target(), "f.c");
    for (const Case& c : cases) {
        const auto at = g.place(c.x, c.y);
        // This must be an ASSERT: it leaves the test when just one side has a place, so c.place
        // can be dereferenced below whenever at holds a value.
        ASSERT_EQ(at.has_value(), c.place.has_value()) << c.what;
        if (at) {
            EXPECT_EQ(std::pair(at->line, at->column), *c.place) << c.what;
            EXPECT_EQ(at->base_y, 200 + 20 * static_cast<double>(at->line - 1)) << c.what;
        }
    }
}

TEST(CodeGrid, AFirstLineAboveOneAndTabsInPixels) {
    const CodeGrid shifted = grid(2);  // the file shown from its second line on
    // Stops the test here if there is no place, since the lines below dereference the same result.
    ASSERT_TRUE(shifted.place(140, 205));
    EXPECT_EQ(shifted.place(140, 205)->line, 2);
    EXPECT_EQ(shifted.place(140, 205)->column, 2);
    EXPECT_EQ(shifted.place(140, 205)->base_y, 200);
    EXPECT_EQ(shifted.place(100, 225)->line, 3);
    EXPECT_FALSE(shifted.place(100, 245));  // past the last line

    // With the tab width in pixels, tab stops no longer matter. The edges fall at 100 + 60 = 160
    // for the x, 170 for the second tab and 230 for the =, so x = 230 is column 4 here, while in
    // the 4-column grid it is past the line's end.
    const CodeGrid pixels = grid(1, 60.0);  // every tab 60 px wide: x at 60..70, the tab to 130
    EXPECT_EQ(pixels.place(159.9, 225)->column, 1);
    EXPECT_EQ(pixels.place(160, 225)->column, 2);
    EXPECT_EQ(pixels.place(170, 225)->column, 3);
    EXPECT_EQ(pixels.place(230, 225)->column, 4);
}

// --- Readers ---

std::vector<Sample> readAll(const std::string& path, Format format, const StimulusRules& rules, RecordingHeader* header,
                            std::vector<std::string>* stimuli = nullptr) {
    // The format is given by the caller, so these tests do not depend on its being recognised from
    // the file.
    auto reader = openRecording(path, format, rules);
    std::vector<Sample> samples;
    Sample s;
    while (reader->next(s)) {
        samples.push_back(s);
        // The name is copied out as each sample is read, and "-" keeps the list in step with the
        // samples when none is shown.
        if (stimuli) stimuli->push_back(s.stimulus ? *s.stimulus : "-");
    }
    // The header is taken after the last sample, so it is compared as it stands at the end of the
    // recording.
    if (header) *header = reader->header();
    return samples;
}

// The right eye's columns come before the left's, so reading by position would swap the eyes. The
// MSG row is not a sample; it sets the stimulus for the samples after it, which is why the one at
// 100 has none and the one at 300 has a.png.
TEST(Readers, SmiColumnsByNameLostEyesAndMessages) {
    TempDir dir;
    writeFile(dir.file("r.txt"),
              "## [iView]\n## Date:\t###\n## Subject:\tP1\n## Calibration Area:\t1280\t1024\n## System ID:\tIRX1\n"
              "## Calibration Point 0:\tPosition(640;512)\n##\n"
              "Time\tType\tTrial\tR POR X [px]\tR POR Y [px]\tL POR X [px]\tL POR Y [px]\tR Validity\tL Validity\n"
              "100\tSMP\t1\t10.5\t20\t12.5\t22\t1\t1\n"
              "200\tMSG\t1\t# Message: a.png\n"
              "300\tSMP\t1\t0.00\t0.00\t12.5\t22\t0\t1\n");
    RecordingHeader h;
    std::vector<std::string> stimuli;
    const auto s = readAll(dir.file("r.txt"), Format::Smi, {}, &h, &stimuli);
    ASSERT_EQ(s.size(), 2u);
    // "###" cannot be read as a date, so there is no start time, but the text itself is kept in
    // date_text.
    EXPECT_FALSE(h.start_ms);
    EXPECT_EQ(h.date_text, "###");
    EXPECT_EQ(h.subject, "P1");
    EXPECT_EQ(h.screen_width, 1280);
    EXPECT_EQ(h.screen_height, 1024);
    EXPECT_EQ(h.serial, "IRX1");
    EXPECT_EQ(h.calibration_points, (std::vector<std::pair<double, double>>{{640, 512}}));
    EXPECT_EQ(s[0].right.x, 10.5);
    EXPECT_EQ(s[0].left.x, 12.5);
    EXPECT_TRUE(std::isnan(s[0].left.pupil));  // no pupil column
    EXPECT_EQ(s[1].time_us, 300);
    EXPECT_TRUE(std::isnan(s[1].right.x));  // marked invalid: lost
    EXPECT_EQ(s[1].right.validation, 0);
    EXPECT_EQ(s[1].left.validation, 1);
    EXPECT_EQ(stimuli, (std::vector<std::string>{"-", "a.png"}));
}

// The byte order mark before the first column name must be skipped or the time column would not be
// found. Rows of another sensor are dropped, so the three rows give two samples.
TEST(Readers, TobiiUnitsCommasSensorsAndStimulusNames) {
    TempDir dir;
    writeFile(dir.file("r.tsv"),
              "\xEF\xBB\xBFRecording timestamp [ms]\tSensor\tParticipant name\tRecording date UTC\tRecording start time UTC\t"
              "Gaze point left X [DACS mm]\tGaze point left X [DACS px]\tGaze point left Y [DACS px]\tValidity left\t"
              "Presented Stimulus name\n"
              "1,5\tEye Tracker\tP2\t2023-03-08\t09:25:20.000\t1,0\t500,5\t400\tValid\ta.png\n"
              "2\tMouse\tP2\t2023-03-08\t09:25:20.000\t\t\t\t\ta.png\n"
              "3\tEye Tracker\tP2\t2023-03-08\t09:25:20.000\t\t\t\tInvalid\t\n");
    RecordingHeader h;
    std::vector<std::string> stimuli;
    const auto s = readAll(dir.file("r.tsv"), Format::Tobii, {}, &h, &stimuli);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(h.subject, "P2");
    EXPECT_EQ(h.start_ms, 1678267520000);
    EXPECT_EQ(s[0].time_us, 1500);
    // The tracker's own time is kept as text in its own unit, with the decimal comma turned into a
    // point.
    EXPECT_EQ(s[0].tracker_time, "1.5");
    EXPECT_EQ(s[0].left.x, 500.5);  // the pixel column, not the millimetre one
    EXPECT_FALSE(s[0].gaze_x);      // no combined gaze: the converter takes the eyes' mean
    EXPECT_EQ(s[0].left.validation, 1);
    EXPECT_EQ(s[0].right.validation, 0);
    EXPECT_EQ(s[1].left.validation, 0);
    EXPECT_EQ(stimuli, (std::vector<std::string>{"a.png", "-"}));
}

// A stimulus message takes effect at its time stamp less its offset, not at its place in the file.
// The image message, 1004 - 3, counts from 1001, so the samples at 1001 and 1002 show it; the
// message at 1002.5 takes over for 1003, and the end message at 1003.5 leaves 1004 with none.
TEST(Readers, EyeLinkMonocularMessagesOutOfOrderAndOffsets) {
    TempDir dir;
    writeFile(dir.file("r.asc"),
              "** DATE: Wed Mar  8 09:25:20 2023\n"
              "MSG\t900 DISPLAY_COORDS 0 0 1279 1023\n"
              "START\t1000 \tRIGHT\tSAMPLES\tEVENTS\nPUPIL\tAREA\nSAMPLES\tGAZE\tRIGHT\tRATE\t2000.00\n"
              "1000\t 100.0\t 200.0\t 1000.0\t...\n"
              "1000.5\t .\t .\t 0.0\t.C.\n"
              "MSG\t1004 3 !V IMGLOAD CENTER images/a b.png 640 512\n"
              "1001\t 101.0\t 201.0\t 1001.0\t...\n"
              "SFIX R 1001\n"
              "1002\t 102.0\t 202.0\t 1002.0\t...\n"
              "MSG\t1002.5 a message the layout names\n"
              "1003\t 103.0\t 203.0\t 1003.0\t...\n"
              "MSG\t1003.5 STOP\n"
              "1004\t 104.0\t 204.0\t 1004.0\t...\n");
    StimulusRules rules;
    // The image name is matched without its folder and may hold spaces. A plain message counts as
    // a stimulus when its text is one of these names.
    rules.layout_stimuli = {"a b.png", "a message the layout names"};
    rules.end_message = "STOP";
    RecordingHeader h;
    std::vector<std::string> stimuli;
    const auto s = readAll(dir.file("r.asc"), Format::EyeLink, rules, &h, &stimuli);
    ASSERT_EQ(s.size(), 6u);
    EXPECT_EQ(h.start_ms, 1678267520000);
    // DISPLAY_COORDS gives the first and last pixel, both included, so the size is 1279 - 0 + 1 =
    // 1280.
    EXPECT_EQ(h.screen_width, 1280);
    EXPECT_EQ(h.screen_height, 1024);
    EXPECT_EQ(s[1].time_us, 1000500);
    EXPECT_EQ(s[1].tracker_time, "1000.5");
    // A "." in place of a coordinate means the eye was lost; the sample is still kept.
    EXPECT_TRUE(std::isnan(s[1].right.x));
    EXPECT_EQ(s[1].right.validation, 0);
    EXPECT_EQ(s[0].right.x, 100);
    EXPECT_EQ(s[0].right.pupil, 1000);
    EXPECT_EQ(s[0].right.validation, 1);
    EXPECT_EQ(s[0].left.validation, 0);  // not recorded
    // The image message at 1004 - 3 ms stands after the sample at 1001 in the file.
    EXPECT_EQ(stimuli, (std::vector<std::string>{"-", "-", "a b.png", "a b.png", "a message the layout names", "-"}));
}

// The separator is a tab here despite the format's name, and a doubled quote inside a quoted field
// stands for one quote. The row without a position still counts as a sample, with both eyes marked
// invalid.
TEST(Readers, CsvWithTabsAndWithoutEyes) {
    TempDir dir;
    writeFile(dir.file("r.csv"), "time_us\tx\ty\tstimulus\n10\t1.5\t2\t\"a\"\"b\"\n20\t\t\t\n");
    std::vector<std::string> stimuli;
    const auto s = readAll(dir.file("r.csv"), Format::Csv, {}, nullptr, &stimuli);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(*s[0].gaze_x, 1.5);
    EXPECT_EQ(s[0].left.validation, 1);  // the gaze stands for the eyes
    EXPECT_EQ(s[1].right.validation, 0);
    EXPECT_EQ(stimuli, (std::vector<std::string>{"a\"b", "-"}));
}

// --- Refusals ---

const std::string kData = std::string(VELMOR_TEST_DATA) + "/convert/";

// A lookup of one unit, Hello.java's lines.
std::optional<CodeUnit> lookup(const std::string& file) {
    // An empty result means the archive has no such unit, which is how the layout naming
    // src/Gone.java gets its refusal.
    if (file != "src/Hello.java") return std::nullopt;
    return CodeUnit{{"class A {\n", "}\n"}, "java"};
}

// Returns the refusal's text. If the conversion succeeds, "(no error)" matches none of the
// expected messages, so the test fails and prints it or reports the mismatch; an exception of
// another type is not caught and fails the test too.
std::string convertError(ConvertOptions options) {
    try {
        convertRecording(options, lookup, Progress{});
    } catch (const VelmorError& e) {
        return e.what();
    }
    return "(no error)";
}

// Builds a full set of options, so that a test can take away or change one and get the refusal for
// that one. The two files have fixed names and each call overwrites them, so a set of options must
// be used before the next call with the same folder.
ConvertOptions csvOptions(const TempDir& dir, const std::string& recording, const std::string& layout) {
    ConvertOptions o;
    o.recording = dir.file("r.csv");
    writeFile(o.recording, recording);
    o.layout = dir.file("layout.csv");
    writeFile(o.layout, layout);
    o.out_dir = dir.folder();
    o.session = 1;
    o.participant = "P";
    o.date = "2023-03-08";
    o.screen = "800x600";
    return o;
}

// The header ends its own line, so the first row added after it is row 2 in the messages.
const std::string kLayoutHeader = "stimulus,file,left_x,top_y,line_height,char_width,first_line,tab_width\n";

TEST(ConvertRefusals, BadLayoutsNameTheirRow) {
    TempDir dir;
    // The recording is valid and shows stimulus "a", so a refusal can come from the layout alone.
    const std::string rec = "time_ms,x,y,stimulus\n0,1,1,a\n";
    // Rows are counted as lines of the file, the header being row 1 and blank lines included: the
    // repeated stimulus after the blank line is reported in row 4.
    const struct {
        std::string layout, message;
    } cases[] = {
        {"stimulus,file,left_x,top_y,line_height,char_width,first_line\n", "row 1: the layout has no column \"tab_width\""},
        {kLayoutHeader + "a,src/Gone.java,0,0,20,10,1,4\n", "row 2 (stimulus \"a\"): the archive has no unit of the file \"src/Gone.java\""},
        {kLayoutHeader + "a,src/Hello.java,0,0,0,10,1,4\n", "row 2 (stimulus \"a\"): line_height must be above 0, not 0"},
        {kLayoutHeader + "a,src/Hello.java,0,0,20,-1,1,4\n", "row 2 (stimulus \"a\"): char_width must be above 0, not -1"},
        {kLayoutHeader + "a,src/Hello.java,0,0,20,10,1,4\n\na,src/Hello.java,0,0,20,10,1,4\n", "row 4 (stimulus \"a\"): the stimulus is named twice"},
        {kLayoutHeader + "a,src/Hello.java,0,0,20,10,0,4\n", "first_line must be a whole number of at least 1"},
        {kLayoutHeader + "a,src/Hello.java,0,0,20,10,1,0px\n", "tab_width \"0px\" must be a width above 0"},
    };
    for (const auto& c : cases) {
        const std::string error = convertError(csvOptions(dir, rec, c.layout));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // A refused conversion must leave no session file behind. The folder is shared by all the
        // cases, so a file left by one would also fail those after it.
        EXPECT_FALSE(std::filesystem::exists(dir.file("1_core.xml")));
    }
}

TEST(ConvertRefusals, RecordingsThatCannotBeConverted) {
    TempDir dir;
    const std::string layout = kLayoutHeader + "a,src/Hello.java,0,0,20,10,1,4\n";
    // The recording shows "b" and "c" while the layout places just "a"; the message lists what was
    // shown, so a misspelt name can be spotted.
    EXPECT_NE(convertError(csvOptions(dir, "time_ms,x,y,stimulus\n0,1,1,b\n4,1,1,c\n", layout))
                  .find("no stimulus of the layout " + dir.file("layout.csv") + " is shown in it, so no sample would sit on "
                        "code (it shows \"b\", \"c\")"),
              std::string::npos);
    EXPECT_NE(convertError(csvOptions(dir, "time_ms,x,y,stimulus\n0,1,1,a\n4,1\n", layout))
                  .find("r.csv, line 3: too few fields: 2 where the column \"y\" needs 3"),
              std::string::npos);
    // Time stamps must strictly rise: an equal one is refused as well as an earlier one, and both
    // lines are named.
    EXPECT_NE(convertError(csvOptions(dir, "time_ms,x,y,stimulus\n4,1,1,a\n4,1,1,a\n", layout))
                  .find("line 3: the time stamp 4 is not after the one of the sample before (line 2)"),
              std::string::npos);
    ConvertOptions unknown = csvOptions(dir, "Hello, world\n", layout);
    EXPECT_NE(convertError(unknown).find("is not a recording of a known format (SMI text export, Tobii Pro Lab data export, "
                                         "EyeLink ASC, csv with time_ms or time_us, x, y); its first line reads: \"Hello, world\""),
              std::string::npos);
    // The csv carries no date, screen size or participant, so each must come from an option; this
    // case and the ones below drop or spoil one at a time.
    ConvertOptions no_date = csvOptions(dir, "time_ms,x,y\n0,1,1\n", layout);
    no_date.date.reset();
    EXPECT_NE(convertError(no_date).find("give the recording's start with --date"), std::string::npos);
    ConvertOptions bad_date = csvOptions(dir, "time_ms,x,y\n0,1,1\n", layout);
    // The option takes ISO dates alone, although readDateAndTime accepts this day-first form from
    // a recording.
    bad_date.date = "08.03.2023";
    EXPECT_NE(convertError(bad_date).find("--date: \"08.03.2023\" is not an ISO 8601 date"), std::string::npos);
    ConvertOptions no_screen = csvOptions(dir, "time_ms,x,y\n0,1,1\n", layout);
    no_screen.screen.reset();
    EXPECT_NE(convertError(no_screen).find("give one with --screen"), std::string::npos);
    ConvertOptions no_participant = csvOptions(dir, "time_ms,x,y\n0,1,1\n", layout);
    no_participant.participant.reset();
    EXPECT_NE(convertError(no_participant).find("give one with --participant"), std::string::npos);
    // Checked once at the end: the cases share one folder, so either file would show that some
    // refusal came after output had been written.
    EXPECT_FALSE(std::filesystem::exists(dir.file("1_core.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("1_plugin.xml")));
}

}  // namespace
