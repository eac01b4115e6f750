/*
 * Checks how recorded editor positions become srcML element paths and tokens. The first cases call
 * static functions of SRCMLHandler directly; the rest write an archive and rows of ide_context,
 * run mapLineCol or the VelmorDB queries behind it, and read the table back. Mapping has two
 * passes in a fixed order: the syntactic pass stores an XPath and a context, and the token pass
 * then selects rows that have a context but no token. Expected strings are written out or computed
 * with referenceWalk. Updates are matched by event time, so the event times a test picks decide
 * which rows share values.
 */
#include "mapping/srcml_handler.h"

#include "db/database.h"
#include "mapping/database_mapping.h"
#include "core/mapping_study.h"
#include "reference_walk.h"
#include "database_access.h"
#include "platform.h"
#include "core/srcml_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace velmor;
using namespace velmor::test;

namespace {

// --- Tokens ---

struct TokenCase {
    // Becomes the last part of the test's name through the lambda in the suite, so googletest
    // needs it unique within its table and made of letters, digits or underscores.
    std::string label;
    std::string line;
    std::int64_t column;  // as stored: 1-based
    std::string context;
    std::string token;
};
// Googletest finds this overload by argument-dependent lookup and prints the label; without it a
// failure would show the struct as raw bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.label; }

class LineTextToken : public testing::TestWithParam<TokenCase> {};

TEST_P(LineTextToken, FollowsTheFourRules) {
    const TokenCase& c = GetParam();
    // Stored columns count from 1 and the function takes an index from 0, hence the subtraction.
    // The ColumnZero case therefore passes -1, which must give WHITESPACE and not read before the
    // line.
    const auto [token, type] = SRCMLHandler::getLineTextToken(c.line, c.column - 1, c.context);
    EXPECT_EQ(token, c.token);
    // The token type stays unset in each case of the table; the string alone carries the result.
    EXPECT_EQ(type, std::nullopt);
}

// The context decides how the line is split. This one does not contain the text "comment", so
// operators and punctuation end a token.
const std::string kCode = "unit->function->block->block_content->expr_stmt->expr->name";
// With "comment" in the context a token runs from blank to blank. The test is on the text and not
// on a path step: the table's "unit->mycommentary" switches to this rule too.
const std::string kComment = "unit->function->block->block_content->comment";

// An operator token depends on which of its characters is looked at. In "a>>>=b" column 2 gives
// ">>>", while column 5, the equals sign, gives ">=". Operators outside the table fall apart:
// "a->b" gives "-" at column 2 and ">" at column 3, and the last character of "&&=" is a plain
// "=". Columns count code points: in the ColumnsCountCodePoints line t is the 8th code point, but
// the 12th byte in UTF-8, so an index into bytes would land inside the string literal.
INSTANTIATE_TEST_SUITE_P(
    Table, LineTextToken,
    testing::Values(TokenCase{"PlusOfPlusEquals", "  x += y;\n", 5, kCode, "+="},
                    TokenCase{"EqualsOfPlusEquals", "  x += y;\n", 6, kCode, "+="},
                    TokenCase{"Name", "  x += y;\n", 3, kCode, "x"},
                    TokenCase{"Blank", "  x += y;\n", 2, kCode, "WHITESPACE"},
                    TokenCase{"TripleShift", "a>>>=b\n", 2, kCode, ">>>"},
                    TokenCase{"GreaterEqualsInsideShiftAssign", "a>>>=b\n", 5, kCode, ">="},
                    TokenCase{"IncrementFirstPlus", "i++;\n", 2, kCode, "++"},
                    TokenCase{"IncrementSecondPlus", "i++;\n", 3, kCode, "++"},
                    TokenCase{"ArrowMinus", "a->b\n", 2, kCode, "-"},
                    TokenCase{"ArrowGreater", "a->b\n", 3, kCode, ">"},
                    TokenCase{"ShiftOfShiftAssign", "x<<=1\n", 2, kCode, "<<"},
                    TokenCase{"LessEqualsOfShiftAssign", "x<<=1\n", 4, kCode, "<="},
                    TokenCase{"NotEqualsOfStrictNotEquals", "x!==y\n", 3, kCode, "!="},
                    TokenCase{"EqualsEqualsOfStrictNotEquals", "x!==y\n", 4, kCode, "=="},
                    TokenCase{"AndAssignIsNoEntry", "a&&=b\n", 4, kCode, "="},
                    TokenCase{"MemberName", "foo.bar(baz)\n", 6, kCode, "bar"},
                    TokenCase{"FullStop", "foo.bar(baz)\n", 4, kCode, "."},
                    TokenCase{"Include", "#include <stdio.h>\n", 4, kCode, "#include"},
                    TokenCase{"StringLiteral", "printf(\"hi\");\n", 10, kCode, "\"hi\""},
                    TokenCase{"CommentRunsAcrossDelimiters", "// a+b=c done\n", 6, kComment, "a+b=c"},
                    TokenCase{"CommentStart", "// a+b=c done\n", 1, kComment, "//"},
                    TokenCase{"Tab", "a\tb\n", 2, kCode, "WHITESPACE"},
                    TokenCase{"LineFeed", "a;\n", 3, kCode, "WHITESPACE"},
                    TokenCase{"PastTheEndOfALastLine", "a;", 3, kCode, "WHITESPACE"},
                    TokenCase{"CommentAnywhereInTheContext", "x=y+1\n", 3, "unit->mycommentary", "x=y+1"},
                    TokenCase{"ColumnsCountCodePoints", "s=\"\u00e9\U00013028\";t\n", 8, kCode, "t"},
                    TokenCase{"NonAsciiName", "\u00e9t\u00e9=1\n", 2, kCode, "\u00e9t\u00e9"},
                    TokenCase{"NonAsciiBlank", "a\u3000b\n", 2, kCode, "WHITESPACE"},
                    TokenCase{"ColumnZero", "abc\n", 0, kCode, "WHITESPACE"}),
    [](const auto& tc) { return tc.param.label; });

struct PositionCase {
    std::string label;
    std::string text;
    // Expected line and column in that order; {-1, -1} stands for a text that cannot be read.
    std::pair<std::int64_t, std::int64_t> position;
};
void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.label; }

