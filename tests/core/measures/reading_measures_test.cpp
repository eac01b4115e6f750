/*
 * Feeds hand-made fixation sequences to measureRun and compares the result, flattened to short
 * text rows, with values counted by hand. Each sequence is a list of FixationRecords; the unit
 * text comes from a Units lookup passed by reference, so a test can also see which files were
 * asked for. The resulting RunReading is read through aoiCells for the AOI rows and runCells for
 * the run totals. One long sequence covers the interplay of visits, regressions and gaps, while a
 * table of small cases pins one definition at a time through a single shared test body. The
 * helpers depend on the cell order that the last test fixes: four run cells first, then the kind
 * or the totals.
 */
#include "measures/reading_measures.h"

#include "measures/csv.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace velmor;
using namespace velmor::measures;

namespace {

const std::string kMain = "src/Main.java";
// The file name in this step must spell kMain exactly, because the measured file is taken from the
// step and then used as the lookup key in Units.
const std::string kStep = "//src:unit[@filename='src/Main.java']";

// The unit text lines of a few files, by file name; a file not listed has no unit.
struct Units {
    std::map<std::string, std::vector<std::string>> files;
    // Grows with every call and is not cleared, so a test that checks it needs a Units of its own.
    std::vector<std::string> asked;  // the files looked up, in order

