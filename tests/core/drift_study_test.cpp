// The drift study's plug-in model against hand-worked columns, and its realistic study against
// its own geometry: what the plug-in records for a gaze is the character under the gaze's x with
// tabs drawn as wide as the editor draws them, and the line's end column right of its end.
#include "core/drift_study.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmor::test {
namespace {

TEST(DriftStudy, ThePluginRecordsTheCharacterUnderTheGazeAndTheEndColumnPastTheEnd) {
    const std::vector<std::string> lines = {"\t\tint a = b;\n", "x = 1;\r\n", "\n", "    \n", "a\tb\n"};
    struct Case {
        std::int64_t tab, line, screen;
        bool end_column;
        std::int64_t column;
    };
    const Case cases[] = {
        {6, 1, 1, true, 1},     {6, 1, 6, true, 1},    {6, 1, 7, true, 2},     {6, 1, 12, true, 2},
        {6, 1, 13, true, 3},    // `i`, drawn six to a tab
        {8, 1, 13, true, 2},    // the same x under tabs of eight is still in the second tab
        {8, 1, 17, true, 3},    {4, 1, 9, true, 3},
        {6, 1, 22, true, 12},   // `;`, the last character
        {6, 1, 23, true, 13},   // right of the end: length + 1
        {6, 1, 40, true, 13},   {6, 1, 40, false, 30},  // without: one column per screen column
        {6, 2, 6, true, 6},     {6, 2, 7, true, 7},     {6, 2, 30, true, 7},   {6, 2, 30, false, 30},
        {6, 3, 5, true, 1},     {6, 3, 5, false, 5},   // an empty line
        {6, 4, 9, true, 5},     // a line of spaces is as long as its spaces
        {6, 5, 2, true, 2},     {6, 5, 6, true, 2},    {6, 5, 7, true, 3},     {6, 5, 8, true, 4},
        {6, 9, 3, true, 3},     // no such line: as recorded
    };
    for (const std::int64_t tab : {4, 6, 8}) {
        const EditorText text(lines, tab);
        for (const Case& c : cases) {
            if (c.tab != tab) continue;
            SCOPED_TRACE("tab " + std::to_string(tab) + ", line " + std::to_string(c.line) + ", screen " + std::to_string(c.screen));
            EXPECT_EQ(text.recordedColumn(c.line, c.screen, c.end_column), c.column);
        }
    }
    const EditorText six(lines, 6);
    EXPECT_EQ(six.length(1), 12);
    EXPECT_EQ(six.length(2), 6);  // without its CR LF
    EXPECT_EQ(six.textSpan(1), std::make_pair(std::int64_t{13}, std::int64_t{22}));
    EXPECT_TRUE(six.blank(3));
    EXPECT_TRUE(six.blank(4));
    EXPECT_EQ(firstCharacterColumn(lines, 1), 3);
    EXPECT_EQ(firstCharacterColumn(lines, 3), 0);
}

TEST(DriftStudy, CodeStylesIndentWithTabsAndDoubleSpace) {
    const std::string plain = codeFile(120, 9);
    EXPECT_EQ(codeFile(120, 9, {}), plain);
    const std::string tabbed = codeFile(120, 9, {true, false});
    const std::string spaced = codeFile(120, 9, {true, true});
    const auto linesOf = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    };
    std::size_t indented = 0;
    for (const std::string& line : linesOf(tabbed)) {
        EXPECT_NE(line.rfind(' ', 0), 0u) << line;
        indented += line.rfind('\t', 0) == 0;
    }
    EXPECT_GT(indented, 60u);
    const auto spaced_lines = linesOf(spaced);
    ASSERT_GT(spaced_lines.size(), 150u);
    for (std::size_t i = 0; i < spaced_lines.size(); ++i)
        EXPECT_EQ(spaced_lines[i].empty(), i % 2 == 1) << "line " << i + 1 << ": " << spaced_lines[i];
}

// Every sample of the realistic study recorded where its x and y put it on screen: the line of
// its band, the character under its x with tabs six wide, the end column right of the line's
// end, and some samples there. The truth marks a token exactly where its token is one; the
// clean run's fixations are all stored on their true token.
TEST(DriftStudy, TheRealisticStudyRecordsWhatLiesUnderTheMeasuredGaze) {
    TempDir dir;
    DriftSettings s = realisticDrift();
    s.seconds = 40;
    s.sessions = 1;
    s.base = BaseY::Top;
    const DriftStudy study = buildDriftStudy(dir.folder(), realisticFiles(80), s);
    sqlite::Connection conn(platform::joinPath(study.db_folder, study.db_name), sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement st(conn, "SELECT g.x, g.y, c.gaze_target, c.source_file_line, c.source_file_col, c.editor_line_base_y, "
                               "c.editor_line_height, c.editor_line_base_x FROM gaze g JOIN ide_context c ON c.event_time = g.event_time");
    std::map<std::string, EditorText> texts, eight_wide;
    for (const auto& [name, lines] : study.texts) {
        texts.emplace(name, EditorText(lines, 6));
        eight_wide.emplace(name, EditorText(lines, 8));
    }
    std::size_t samples = 0, at_end = 0, in_tab = 0;  // in_tab: another column under tabs of 8
    while (st.step()) {
        const double x = std::get<double>(st.column(0)), y = std::get<double>(st.column(1));
        const std::string file = sqlite::plainText(st.column(2));
        const EditorText& text = texts.at(file);
        const auto line = std::get<std::int64_t>(st.column(3));
        const auto column = std::get<std::int64_t>(st.column(4));
        const double top = std::get<double>(st.column(5)), height = std::get<double>(st.column(6));
        ASSERT_EQ(height, 18.0);
        ASSERT_EQ(std::get<double>(st.column(7)), 300.0);
        if (line < 1) continue;
        ++samples;
        ASSERT_TRUE(y >= top && y < top + height) << y << " " << top;
        const auto screen = static_cast<std::int64_t>(std::floor((x - 300.0) / 8.0)) + 1;
        ASSERT_EQ(column, text.recordedColumn(line, screen, true)) << "line " << line << ", x " << x;
        if (text.hasLine(line)) {
            ASSERT_LE(column, text.length(line) + 1);
            at_end += column == text.length(line) + 1;
            in_tab += eight_wide.at(file).recordedColumn(line, screen, true) != column;  // the tab's width shows
        }
    }
    EXPECT_GT(samples, 1000u);
    EXPECT_GT(at_end, samples / 50);
    EXPECT_GT(in_tab, samples / 20);
    std::size_t tokens = 0;
    for (const auto& [start, truth] : study.truth) {
        EXPECT_EQ(truth.on_token, truth.token != "WHITESPACE");
        tokens += truth.on_token;
    }
    EXPECT_GT(tokens, study.truth.size() / 2);
    EXPECT_LT(tokens, study.truth.size());

    TempDir clean_dir;
    const DriftStudy clean = buildDriftStudy(clean_dir.folder(), realisticFiles(80), cleanRun(6));
    ASSERT_EQ(clean.truth.size(), 6u);
    for (const auto& [start, truth] : clean.truth) EXPECT_TRUE(truth.on_token) << truth.line << ":" << truth.column;
    const Accuracy stored = accuracyOf(clean, clean.runs);
    EXPECT_EQ(stored.fixations, 6u);
    EXPECT_EQ(stored.token, 1.0);
}

}  // namespace
}  // namespace velmor::test