class ElementLineCol : public testing::TestWithParam<PositionCase> {};

TEST_P(ElementLineCol, ReadsLineAndColumn) {
    EXPECT_EQ(SRCMLHandler::parseElementLineCol(GetParam().text), GetParam().position);
}

// The result is all or nothing: "1:INVALID_POS" has a readable line, yet both halves become -1.
// Signs are accepted, so "-3:+4" gives -3 and 4, and a negative line can thus also come from a
// text that parses.
INSTANTIATE_TEST_SUITE_P(Cases, ElementLineCol,
                         testing::Values(PositionCase{"Plain", "12:5", {12, 5}},
                                         PositionCase{"ColumnZero", "10:0", {10, 0}},
                                         PositionCase{"FurtherPartsIgnored", "3:4:5", {3, 4}},
                                         PositionCase{"Signed", "-3:+4", {-3, 4}},
                                         PositionCase{"NoColon", "12", {-1, -1}},
                                         PositionCase{"Invalid", "INVALID_POS", {-1, -1}},
                                         PositionCase{"InvalidInside", "1:INVALID_POS", {-1, -1}},
                                         PositionCase{"EndsInColon", "12:", {-1, -1}},
                                         PositionCase{"NotNumbers", "a:b", {-1, -1}}),
                         [](const auto& tc) { return tc.param.label; });

// --- The syntactic pass and the token pass through a study database ---

struct Expected {
    std::int64_t line;
    std::int64_t col;
    std::string context;
    std::string xpath;
    std::string token;
};

// Maps one row per expected position on `recorded` and checks what each row got, and
// that the reference walk gives the same strings.
void checkMapping(const std::string& archiveXml, const std::string& recorded, const std::vector<Expected>& expected) {
    TempDir dir;
    const std::string archivePath = dir.file("archive.xml");
    writeFile(archivePath, archiveXml);
    std::vector<ContextRow> rows;
    // Event times run 100, 101, 102 and so on. They must differ, since an update reaches all rows
    // with the same event time and would otherwise replace the values of another expected
    // position.
    for (std::size_t i = 0; i < expected.size(); ++i)
        rows.push_back({static_cast<std::int64_t>(100 + i), recorded, expected[i].line, expected[i].col});
    const std::string dbPath = makeMappingStudy(dir, rows);

    std::ostringstream out;
    SRCMLHandler handler(archivePath, out);
    VelmorDB db;
    // Opens the study that makeMappingStudy has just filled; dbPath names the same file, and the
    // results are read back through it below.
    db.create(dir.folder(), "study.db3");
    const auto result = handler.mapLineCol(recorded, db, 0);
    db.close();
    EXPECT_TRUE(result.unit_found) << out.str();
    // Positions that map to WHITESPACE count as well, so the number equals the number of rows and
    // not of visible tokens.
    EXPECT_EQ(result.gazes_with_token, expected.size());

    const auto mapped = mappedRows(dbPath);
    // Has to stop the test on a mismatch, because the loop indexes mapped by the positions of
    // expected.
    ASSERT_EQ(mapped.size(), expected.size());
    // The recorded path may carry folders and backslashes that the archive lacks: "C:\proj\a.cpp"
    // has to find the unit named "a.cpp".
    const auto unit = handler.findFileUnit(recorded);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(std::to_string(e.line) + ":" + std::to_string(e.col));
        EXPECT_EQ(text(mapped[i].context), e.context);
        EXPECT_EQ(text(mapped[i].xpath), e.xpath);
        EXPECT_EQ(text(mapped[i].token), e.token);
        EXPECT_TRUE(sqlite::isNull(mapped[i].tokenType));
        // The walk returns the XPath first and the context second, the reverse of the field order
        // in Expected.
        EXPECT_EQ(referenceWalk(unit, e.line, e.col), std::make_pair(e.xpath, e.context));
    }
}

