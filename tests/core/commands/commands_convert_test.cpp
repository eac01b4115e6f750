// A recording of each format, converted, imported, mapped to tokens and filtered: every sample's
// times, gaze, validity, line, column and token as the layout's grid gives them by hand.
#include "commands/commands.h"

#include "db/sqlite.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <variant>

using namespace velmor;
using namespace velmor::test;

namespace {

// The test data folder is a macro set by the build, so the tests don't depend on the working
// directory.
const std::string kData = std::string(VELMOR_TEST_DATA) + "/convert/";

// 2023-03-08T09:25:20Z, the start every fixture's header (or option) gives.
constexpr std::int64_t kStart = 1678267520;
// The session number goes into the event times, which start at 3 · 10^13 for this session.
constexpr std::int64_t kSession = 3;

// What differs between the recordings. Everything else is checked against the same expectations,
// so the fixtures must describe the same 31 samples.
struct FormatCase {
    const char* file;
    convert::Format format;
    std::int64_t start_ms;  // the recording's start in epoch milliseconds
    std::string participant;
    std::string tracker_type;
    // Kept as text in the tracker's own unit and origin, which differ between formats; only the
    // steps from sample to sample are put on a common scale.
    std::string tracker_time_first;  // the first sample's time stamp as read
    std::int64_t step_us;
};

// Tobii alone starts 250 ms after the full second. That shows up in the sample times in
// milliseconds, but not in the session's dates, which are whole seconds.
std::vector<FormatCase> cases() {
    return {
        {"smi.txt", convert::Format::Smi, kStart * 1000, "P07", "SMI", "1520448000", 4000},
        {"tobii.tsv", convert::Format::Tobii, kStart * 1000 + 250, "P08", "Tobii", "12000", 4000},
        {"eyelink.asc", convert::Format::EyeLink, kStart * 1000, "P09", "SR Research EyeLink", "2154556", 4000},
        {"samples.csv", convert::Format::Csv, kStart * 1000, "P10", "csv", "0", 4000},
    };
}

// What the plug-in file says of sample i of every fixture (see the fixtures' layout).
struct Expected {
    std::string target;
    std::int64_t line, col;
    // No value means that the database holds NULL, which text() renders as "NULL"; an empty string
    // would be a different result.
    std::optional<std::string> token;
};

// Line and column count from 1 in the source, where a tab is one character; screen columns count
// from 0 with tabs four wide. In "\t\tx\t+= 2;" the + is the fifth character, but on screen the
// tabs end at 4, 8 and 12, so it stands in column 12. A line and column of -1 mean no place in the
// code, and the file name stays when the stimulus was code.
Expected expectedAt(int i) {
    const Expected none{"", -1, -1, std::nullopt};
    const Expected offCode{"Hello.java", -1, -1, std::nullopt};
    if (i < 2) return none;                                  // before any stimulus
    if (i < 14) return {"Hello.java", 2, 6, "x"};            // "\tint x = 1;": screen column 8 is the x
    if (i == 14) return offCode;                             // lost
    if (i < 27) return {"Hello.java", 4, 5, "+="};           // "\t\tx\t+= 2;": screen column 12 is the +
    if (i == 27) return {"Hello.java", 5, 3, "WHITESPACE"};  // right of "\t}": one past its end
    if (i == 28) return offCode;                             // right of the code
    return none;                                             // the question, not code
}

// Turns a database value into text, so that one kind of comparison serves all columns. Reals go
// through realToText, which is why a whole number such as 184 is expected as "184.0".
std::string text(const sqlite::Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return platform::realToText(*d);
    return "NULL";
}

class ConvertEndToEnd : public ::testing::TestWithParam<FormatCase> {};

// Runs the whole chain in the order the steps need: the converted files are imported, tokens are
// identified on the imported rows, and fixations are built last, from rows that already have their
// tokens.
TEST_P(ConvertEndToEnd, ImportsWithTheLinesColumnsAndTokensOfTheGrid) {
    const FormatCase& c = GetParam();
    TempDir dir;
    convert::ConvertOptions options;
    options.recording = kData + c.file;
    options.layout = kData + "layout.csv";
    options.out_dir = dir.folder();
    options.session = kSession;
    // The SMI and Tobii recordings get no participant option, so theirs has to come from the
    // recording; CSV also needs the date and screen size from the options.
    if (c.format == convert::Format::EyeLink || c.format == convert::Format::Csv) options.participant = c.participant;
    if (c.format == convert::Format::Csv) {
        options.date = "2023-03-08T09:25:20Z";
        options.screen = "1920x1080";
    }
    const auto result = commands::convertRecording(options, kData + "code.xml", Progress{});
    EXPECT_EQ(result.format, c.format);
    EXPECT_EQ(result.samples, 31);
    // Samples 2 to 28 fall on the code stimulus, which makes 27. Two of them have no place in the
    // code, the lost sample 14 and sample 28 to the right of it, which leaves 25.
    EXPECT_EQ(result.code_samples, 27);
    EXPECT_EQ(result.on_code_samples, 25);

    commands::loadDatabase(dir.folder(), "study.db3");
    const auto imported = commands::importXmlFiles(dir.folder(), "study.db3", {result.core_file, result.plugin_file}, Progress{});
    ASSERT_EQ(imported.size(), 2u);
    for (const auto& r : imported) ASSERT_EQ(r.status, commands::FileImportResult::Status::Imported) << r.message;
    {
        QuietStdout quiet;
        const auto tokens = commands::identifyTokens(dir.folder(), "study.db3", kData + "code.xml", false, Progress{});
        EXPECT_EQ(tokens.files_mapped, 1u);
    }

    sqlite::Connection db(dir.file("study.db3"));
    const auto session = sqlite::Statement(db, "SELECT session_id, participant_id, session_date, screen_width, screen_height, "
                                               "tracker_type, screen_recording_start, task_name FROM session").all();
    ASSERT_EQ(session.size(), 1u);
    EXPECT_EQ(text(session[0][0]), "3");
    EXPECT_EQ(text(session[0][1]), c.participant);
    // Whole seconds: the 250 ms of the Tobii start are dropped here and in screen_recording_start.
    EXPECT_EQ(text(session[0][2]), std::to_string(kStart));
    EXPECT_EQ(text(session[0][3]), "1920");
    EXPECT_EQ(text(session[0][4]), "1080");
    EXPECT_EQ(text(session[0][5]), c.tracker_type);
    EXPECT_EQ(text(session[0][6]), std::to_string(kStart));
    EXPECT_EQ(text(session[0][7]), std::filesystem::path(c.file).stem().string());

    // The checks below use the column positions of this query, so a column added in the middle
    // shifts them. The join keeps only samples found in both tables, so 31 rows show that the core
    // and plug-in files agree on the event times.
    const auto rows = sqlite::Statement(db, "SELECT g.event_time, g.tracker_time, g.system_time, g.x, g.y, g.left_validation, "
                                            "g.right_validation, g.right_x, i.gaze_target, i.gaze_target_type, "
                                            "i.source_file_path, i.source_file_line, i.source_file_col, i.source_token, "
                                            "i.time_stamp, i.editor_line_base_y, i.ide_type "
                                            "FROM gaze g JOIN ide_context i ON i.event_time = g.event_time ORDER BY g.event_time")
                          .all();
    ASSERT_EQ(rows.size(), 31u);
    for (int i = 0; i < 31; ++i) {
        SCOPED_TRACE("sample " + std::to_string(i));
        const auto& r = rows[static_cast<std::size_t>(i)];
        const std::int64_t offset = i * c.step_us;
        // Event time is the session number times 10^13 plus microseconds since the start: sample 1
        // of session 3 has 30000000004000.
        EXPECT_EQ(text(r[0]), std::to_string(kSession * 10'000'000'000'000 + offset));
        // Adding 500 before the division rounds microseconds to the nearest millisecond. Sample 1
        // is at 4000 µs, so (4000 + 500) / 1000 gives 4 ms after the start.
        EXPECT_EQ(text(r[2]), std::to_string(c.start_ms + (offset + 500) / 1000));
        EXPECT_EQ(text(r[14]), text(r[2]));
        EXPECT_EQ(text(r[16]), std::string("convert-") + convert::formatName(c.format));
        const Expected e = expectedAt(i);
        EXPECT_EQ(text(r[8]), e.target);
        // Samples off the code have empty strings for type and path, while their token is NULL.
        EXPECT_EQ(text(r[9]), e.target.empty() ? "" : "java");
        EXPECT_EQ(text(r[10]), e.target.empty() ? "" : "src/Hello.java");
        EXPECT_EQ(text(r[11]), std::to_string(e.line));
        EXPECT_EQ(text(r[12]), std::to_string(e.col));
        EXPECT_EQ(text(r[13]), e.token.value_or("NULL"));
        EXPECT_EQ(text(r[15]), e.line > 0 ? platform::realToText(200.0 + 20.0 * static_cast<double>(e.line - 1)) : "NULL");
        if (i == 14) {  // lost: no gaze, no valid eye
            EXPECT_EQ(text(r[3]), "NaN");
            EXPECT_EQ(text(r[5]), "0");
            EXPECT_EQ(text(r[6]), "0");
        } else if (i == 27) {  // the left eye alone
            // The right eye has no value here, so x is the left eye's alone and not an average
            // spoiled by NaN.
            EXPECT_EQ(text(r[3]), "205.0");
            EXPECT_EQ(text(r[5]), "1");
            EXPECT_EQ(text(r[6]), "0");
            EXPECT_EQ(text(r[7]), "NaN");
        } else if (i == 2) {
            EXPECT_EQ(text(r[3]), "184.0");
            EXPECT_EQ(text(r[4]), "223.0");
            EXPECT_EQ(text(r[5]), "1");
            EXPECT_EQ(text(r[6]), "1");
        }
    }
    EXPECT_EQ(text(rows[0][1]), c.tracker_time_first);

    // The fixations lie on the tokens the grid placed the samples on.
    commands::FixationSettings settings;
    // Samples 2 to 13 lie on x and 15 to 26 on +=, so two fixations are expected, with the lost
    // sample 14 between them.
    settings.algorithm = "IDT";
    settings.dispersion = 20;
    settings.duration_window = 5;
    {
        QuietStdout quiet;
        commands::generateFixationData(dir.folder(), "study.db3", settings, Progress{});
    }
    const auto fixations = sqlite::Statement(db, "SELECT source_file_line, source_file_col, token FROM fixation "
                                                 "WHERE fixation_target = 'Hello.java' ORDER BY fixation_order_number")
                               .all();
    ASSERT_EQ(fixations.size(), 2u);
    EXPECT_EQ(text(fixations[0][0]) + ":" + text(fixations[0][1]) + " " + text(fixations[0][2]), "2:6 x");
    EXPECT_EQ(text(fixations[1][0]) + ":" + text(fixations[1][1]) + " " + text(fixations[1][2]), "4:5 +=");
}

// Names the cases after their format, so a failure shows which one broke. GoogleTest requires such
// names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ConvertEndToEnd, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) { return std::string(convert::formatName(param_info.param.format)); });

TEST(ConvertRecording, WritesNothingWhenAFileIsThereOrTheRecordingFails) {
    TempDir dir;
    convert::ConvertOptions options;
    options.recording = kData + "smi.txt";
    options.layout = kData + "layout.csv";
    options.out_dir = dir.folder();
    options.session = 4;
    // Only the second of the two output files is put in place. The core file must still be absent
    // afterwards, so both names have to be checked before either is written.
    writeFile(dir.file("4_plugin.xml"), "mine");
    try {
        commands::convertRecording(options, kData + "code.xml", Progress{});
        FAIL() << "an existing file was replaced";
    } catch (const VelmorError& e) {
        EXPECT_NE(std::string(e.what()).find("refusing to replace " + dir.file("4_plugin.xml")), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(dir.file("4_plugin.xml")), "mine");
    EXPECT_FALSE(std::filesystem::exists(dir.file("4_core.xml")));

    // A bad row in the middle: neither file, and no temporary file left behind.
    std::string smi = readFile(kData + "smi.txt");
    // The text identifies one sample row; the search for 184.00 then starts inside it and hits its
    // sixth field. The replacement has the same length, so the rest of the row is unchanged.
    const auto at = smi.find("\tSMP\t1\t3.10\t3.20\t184.00");
    // Stops here if the fixture no longer has such a row, since the replace below would throw on a
    // position that wasn't found.
    ASSERT_NE(at, std::string::npos);
    smi.replace(smi.find("184.00", at), 6, "18x.00");
    writeFile(dir.file("bad.txt"), smi);
    options.recording = dir.file("bad.txt");
    // A new session number, because 4_plugin.xml is still there and would cause a refusal before
    // the bad number is reached.
    options.session = 5;
    try {
        commands::convertRecording(options, kData + "code.xml", Progress{});
        FAIL() << "a bad number was read";
    } catch (const VelmorError& e) {
        EXPECT_NE(std::string(e.what()).find("bad.txt, line "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("column \"L POR X [px]\" (field 6): \"18x.00\" is not a number"), std::string::npos)
            << e.what();
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared.
    // The list leaves no room for a file of session 5 or a temporary one.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"4_plugin.xml", "bad.txt"}));
}

}  // namespace