    // Matches by file name alone and ignores the second argument. The call is not const because it
    // records the name.
    const std::vector<std::string>* operator()(const std::string& file, const std::string&) {
        // Recorded before the search, so a name without a unit is logged too.
        asked.push_back(file);
        const auto it = files.find(file);
        // The pointer leads into the map, so it holds only while this Units lives and the entry
        // stays in place. Null is how a file without a unit is reported; a token fixated there
        // ends up unplaced.
        return it == files.end() ? nullptr : &it->second;
    }
};

Units mainUnits() {
    return {{{kMain,
              {
                  "int total = count + count;\n",  // total 5-9, count 13-17 and 21-25, + at 19
                  "// say \"a,b\" now\n",          // "a,b" 8-12, now 14-16
                  "return total;\n",               // total 8-12
              }}},
            {}};
}

// Takes the XPath before the category, the reverse of the record's own field order, in which the
// category comes first. Both are optional strings, so a mix-up would compile without complaint.
FixationRecord fixation(std::int64_t order, std::int64_t duration, std::optional<std::int64_t> line,
                        std::optional<std::int64_t> column, std::optional<std::string> token,
                        std::optional<std::string> xpath, std::optional<std::string> category) {
    // The initializer is positional: the category is moved into the sixth field and the XPath into
    // the seventh.
    return {order, duration, line, column, std::move(token), std::move(category), std::move(xpath), std::nullopt};
}

// A fixation off the code: a console, say.
FixationRecord offCode(std::int64_t order, std::int64_t duration) {
    // Only the order and the duration are set. Without an XPath there is no file, and without a
    // context no category, so such a fixation adds to the run's count and total time but to no
    // AOI.
    return {order, duration, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

RunReading measure(const std::vector<FixationRecord>& sequence, Units& units) {
    // std::ref makes the lookups reach the caller's object, so that `asked` is filled where the
    // test can read it and not in a copy. The four RunInfo values come back as the first four
    // cells of every row, and the commas in the filter make it a cell that CSV must quote.
    return measureRun(RunInfo{7, "3", "P01", "IDT,125,10"}, sequence, std::ref(units));
}

// One row's kind-specific cells and measures as a line: kind,file,line,column,token,element,
// category | fixations total first_fixation first_pass visits first_order in out.
std::string described(const std::vector<std::string>& cells) {
    std::string out;
    // Starts at cell 4, past the run, session, participant and filter, which are the same for
    // every row of a run. Cells 5 to 10 follow a comma, cell 11 (the fixation count) follows the
    // bar, and the later measures follow a space. An empty cell still leaves its comma, so a file
    // row reads "file,src/Main.java,,,,, | ...".
    for (std::size_t c = 4; c < cells.size(); ++c) out += (c == 4 ? "" : c == 11 ? " | " : c > 11 ? " " : ",") + cells[c];
    return out;
}

std::vector<std::string> describedRows(const RunReading& reading) {
    std::vector<std::string> rows;
    // Keeps the order of aoiCells, so comparing whole vectors also checks the order of the rows:
    // by kind, and within a kind by first fixation.
    for (const auto& cells : aoiCells(reading)) rows.push_back(described(cells));
    return rows;
}

// The run counted by hand: a token fixated, left and entered again from a later line, a token
// skipped over (the "+"), two occurrences of one identifier on one line, a fixation on a blank,
// a fixation off the code between two visits, a token holding a quotation mark and a comma,
// and a token that does not lie at its column (unplaced).
TEST(ReadingMeasures, TheRunCountedByHand) {
    const std::string total1 = kStep + "/src:decl_stmt/src:decl/src:name[@pos:start='1:5' and @pos:end='1:9']";
    // The two occurrences of "count" differ only in their start position, 1:13 against 1:21. That
    // is enough to make them two element AOIs, just as their columns make them two token AOIs.
    const std::string count1 = kStep + "/src:decl_stmt/src:decl/src:init/src:expr/src:name[@pos:start='1:13']";
    const std::string count2 = kStep + "/src:decl_stmt/src:decl/src:init/src:expr/src:name[@pos:start='1:21']";
    const std::string decl = kStep + "/src:decl_stmt[@pos:start='1:1' and @pos:end='1:26']";
    // Shared by fixations 8, 9 and 11, so the comment is one element with three fixations,
    // although only two of them are placed on a token.
    const std::string comment = kStep + "/src:comment[@pos:start='2:1' and @pos:end='2:16']";
    const std::string total3 = kStep + "/src:return/src:expr/src:name[@pos:start='3:8' and @pos:end='3:12']";
    // Fixation 4 has another context that also ends in "name". The category is the last name
    // alone, so both contexts feed one category row: 100 + 200 + 150 + 120 + 80 + 70 = 720 ms.
    const std::string name = "unit->decl_stmt->decl->name";
    const std::vector<FixationRecord> sequence = {
        fixation(1, 100, 1, 6, "total", total1, name),
        fixation(2, 200, 1, 14, "count", count1, name),
        fixation(3, 150, 1, 22, "count", count2, name),
        fixation(4, 120, 3, 9, "total", total3, "unit->return->expr->name"),
        fixation(5, 80, 1, 7, "total", total1, name),
        fixation(6, 50, 1, 4, "WHITESPACE", decl, "unit->decl_stmt"),
        offCode(7, 300),
        fixation(8, 90, 2, 9, "\"a,b\"", comment, "unit->comment"),
        fixation(9, 60, 2, 15, "now", comment, "unit->comment"),
        fixation(10, 70, 1, 8, "total", total1, name),
        fixation(11, 40, 2, 2, "now", comment, "unit->comment"),  // "now" does not cover column 2
    };
    Units units = mainUnits();
    const RunReading reading = measure(sequence, units);

    EXPECT_EQ(describedRows(reading), (std::vector<std::string>{
                                          "file,src/Main.java,,,,, | 10 960 100 700 2 1 0 0",
                                          "line,src/Main.java,1,,,, | 6 650 100 450 3 1 2 0",
                                          "line,src/Main.java,3,,,, | 1 120 120 120 1 4 0 1",
                                          "line,src/Main.java,2,,,, | 3 190 90 150 2 8 0 1",
                                          "element,src/Main.java,,,," + total1 + ",name | 3 250 100 100 3 1 2 1",
                                          "element,src/Main.java,,,," + count1 + ",name | 1 200 200 200 1 2 0 0",
                                          "element,src/Main.java,,,," + count2 + ",name | 1 150 150 150 1 3 0 0",
                                          "element,src/Main.java,,,," + total3 + ",name | 1 120 120 120 1 4 0 1",
                                          "element,src/Main.java,,,," + decl + ",decl_stmt | 1 50 50 50 1 6 1 0",
                                          "element,src/Main.java,,,," + comment + ",comment | 3 190 90 150 2 8 0 1",
                                          "token,src/Main.java,1,5,total,, | 3 250 100 100 3 1 2 1",
                                          "token,src/Main.java,1,13,count,, | 1 200 200 200 1 2 0 0",
                                          "token,src/Main.java,1,21,count,, | 1 150 150 150 1 3 0 0",
                                          "token,src/Main.java,3,8,total,, | 1 120 120 120 1 4 0 1",
                                          "token,src/Main.java,2,8,\"a,b\",, | 1 90 90 90 1 8 0 0",
                                          "token,src/Main.java,2,14,now,, | 1 60 60 60 1 9 0 1",
                                          "category,,,,,,name | 6 720 100 650 2 1 1 1",
                                          "category,,,,,,decl_stmt | 1 50 50 50 1 6 1 0",
                                          "category,,,,,,comment | 3 190 90 150 2 8 0 1",
                                      }));

    // Saccades on code: 1-2, 2-3, 3-4, 4-5, 5-6, 8-9, 9-10, 10-11; forward 1-2, 2-3, 3-4, 8-9,
    // 10-11; back 4-5, 5-6, 9-10, two of them to an earlier line; same line 1-2, 2-3, 5-6, 8-9;
    // next line 10-11.
    EXPECT_EQ(runCells(reading.run), (std::vector<std::string>{"7", "3", "P01", "IDT,125,10", "11", "1260", "10", "8", "1",
                                                              "8", "0.6250", "0.3750", "0.2500", "0.5000", "0.1250"}));
    // Ten fixations name this file, yet one lookup is expected.
    EXPECT_EQ(units.asked, std::vector<std::string>{kMain}) << "a file's lines are looked up once per run";

    // Each fixation knows its AOIs, for drawing: the third "total" fixation is on the first
    // token row, the blank has a line but no token, the fixation off the code has none.
    ASSERT_EQ(reading.fixation_aois.size(), sequence.size());
    // Gives the index into reading.aois for fixation i (counted from 0, so one less than its order
    // number) and the given kind, or kNoAoi. The enum's value serves as the position within the
    // fixation's entry.
    const auto aoiOf = [&](std::size_t i, AoiKind kind) { return reading.fixation_aois[i][static_cast<std::size_t>(kind)]; };
    // The AOIs lie in row order over all kinds: 1 file, 3 lines and 6 elements come first, so the
    // tokens start at index 10.
    EXPECT_EQ(aoiOf(9, AoiKind::Token), 10u);
    EXPECT_EQ(reading.aois[aoiOf(9, AoiKind::Token)].aoi, (Aoi{AoiKind::Token, kMain, 1, 5, "total", "", ""}));
    EXPECT_EQ(aoiOf(5, AoiKind::Token), kNoAoi);
    EXPECT_EQ(aoiOf(5, AoiKind::Line), 1u);
    // This fixation lacks even a category because its context is NULL. One with a context but no
    // usable XPath would still count in its category, as a case below shows.
    for (const AoiKind kind : kAllAoiKinds) EXPECT_EQ(aoiOf(6, kind), kNoAoi);
    EXPECT_EQ(aoiOf(10, AoiKind::Token), kNoAoi) << "unplaced";
    // first_fixation is an index from 0, whereas the first_order cell of the same row, "count" at
    // 1:21, shows the order number 3.
    EXPECT_EQ(reading.aois[12].first_fixation, 2u);
}

// Follows one row through to CSV text. The token contains its own quotation marks, so each is
// doubled and the cell is then wrapped in another pair, which gives three at either end. The two
// empty cells after it are the element and the category, which a token row leaves blank.
TEST(ReadingMeasures, TheCsvCellsOfATokenHoldingQuotesAndCommas) {
    Units units = mainUnits();
    const RunReading reading = measure({fixation(1, 90, 2, 9, "\"a,b\"", kStep, "unit->comment")}, units);
    std::string csv;
    for (const auto& cells : aoiCells(reading))
        if (cells[4] == "token") csv::appendRow(csv, cells);
    EXPECT_EQ(csv, "7,3,P01,\"IDT,125,10\",token,src/Main.java,2,8,\"\"\"a,b\"\"\",,,1,90,90,90,1,1,0,0\n");
}

// One definition per case: a short sequence on the unit text of `mainUnits` (and of a few
// other files) and what it must give.
struct Case {
    // Shown when a case fails; the test's own name holds only the case's index.
    const char* label;
    std::vector<FixationRecord> sequence;
    // The described rows of the kinds named, in order ("" for all).
    std::string kind;
    // Compared in every case, so an empty list states that there are no such rows. An empty `run`,
    // by contrast, means that the totals are not checked.
    std::vector<std::string> rows;
    // The run row's cells from fixations on (index 4), when given.
    std::vector<std::string> run = {};
};

// Found by googletest through the namespace of Case, so it has to stay beside the struct. It
// prints the label in place of a dump of the object.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class Definitions : public ::testing::TestWithParam<Case> {};

// Runs once per entry of the table below. Each run builds its own lookup and adds the extra files,
// so the cases cannot affect one another.
TEST_P(Definitions, Hold) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.label);
    Units units = mainUnits();
    // The two names with quotation marks exercise the ways an XPath literal can be written: a name
    // with one sort of mark can stand between the other sort, while a name with both needs
    // concat().
    units.files["it's.java"] = {"x = \"y\";\n"};
    units.files["a'b\".java"] = {"x\n"};
    // Shares its last name part with src/Main.java, to show that the whole path tells files apart.
    units.files["lib/Main.java"] = {"int total;\n"};
    // In the first line "x" is character 8 but byte 9, since "é" takes two bytes in UTF-8. In the
    // second the tab counts as one column, which puts "x" at 2.
    units.files["u.java"] = {"// é = x; ok\n", "\tx\n"};
    const RunReading reading = measure(c.sequence, units);
    std::vector<std::string> rows;
    for (const auto& cells : aoiCells(reading))
        if (c.kind.empty() || cells[4] == c.kind) rows.push_back(described(cells));
    EXPECT_EQ(rows, c.rows);
    // An empty `run` skips the check, so the run without fixations spells out its zeros and its
    // five empty shares.
    if (!c.run.empty()) {
        const auto cells = runCells(reading.run);
        // Drops the four run cells, which leaves eleven: six counts and times, then the five
        // shares.
        EXPECT_EQ(std::vector<std::string>(cells.begin() + 4, cells.end()), c.run);
    }
}

const std::string kNameCtx = "unit->name";
std::string stepOf(const std::string& literal) { return "//src:unit[@filename=" + literal + "]"; }

// Fixations of 10 ms each on src/Main.java at the given positions.
std::vector<FixationRecord> at(const std::vector<std::pair<std::int64_t, std::int64_t>>& positions) {
    std::vector<FixationRecord> out;
    // The order number comes from the size before the push, so it runs from 1. The token is NULL,
    // so these fixations count neither as token fixations nor as unplaced, and the cases can look
    // at the saccades alone.
    for (const auto& [line, column] : positions)
        out.push_back(fixation(static_cast<std::int64_t>(out.size() + 1), 10, line, column, std::nullopt, kStep, kNameCtx));
    return out;
}

// `count` fixations on line 1: at the columns `first`, then at column `then`.
std::vector<FixationRecord> at(const std::vector<std::int64_t>& first, std::int64_t then, std::size_t count) {
    std::vector<std::pair<std::int64_t, std::int64_t>> positions;
    // `count` includes the columns in `first`, and n fixations in one file give n - 1 saccades.
    // With {1}, 2 and 33 the columns are 1, 2, 2 and so on: of 32 saccades one goes forward and 31
    // stay in place, a share of 0.03125 that prints as 0.0312.
    for (std::size_t i = 0; i < count; ++i) positions.emplace_back(1, i < first.size() ? first[i] : then);
    return at(positions);
}

INSTANTIATE_TEST_SUITE_P(
    ReadingMeasures, Definitions,
    ::testing::Values(
        // The file: the unit step's file name in whichever quoting form it is written.
        Case{"file name between quotation marks",
             {fixation(1, 10, 1, 5, "y", stepOf("\"it's.java\"") + "/src:name", kNameCtx)},
             "file",
             {"file,it's.java,,,,, | 1 10 10 10 1 1 0 0"}},
        Case{"file name as concat()",
             {fixation(1, 10, 1, 1, "x", stepOf("concat('a', \"'\", 'b\".java')") + "/src:name", kNameCtx)},
             "token",
             {"token,a'b\".java,1,1,x,, | 1 10 10 10 1 1 0 0"}},
        Case{"two files of one name in different folders stay apart",
             {fixation(1, 10, 1, 5, "total", kStep, kNameCtx),
              fixation(2, 10, 1, 5, "total", stepOf("'lib/Main.java'"), kNameCtx)},
             "file",
             {"file,src/Main.java,,,,, | 1 10 10 10 1 1 0 0", "file,lib/Main.java,,,,, | 1 10 10 10 1 2 0 0"},
             {"2", "20", "2", "2", "0", "0", "", "", "", "", ""}},
        Case{"no XPath, an empty one, or one without a unit step: off the code",
             {fixation(1, 10, 1, 5, "total", std::nullopt, kNameCtx), fixation(2, 10, 1, 5, "total", "", kNameCtx),
              fixation(3, 10, 1, 5, "total", "/src:name[1]", kNameCtx)},
             "",
             {"category,,,,,,name | 3 30 10 30 1 1 0 0"},
             {"3", "30", "0", "0", "0", "0", "", "", "", "", ""}},
        Case{"a NULL line gives no line AOI and no token AOI",
             {fixation(1, 10, std::nullopt, 5, "total", kStep, kNameCtx)},
             "",
             {"file,src/Main.java,,,,, | 1 10 10 10 1 1 0 0",
              "element,src/Main.java,,,," + kStep + ",name | 1 10 10 10 1 1 0 0",
              "category,,,,,,name | 1 10 10 10 1 1 0 0"},
             {"1", "10", "1", "0", "1", "0", "", "", "", "", ""}},
        // The category: the last name of the context; none when the context is NULL or empty.
        Case{"category of a one-name context, of an empty and of a NULL one",
             {fixation(1, 10, 1, 1, std::nullopt, kStep, "unit"), fixation(2, 10, 1, 1, std::nullopt, kStep, ""),
              fixation(3, 10, 1, 1, std::nullopt, kStep, std::nullopt)},
             "",
             {"file,src/Main.java,,,,, | 3 30 10 30 1 1 0 0", "line,src/Main.java,1,,,, | 3 30 10 30 1 1 0 0",
              "element,src/Main.java,,,," + kStep + ",unit | 1 10 10 10 1 1 0 0",
              "element,src/Main.java,,,," + kStep + ", | 2 20 10 20 1 2 0 0",
              "category,,,,,,unit | 1 10 10 10 1 1 0 0"}},
        Case{"category after the last arrow only: a lone \">\" stays in the name, a context ending in an arrow has none",
             {fixation(1, 10, 1, 1, std::nullopt, kStep, "unit->expr->a>b"),
              fixation(2, 10, 1, 1, std::nullopt, kStep, "unit->expr->"),
              fixation(3, 10, 1, 1, std::nullopt, kStep, "x>y")},
             "",
             {"file,src/Main.java,,,,, | 3 30 10 30 1 1 0 0", "line,src/Main.java,1,,,, | 3 30 10 30 1 1 0 0",
              "element,src/Main.java,,,," + kStep + ",a>b | 1 10 10 10 1 1 0 0",
              "element,src/Main.java,,,," + kStep + ", | 1 10 10 10 1 2 0 0",
              "element,src/Main.java,,,," + kStep + ",x>y | 1 10 10 10 1 3 0 0",
              "category,,,,,,a>b | 1 10 10 10 1 1 0 0", "category,,,,,,x>y | 1 10 10 10 1 3 0 0"}},
        // The token: none for NULL, empty or WHITESPACE (and such a fixation is not unplaced).
        Case{"no token AOI for a NULL, empty or WHITESPACE token",
             {fixation(1, 10, 1, 4, std::nullopt, kStep, kNameCtx), fixation(2, 10, 1, 4, "", kStep, kNameCtx),
              fixation(3, 10, 1, 4, "WHITESPACE", kStep, kNameCtx)},
             "token",
             {},
             {"3", "30", "3", "0", "0", "2", "0.0000", "0.0000", "0.0000", "1.0000", "0.0000"}},
        Case{"a token fixated at several of its columns is one AOI at its first column",
             {fixation(1, 10, 1, 13, "count", kStep, kNameCtx), fixation(2, 20, 1, 17, "count", kStep, kNameCtx)},
             "token",
             {"token,src/Main.java,1,13,count,, | 2 30 10 30 1 1 0 0"}},
        Case{"a one-character token at its column",
             {fixation(1, 10, 1, 19, "+", kStep, "unit->operator")},
             "token",
             {"token,src/Main.java,1,19,+,, | 1 10 10 10 1 1 0 0"}},
        Case{"columns count characters, not bytes",
             {fixation(1, 10, 1, 8, "x", stepOf("'u.java'"), "unit->comment"),
              fixation(2, 10, 2, 2, "x", stepOf("'u.java'"), kNameCtx)},
             "token",
             {"token,u.java,1,8,x,, | 1 10 10 10 1 1 0 0", "token,u.java,2,2,x,, | 1 10 10 10 1 2 0 0"}},
        // Unplaced: a file and a token, but the search finds nothing.
        Case{"unplaced: the archive has no unit of that name; NULL, 0 or negative line or column; a "
             "line beyond the unit; no occurrence covering the column; a one-character token beside it",
             {fixation(1, 10, 1, 5, "total", stepOf("'src/Other.java'"), kNameCtx),
              fixation(2, 10, std::nullopt, 5, "total", kStep, kNameCtx),
              fixation(3, 10, 1, std::nullopt, "total", kStep, kNameCtx),
              fixation(4, 10, 0, 5, "total", kStep, kNameCtx), fixation(5, 10, 1, 0, "total", kStep, kNameCtx),
              fixation(6, 10, -1, 5, "total", kStep, kNameCtx), fixation(7, 10, 4, 1, "total", kStep, kNameCtx),
              fixation(8, 10, 1, 10, "total", kStep, kNameCtx), fixation(9, 10, 1, 30, "total", kStep, kNameCtx),
              fixation(10, 10, 1, 18, "+", kStep, kNameCtx), fixation(11, 10, 1, 5, "totals", kStep, kNameCtx)},
             "token",
             {},
             {"11", "110", "11", "0", "11", "9", "0.3333", "0.4444", "0.3333", "0.3333", "0.1111"}},
        // Durations and positions.
        Case{"a NULL duration counts 0",
             {FixationRecord{1, std::nullopt, 1, 5, "total", std::string(kNameCtx), kStep, std::nullopt},
              fixation(2, 15, 1, 6, "total", kStep, kNameCtx)},
             "token",
             {"token,src/Main.java,1,5,total,, | 2 15 0 15 1 1 0 0"},
             {"2", "15", "2", "2", "0", "1", "1.0000", "0.0000", "0.0000", "1.0000", "0.0000"}},
        Case{"without a position a fixation is neither earlier nor later",
             {fixation(1, 10, 3, 8, "total", stepOf("'src/Main.java'") + "/src:name", kNameCtx),
              fixation(2, 10, 1, std::nullopt, std::nullopt, kStep, "unit"),
              fixation(3, 10, 3, 9, "total", stepOf("'src/Main.java'") + "/src:name", kNameCtx)},
             "token",
             {"token,src/Main.java,3,8,total,, | 2 20 10 10 2 1 0 0"},
             {"3", "30", "3", "2", "0", "2", "0.0000", "0.0000", "0.5000", "0.0000", "0.0000"}},
        Case{"a regression out of a line only towards the same file",
             {fixation(1, 10, 3, 8, "total", kStep, kNameCtx), fixation(2, 10, 1, 5, "total", stepOf("'lib/Main.java'"), kNameCtx),
              fixation(3, 10, 3, 9, "total", kStep, kNameCtx), fixation(4, 10, 1, 5, "total", kStep, kNameCtx)},
             "line",
             {"line,src/Main.java,3,,,, | 2 20 10 10 2 1 0 1", "line,lib/Main.java,1,,,, | 1 10 10 10 1 2 0 0",
              "line,src/Main.java,1,,,, | 1 10 10 10 1 4 1 0"}},
        // Shares: four places, rounded as printf rounds the double (a tie to the even digit).
        Case{"1 of 32 saccades forward is 0.0312",
             at({1}, 2, 33),
             "category",
             {"category,,,,,,name | 33 330 10 330 1 1 0 0"},
             {"33", "330", "33", "0", "0", "32", "0.0312", "0.0000", "0.0000", "1.0000", "0.0000"}},
        Case{"3 of 32 saccades forward is 0.0938",
             at({1, 2, 3}, 4, 33),
             "file",
             {"file,src/Main.java,,,,, | 33 330 10 330 1 1 0 0"},
             {"33", "330", "33", "0", "0", "32", "0.0938", "0.0000", "0.0000", "1.0000", "0.0000"}},
        Case{"2 of 3 saccades to the next line is 0.6667",
             at({{1, 1}, {2, 1}, {3, 1}, {3, 2}}),
             "file",
             {"file,src/Main.java,,,,, | 4 40 10 40 1 1 0 0"},
             {"4", "40", "4", "0", "0", "3", "1.0000", "0.0000", "0.0000", "0.3333", "0.6667"}},
        Case{"a run without fixations", {}, "", {}, {"0", "0", "0", "0", "0", "0", "", "", "", "", ""}}),
    [](const ::testing::TestParamInfo<Case>& param) { return "case" + std::to_string(param.index); });

TEST(ReadingMeasures, TheColumnsOfTheTwoTables) {
    // The helpers above count on this order: kind at index 4, and the first measure, fixations, at
    // index 11. A column added before either shifts what they read.
    EXPECT_EQ(aoiColumns(), (std::vector<std::string>{"run_id", "session_id", "participant_id", "filter", "kind", "file",
                                                      "line", "column", "token", "element", "category", "fixations",
                                                      "total_ms", "first_fixation_ms", "first_pass_ms", "visits",
                                                      "first_order", "regressions_in", "regressions_out"}));
    // Begins with the same four columns as the AOI table, so the totals start at index 4, where
    // the table of cases starts to compare.
    EXPECT_EQ(runColumns(),
              (std::vector<std::string>{"run_id", "session_id", "participant_id", "filter", "fixations", "total_ms",
                                        "on_code_fixations", "token_fixations", "unplaced_fixations", "saccades_on_code",
                                        "forward_share", "regression_share", "line_regression_share", "same_line_share",
                                        "next_line_share"}));
}

}  // namespace