TEST(SyntacticMapping, ExampleTable) {
    // Each string extends the one before by the next nested element, so f, b and r are the XPaths
    // of the function, its block and its return statement.
    const std::string f = "//src:unit[@filename='a.cpp']/src:function[@pos:start='1:1' and @pos:end='3:1']";
    const std::string b = f + "/src:block[@pos:start='1:12' and @pos:end='3:1']";
    const std::string r = b + "/src:block_content[@pos:start='2:3' and @pos:end='2:11']/src:return[@pos:start='2:3' and "
                              "@pos:end='2:11']";
    checkMapping(archiveXml({exampleUnit(), {"b.cpp", "int b;"}}), "C:\\proj\\a.cpp",
                 {{2, 10, "unit->function->block->block_content->return->expr->name",
                   r + "/src:expr[@pos:start='2:10' and @pos:end='2:10']/src:name[@pos:start='2:10' and @pos:end='2:10']", "x"},
                  {2, 11, "unit->function->block->block_content->return", r, ";"},
                  {1, 4, "unit->function", f, "WHITESPACE"},
                  {5, 1, "unit", "//src:unit[@filename='a.cpp']", "WHITESPACE"}});
}

TEST(SyntacticMapping, WalkEdges) {
    // int a; / b=cd; with an unreadable statement around the expression and a foreign
    // element in it / an element without a namespace, one that ends on a line before it
    // starts, one without an end, and one that contains 3:4.
    const std::string markup =
        "<decl_stmt pos:start=\"1:1\" pos:end=\"1:6\"><decl pos:start=\"1:1\" pos:end=\"1:5\">"
        "<type pos:start=\"1:1\" pos:end=\"1:3\"><name pos:start=\"1:1\" pos:end=\"1:3\">int</name></type> "
        "<name pos:start=\"1:5\" pos:end=\"1:5\">a</name></decl>;</decl_stmt>\n"
        "<expr_stmt pos:start=\"INVALID_POS\" pos:end=\"2:5\"><expr pos:start=\"2:1\" pos:end=\"2:4\">"
        "<name pos:start=\"2:1\" pos:end=\"2:1\">b</name><operator pos:start=\"2:2\" pos:end=\"2:2\">=</operator>"
        "<x:mark xmlns:x=\"urn:x\" pos:start=\"2:3\" pos:end=\"2:4\">cd</x:mark></expr>;</expr_stmt>\n"
        "<plain xmlns=\"\" pos:start=\"3:1\" pos:end=\"3:2\">zz</plain><name pos:start=\"3:9\" pos:end=\"2:1\">y</name>"
        "<name pos:start=\"3:1\">q</name><name pos:start=\"3:3\" pos:end=\"3:4\">w</name>\n";
    const std::string u = "//src:unit[@filename='w.cpp']";
    const std::string ds = u + "/src:decl_stmt[@pos:start='1:1' and @pos:end='1:6']";
    const std::string d = ds + "/src:decl[@pos:start='1:1' and @pos:end='1:5']";
    // The expression hangs directly from the unit: its statement starts at INVALID_POS, so it
    // cannot contain a position and drops out of the chain, but its children are still searched.
    const std::string e = u + "/src:expr[@pos:start='2:1' and @pos:end='2:4']";
    checkMapping(archiveXml({{"w.cpp", markup}}), "w.cpp",
                 {{0, 1, "unit", u, "WHITESPACE"},
                  {1, 3, "unit->decl_stmt->decl->type->name",
                   d + "/src:type[@pos:start='1:1' and @pos:end='1:3']/src:name[@pos:start='1:1' and @pos:end='1:3']", "int"},
                  {1, 4, "unit->decl_stmt->decl", d, "WHITESPACE"},
                  {1, 5, "unit->decl_stmt->decl->name", d + "/src:name[@pos:start='1:5' and @pos:end='1:5']", "a"},
                  {1, 6, "unit->decl_stmt", ds, ";"},
                  {2, 0, "unit", u, "WHITESPACE"},
                  {2, 1, "unit->expr->name", e + "/src:name[@pos:start='2:1' and @pos:end='2:1']", "b"},
                  {2, 3, "unit->expr->{urn:x}mark", e + "/{urn:x}mark[@pos:start='2:3' and @pos:end='2:4']", "cd"},
                  {2, 5, "unit", u, ";"},
                  {3, 2, "unit->plain", u + "/plain[@pos:start='3:1' and @pos:end='3:2']", "zzyqw"},
                  {3, 4, "unit->name", u + "/src:name[@pos:start='3:3' and @pos:end='3:4']", "zzyqw"},
                  {3, 5, "unit", u, "zzyqw"},
                  {9, 1, "unit", u, "WHITESPACE"}});
}

TEST(SyntacticMapping, UnitStepQuotesAnyFileName) {
    // An apostrophe and a "]" in the name still give a unit step that selects the unit.
    const std::string name = "it's [x].cpp";
    // An XPath 1.0 literal has no escape for its own quote, so a name with an apostrophe has to be
    // put in double quotes, while the position values keep single ones.
    checkMapping(archiveXml({{name, "<name pos:start=\"1:1\" pos:end=\"1:1\">a</name>"}}), "C:\\w\\it's [x].cpp",
                 {{1, 1, "unit->name", "//src:unit[@filename=\"it's [x].cpp\"]/src:name[@pos:start='1:1' and @pos:end='1:1']",
                   "a"}});
}

// --- The passes against the reference walk on real archives ---

// Positions around every element boundary of a unit, and some inside its lines.
std::vector<std::pair<std::int64_t, std::int64_t>> probePositions(const SRCMLHandler& handler, const std::string& name,
                                                                  std::size_t lineCount) {
    // The set drops positions that neighbouring boundaries share and returns the rest sorted by
    // line, then column.
    std::set<std::pair<std::int64_t, std::int64_t>> positions;
    const std::string unit = "//src:unit[@filename=" + xpathLiteral(name) + "]";
    // A fixed seed makes repeated runs with the same standard library probe the same positions, so
    // a failure can be reproduced.
    std::mt19937 random(42);
    for (const std::string attr : {"start", "end"}) {
        auto texts = handler.selectStrings(unit + "//@pos:" + attr);
        std::shuffle(texts.begin(), texts.end(), random);
        // Keeps at most 25 starts and 25 ends of a unit. With three columns for each and the 25
        // random positions below, a unit adds at most 2 * 25 * 3 + 25 = 175 probes.
        texts.resize(std::min<std::size_t>(texts.size(), 25));
        for (const auto& t : texts) {
            // An unreadable position parses to -1:-1 and is kept on purpose: it yields rows with a
            // negative line, which the mapping must pass over.
            const auto [l, c] = SRCMLHandler::parseElementLineCol(t);
            // Takes the column before, at and after the boundary, where an error of one would
            // show. A boundary at 4:1 gives 4:0, 4:1 and 4:2.
            for (int d = -1; d <= 1; ++d) positions.insert({l, c + d});
        }
    }
    // Lines run from 0 to lineCount + 1, which includes one line above the text and one below it;
    // columns run from 0 to 59, past the end of short lines.
    for (int i = 0; i < 25; ++i)
        positions.insert({static_cast<std::int64_t>(random() % (lineCount + 2)), static_cast<std::int64_t>(random() % 60)});
    return {positions.begin(), positions.end()};
}

// The expected token is computed with getLineTextToken from the context of the reference walk.
// This test therefore shows that the token pass hands over the right line, column and context; the
// splitting rules themselves are covered by the table above.
TEST(RealArchives, PassesAgreeWithTheWalkAndTheTokenRules) {
    const std::string archivePath = kSrcmlData + "/archive-small.xml";
    if (!std::filesystem::exists(archivePath)) GTEST_SKIP() << "the srcML fixtures are not at " << kSrcmlData;
    std::ostringstream out;
    SRCMLHandler handler(archivePath, out);

    struct Probe {
        std::string name;
        std::int64_t line, col;
    };
    // Filled in step with rows: probes[i] holds the archive's name for the file and the position
    // that rows[i] records under a Windows path. The comparison later relies on this shared index.
    std::vector<Probe> probes;
    std::vector<ContextRow> rows;
    // One counter across all files, so that no two rows share an event time and no update spills
    // over into another probe.
    std::int64_t event = 1;
    for (const auto& name : handler.selectStrings("/src:unit/src:unit/@filename")) {
        const auto lines = handler.getFileUnitText("//src:unit[@filename=" + xpathLiteral(name) + "]");
        for (const auto& [l, c] : probePositions(handler, name, lines.size())) {
            probes.push_back({name, l, c});
            // Recorded the way an IDE on Windows would, under some folder of its own.
            std::string recorded = "C:\\Users\\ana\\studies\\" + name;
            std::replace(recorded.begin(), recorded.end(), '/', '\\');
            rows.push_back({event++, recorded, l, c});
        }
    }
    TempDir dir;
    const std::string dbPath = makeMappingStudy(dir, rows);
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    // One call of mapLineCol handles all rows of a path, so each path is mapped once, however many
    // probes it has.
    std::set<std::string> done;
    for (const ContextRow& row : rows) {
        if (done.insert(std::get<std::string>(row.path)).second) {
            EXPECT_TRUE(handler.mapLineCol(std::get<std::string>(row.path), db, 0).unit_found);
        }
    }
    db.close();

    const auto mapped = mappedRows(dbPath);
    ASSERT_EQ(mapped.size(), probes.size());
    // Keeps the unit and its lines by file name, so that they are looked up once per file and not
    // once per probe.
    std::map<std::string, std::pair<SRCMLHandler::Unit, std::vector<std::string>>> units;
    // Count the probes whose XPath is run against the archive, every tenth without a foreign
    // namespace, and the elements those XPaths select.
    std::size_t evaluated = 0, selectedOne = 0;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const Probe& p = probes[i];
        SCOPED_TRACE(p.name + " " + std::to_string(p.line) + ":" + std::to_string(p.col));
        auto found = units.find(p.name);
        if (found == units.end())
            found = units.emplace(p.name, std::make_pair(handler.findFileUnit(p.name),
                                                         handler.getFileUnitText("//src:unit[@filename=" +
                                                                                 xpathLiteral(p.name) + "]")))
                        .first;
        const auto& [unit, lines] = found->second;
        if (p.line < 0 || p.col < 0) {  // no position: never selected
            // A default Mapped has all its fields NULL, which shows that neither pass wrote to the
            // row.
            EXPECT_EQ(mapped[i], Mapped{});
            continue;
        }
        const auto [xpath, context] = referenceWalk(unit, p.line, p.col);
        ASSERT_EQ(text(mapped[i].xpath), xpath);
        ASSERT_EQ(text(mapped[i].context), context);
        // Stays in place for lines outside the text, where there is no line to split.
        std::string token = "WHITESPACE";
        if (p.line >= 1 && p.line <= static_cast<std::int64_t>(lines.size()))
            token = SRCMLHandler::getLineTextToken(lines[static_cast<std::size_t>(p.line - 1)], p.col - 1, context).first;
        ASSERT_EQ(text(mapped[i].token), token);
        // A token XPath leads back to the innermost element, unless srcML positions overlap
        // so that the chain leaves the tree; one in another namespace is no XPath at all.
        if (i % 10 == 0 && xpath.find('{') == std::string::npos) {
            // The archive's units are children of its root: no need to search the document.
            const auto selected = handler.selectStrings("/src:unit" + xpath.substr(1)).size();
            // The XPath starts with "//src:unit[...]"; dropping one slash and putting the root in
            // front gives "/src:unit/src:unit[...]". Since the steps carry start and end
            // positions, more than one hit would mean the XPath does not identify its element.
            EXPECT_LE(selected, 1u) << xpath;
            ++evaluated;
            selectedOne += selected;
        }
    }
    // More than nine tenths must select their element, written without division: 95 of 100 passes
    // as 950 > 900, 90 of 100 does not. It also fails when nothing was evaluated, as 0 > 0 is
    // false.
    EXPECT_GT(selectedOne * 10, evaluated * 9) << selectedOne << " of " << evaluated;
}

// --- Which rows the passes select and write ---

TEST(MappingRows, SelectionsMatchTheirDefinitionsOverOddRows) {
    TempDir dir;
    const std::string p = "/w/a.cpp";
    // The fields after the position are context, token and gaze target. Events 2 and 3 differ only
    // in the token, which separates the two passes. Event 5 has a negative line, 6 no column, 7 a
    // text line and 8 a fractional one; 9 differs from p in letter case and 10 has no path. The
    // last two rows check that a text or NULL event time does not keep a row from being selected.
    const std::string dbPath = makeMappingStudy(
        dir, {{1, p, 2, 3},
              {2, p, 1, 7, std::string("unit->x"), {}},
              {3, p, 1, 7, std::string("unit->x"), std::string("tok")},
              {4, p, 0, 0},
              {5, p, -1, 3},
              {6, p, 2, {}},
              {7, p, std::string("NaN"), 2},
              {8, p, 2.5, 1},
              {9, std::string("/w/A.cpp"), 1, 1},
              {10, {}, 1, 1},
              {11, p, 1, 2},
              {std::string("e12"), p, 1, 2, {}, {}, {}},
              {{}, p, 1, 1}});
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    // Reduces the selected rows to their event times as strings, so that integer, text and NULL
    // ones can be compared in one list. It also checks that a row has four columns.
    const auto events = [](const std::vector<Row>& rows) {
        std::vector<std::string> out;
        for (const Row& row : rows) {
            EXPECT_EQ(row.size(), 4u);
            const Value& e = row.at(0);
            out.push_back(std::holds_alternative<std::int64_t>(e) ? std::to_string(std::get<std::int64_t>(e)) : text(e));
        }
        return out;
    };
    // Ordered by line and column, then as stored; text and fractional positions are passed over.
    EXPECT_EQ(events(db.getGazesForSyntacticMapping(p)), (std::vector<std::string>{"4", "<NULL>", "11", "e12", "1"}));
    // Overwrite adds events 2 and 3, which already have a context. Both are at 1:7, so they come
    // after the rows at 1:2 and before event 1 at 2:3.
    EXPECT_EQ(events(db.getGazesForSyntacticMappingOverwrite(p)),
              (std::vector<std::string>{"4", "<NULL>", "11", "e12", "2", "3", "1"}));
    // The token pass needs a context to work from: event 2 has one and no token, event 3 has both,
    // and the others have no context yet.
    EXPECT_EQ(events(db.getGazesForSourceMapping(p)), (std::vector<std::string>{"2"}));
    // With overwrite neither the context nor the token limits the selection, so both passes see
    // the same rows in the same order.
    EXPECT_EQ(events(db.getGazesForSourceMappingOverwrite(p)), events(db.getGazesForSyntacticMappingOverwrite(p)));
    const auto row = db.getGazesForSourceMapping(p).at(0);
    // Fixes the column order the mapping reads by index: event time, line, column, context.
    EXPECT_EQ(row, (Row{std::int64_t{2}, std::int64_t{1}, std::int64_t{7}, std::string("unit->x")}));
    EXPECT_TRUE(db.getGazesForSyntacticMapping("/w/b.cpp").empty());

    // Rows another connection adds are seen by the next query.
    {
        sqlite::Connection other(dbPath);
        other.exec("INSERT INTO ide_context (event_time, source_file_path, source_file_line, source_file_col) "
                   "VALUES (20, '/w/a.cpp', 0, 1)");
    }
    EXPECT_EQ(events(db.getGazesForSyntacticMapping(p)), (std::vector<std::string>{"4", "20", "<NULL>", "11", "e12", "1"}));
    db.close();
}

// Callback for SQLite's progress handler; steps points to the counter as a long. It has to return
// 0, because any other value makes SQLite interrupt the running statement.
int countSteps(void* steps) {
    ++*static_cast<long*>(steps);
    return 0;
}

// A file's rows are selected, and a gaze's rows updated, through indexes the queries make:
// mapping every file costs some passes over the table (an update of one row takes more steps
// than a row of a scan), not a pass per file and per gaze (about 2,000 here).
TEST(MappingRows, MappingEveryFileCostsSomePassesOverTheTableNotOnePerGaze) {
    TempDir dir;
    std::vector<ContextRow> rows;
    // Gives 40 files of 50 rows, 2,000 in all. The event time f * 50 + i is unique, so an update
    // by event time touches exactly one row.
    for (std::int64_t f = 0; f < 40; ++f)
        for (std::int64_t i = 0; i < 50; ++i)
            rows.push_back({f * 50 + i, "/w/f" + std::to_string(f) + ".cpp", 1 + i % 5, 1 + i});
    makeMappingStudy(dir, rows);
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    // Steps of SQLite's virtual machine for one pass over the table, before any index exists.
    long steps = 0;
    // An interval of 1 asks for a call at each instruction, so the counter measures work
    // independently of the machine's speed.
    sqlite3_progress_handler(connectionOf(db).handle(), 1, countSteps, &steps);
    {
        // Has to run before the first query of db, since those queries create the indexes and the
        // scan would then no longer cost a full pass.
        sqlite::Statement pass(connectionOf(db), "SELECT event_time FROM ide_context WHERE source_file_path = '/w/f0.cpp'");
        pass.all();
    }
    const long one_pass = steps;
    // Starts again from zero, so that the cost of building the indexes is counted with the mapping
    // but the measuring pass is not.
    steps = 0;
    for (int f = 0; f < 40; ++f) {
        const auto selected = db.getGazesForSyntacticMapping("/w/f" + std::to_string(f) + ".cpp");
        ASSERT_EQ(selected.size(), 50u);
        MappingUpdates updates;
        // The strings are stored once and each row refers to them by index: all 50 event times
        // below are paired with index 0.
        updates.values.emplace_back("//src:unit[@filename='f.cpp']", "unit");
        for (const Row& row : selected) updates.rows.emplace_back(row.at(0), 0);
        EXPECT_EQ(db.updateGazeWithSyntacticInfo(updates), 50u);
    }
    // Removes the handler while steps is still alive, and keeps the work of closing the database
    // out of the count.
    sqlite3_progress_handler(connectionOf(db).handle(), 0, nullptr, nullptr);
    // The limit leaves room for building indexes and for updates, yet stays far below the roughly
    // 2,000 passes that a scan for each gaze would take.
    EXPECT_LT(steps, 100 * one_pass) << "one pass takes " << one_pass;
    db.close();
}

TEST(MappingRows, FilesViewedArePairsOfRowsWhoseTargetIsNotEmpty) {
    TempDir dir;
    // The last field is the gaze target. Event 4 repeats the pair of event 1, and event 7 that of
    // event 5.
    const std::string dbPath = makeMappingStudy(dir, {{1, std::string("/a"), 1, 1, {}, {}, std::string("A")},
                                                      {2, std::string("/b"), 1, 1, {}, {}, std::string("")},
                                                      {3, std::string("/a"), 1, 1, {}, {}, std::string("B")},
                                                      {4, std::string("/a"), 1, 1, {}, {}, std::string("A")},
                                                      {5, std::string("/c"), 1, 1, {}, {}, {}},
                                                      {6, {}, 1, 1, {}, {}, std::string("Browser")},
                                                      {7, std::string("/c"), 1, 1, {}, {}, {}}});
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    const auto pairs = db.getFilesViewed();
    db.close();
    // Pairs come as target, then path, in the order they first appear. A NULL on either side is
    // kept, and the two rows of "/c" without a target count as one pair.
    EXPECT_EQ(pairs, (std::vector<Row>{{std::string("A"), std::string("/a")},
                                       {std::string("B"), std::string("/a")},
                                       {Value{}, std::string("/c")},
                                       {std::string("Browser"), Value{}}}));
    sqlite::Connection conn(dbPath);
    // IS NOT treats NULL as an ordinary value, so rows without a target pass the filter; with !=
    // the comparison would be NULL and drop them. DISTINCT likewise takes two NULLs as equal. The
    // comparison below includes the order of the rows.
    sqlite::Statement distinct(conn, "SELECT DISTINCT gaze_target, source_file_path FROM ide_context WHERE gaze_target IS NOT ''");
    EXPECT_EQ(pairs, distinct.all());
}

TEST(MappingRows, UpdatesGoToEveryRowOfTheEventTimeAndTheLastOneWins) {
    TempDir dir;
    const std::string archivePath = dir.file("archive.xml");
    writeFile(archivePath, archiveXml({exampleUnit("a.cpp"), exampleUnit("b.cpp")}));
    // Event 7 is recorded on both files; event 8 twice at different places of one file.
    const std::string dbPath = makeMappingStudy(dir, {{7, std::string("/w/a.cpp"), 2, 10},
                                                      {7, std::string("/w/b.cpp"), 1, 1},
                                                      {8, std::string("/w/a.cpp"), 1, 1},
                                                      {8, std::string("/w/a.cpp"), 2, 3},
                                                      {9, std::string("/w/b.cpp"), 3, 1}});
    std::ostringstream out;
    SRCMLHandler handler(archivePath, out);
    VelmorDB db;
    db.create(dir.folder(), "study.db3");
    handler.mapLineCol("/w/a.cpp", db, 0);
    auto mapped = mappedRows(dbPath);
    // a.cpp's pass wrote event 7's strings into b.cpp's row too, and event 8's later position won.
    EXPECT_EQ(text(mapped[1].context), "unit->function->block->block_content->return->expr->name");
    EXPECT_EQ(text(mapped[1].token), "x");
    EXPECT_EQ(text(mapped[2].context), "unit->function->block->block_content->return");
    EXPECT_EQ(text(mapped[2].token), "return");
    // Gazes are selected by line and column, so 2:3 is written after 1:1. Both rows of event 8 end
    // up with the values of 2:3, although one of them was recorded at 1:1.
    EXPECT_EQ(mapped[2], mapped[3]);
    // Event 9 belongs to b.cpp and shares its event time with no row of a.cpp, so the first call
    // leaves it alone.
    EXPECT_TRUE(sqlite::isNull(mapped[4].context));

    // b.cpp without overwrite: its row of event 7 has a context and a token, so only event 9 is mapped.
    handler.mapLineCol("/w/b.cpp", db, 0);
    mapped = mappedRows(dbPath);
    EXPECT_EQ(text(mapped[1].token), "x");
    EXPECT_EQ(text(mapped[4].token), "}");
    // With overwrite, b.cpp's pass writes event 7 again, into a.cpp's row as well.
    handler.mapLineCol("/w/b.cpp", db, 1);
    db.close();
    mapped = mappedRows(dbPath);
    EXPECT_EQ(text(mapped[0].context), "unit->function->type->name");
    EXPECT_EQ(text(mapped[0].token), "int");
    EXPECT_EQ(mapped[0], mapped[1]);
}

// The whole table after a.cpp is mapped, without and with overwrite: every row whose event
// time equals a selected gaze's gets the gaze's values, a row of another file, a row of a
// file without a unit and rows without a position (or without a path) included; no other
// row changes.
TEST(MappingRows, EveryRowOfTheEventTimeGetsTheValuesTable) {
    // Each round builds its own folder, archive and study, so the overwrite round does not start
    // from rows the first one has mapped.
    for (const int overwrite : {0, 1}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "no overwrite");
        TempDir dir;
        const std::string archivePath = dir.file("archive.xml");
        writeFile(archivePath, archiveXml({exampleUnit("a.cpp"), exampleUnit("b.cpp")}));
        const std::string a = "/w/a.cpp";
        const Value old = std::string("old");
        const std::string dbPath =
            makeMappingStudy(dir, {{7, a, 2, 10},                                     // 0: selected
                                   {7, std::string("/w/b.cpp"), 1, 1, old, old},       // 1: another file
                                   {7, {}, {}, {}},                                    // 2: no path, no position
                                   {7, a, {}, 3, old, {}},                             // 3: a.cpp, no line
                                   {8, a, 1, 1, old, old},                             // 4: mapped before
                                   {8, std::string("/w/c.cpp"), 5, 5},                 // 5: no unit, shares 8
                                   {9, std::string("/w/b.cpp"), 3, 1},                 // 6: nothing shared
                                   {std::string("e10"), a, 1, 1},                      // 7: a text event time
                                   {std::string("e10"), std::string("/w/b.cpp"), 2, 2},  // 8: shares it
                                   {{}, a, 2, 10}});                                   // 9: NULL event: equals nothing
        std::ostringstream out;
        SRCMLHandler handler(archivePath, out);
        const auto unit = handler.findFileUnit(a);
        // The walk supplies the XPath and context but no token, so the token is passed in. Mapped
        // takes its fields as token, token type, XPath, context.
        const auto mappedAt = [&](std::int64_t line, std::int64_t col, const std::string& token) {
            const auto [xpath, context] = referenceWalk(unit, line, col);
            return Mapped{token, {}, xpath, context};
        };
        const Mapped at2_10 = mappedAt(2, 10, "x");
        const Mapped at1_1 = mappedAt(1, 1, "int");
        const Mapped none{{}, {}, {}, {}};
        // The old rows were stored with a context and a token but no XPath, so an untouched one
        // still has a NULL there.
        const Mapped oldBoth{old, {}, {}, old};

        VelmorDB db;
        db.create(dir.folder(), "study.db3");
        const auto result = handler.mapLineCol(a, db, overwrite);
        db.close();
        // Without overwrite row 4 is not selected, as it has a context and a token, so row 5,
        // which shares event 8, gets nothing either. Row 9 is selected in both rounds but stays
        // empty: in SQL a comparison with a NULL event time is never true, so the update finds no
        // row.
        const std::vector<Mapped> expected =
            overwrite ? std::vector<Mapped>{at2_10, at2_10, at2_10, at2_10, at1_1, at1_1, none, at1_1, at1_1, none}
                      : std::vector<Mapped>{at2_10, at2_10, at2_10, at2_10, oldBoth, none, none, at1_1, at1_1, none};
        EXPECT_EQ(mappedRows(dbPath), expected);
        // The rows written: event 7 (4 rows) and e10 (2 rows), and with overwrite event 8 (2 rows).
        EXPECT_EQ(result.gazes_with_token, overwrite ? 8u : 6u);
    }
}

TEST(MappingRows, OverwriteOffChangesNothingTheSecondTimeAndOnWritesAgain) {
    TempDir dir;
    const std::string archivePath = dir.file("archive.xml");
    writeFile(archivePath, archiveXml({exampleUnit("a.cpp")}));
    const std::string dbPath =
        makeMappingStudy(dir, {{1, std::string("a.cpp"), 2, 10}, {2, std::string("a.cpp"), 1, 1}, {3, std::string("a.cpp"), 2, 10}});
    std::ostringstream out;
    SRCMLHandler handler(archivePath, out);
    {
        VelmorDB db;
        db.create(dir.folder(), "study.db3");
        EXPECT_EQ(handler.mapLineCol("a.cpp", db, 0).gazes_with_token, 3u);
        db.close();
    }
    // Snapshot of the first mapping, with a NULL token type; the overwrite at the end has to
    // reproduce it.
    const auto first = mappedRows(dbPath);
    // Mark the rows so that a write would show.
    {
        sqlite::Connection conn(dbPath);
        conn.exec("UPDATE ide_context SET source_token_type = 'kept'");
    }
    {
        VelmorDB db;
        db.create(dir.folder(), "study.db3");
        // After the first run all three rows have a context and a token, so neither pass selects
        // anything and the count is 0.
        EXPECT_EQ(handler.mapLineCol("a.cpp", db, 0).gazes_with_token, 0u);
        db.close();
    }
    for (const auto& row : mappedRows(dbPath)) EXPECT_EQ(text(row.tokenType), "kept");
    {
        VelmorDB db;
        db.create(dir.folder(), "study.db3");
        EXPECT_EQ(handler.mapLineCol("a.cpp", db, 1).gazes_with_token, 3u);
        db.close();
    }
    // Comparing whole rows also covers the token type: the overwrite has to replace 'kept' with
    // NULL again, or the rows would differ from the snapshot.
    EXPECT_EQ(mappedRows(dbPath), first);
}

}  // namespace
