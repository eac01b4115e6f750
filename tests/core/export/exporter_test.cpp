/*
 * Checks the export of fixation rows to highlighted HTML pages, from its smallest helpers up to a
 * whole run. The early tests take a unit step and a file name out of an XPath, mark tokens in
 * single lines, and compare page text and page names. The later ones give database-like rows and a
 * two-unit archive to tokenHighlighter and look at the run folder it leaves. Progress and skipped
 * rows are read from standard output, so a StdoutCapture has to exist before the exporter is
 * called. Page names carry a time in seconds, so tests match them by pattern or prefix instead of
 * in full.
 */
#include "core/export_support.h"
#include "core/srcml_fixtures.h"
#include "export/exporter.h"
#include "mapping/token_place.h"
#include "platform.h"
#include "mapping/srcml_handler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <regex>
#include <stdexcept>

using namespace velmor;
using namespace velmor::test;
using exporter::TokenLocation;

namespace {

// --- Unit step and file name ------------------------------------------------------------

struct StepCase {
    const char* label;
    std::string xpath;
    // What unitStep returns: the XPath up to the bracket that closes the filename predicate, or
    // the whole XPath when no such end is found.
    std::string step;
    // Taken from the step, not from the full XPath: what follows the last slash, backslash or
    // drive colon, and empty when the path ends in a separator.
    std::string filename;
};

// The first "]" is not always the end of the step: in 'x/a]b.java' it belongs to the quoted name,
// so quoting has to be followed. A name holding both kinds of quotes is written with concat: the
// three literals join to d/say "it's"].java, whose last part is the file name.
TEST(ExporterNames, UnitStepAndFileName) {
    const std::vector<StepCase> cases = {
        {"ordinary", "//src:unit[@filename='src/main/A.java']/src:class[@pos:start='1:1' and @pos:end='3:1']",
         "//src:unit[@filename='src/main/A.java']", "A.java"},
        {"unit alone", "//src:unit[@filename='A.java']", "//src:unit[@filename='A.java']", "A.java"},
        {"backslashes and drive", "//src:unit[@filename='C:\\Work\\Proj\\Util.cs']/src:name[@pos:start='1:1' and @pos:end='1:2']",
         "//src:unit[@filename='C:\\Work\\Proj\\Util.cs']", "Util.cs"},
        {"drive without separator", "//src:unit[@filename='C:Util.cs']", "//src:unit[@filename='C:Util.cs']", "Util.cs"},
        {"mixed separators", "//src:unit[@filename='a/b\\c.h']", "//src:unit[@filename='a/b\\c.h']", "c.h"},
        {"bracket in the name", "//src:unit[@filename='x/a]b.java']/src:name[@pos:start='1:1' and @pos:end='1:1']",
         "//src:unit[@filename='x/a]b.java']", "a]b.java"},
        {"apostrophe in the name", "//src:unit[@filename=\"it's.java\"]/src:expr[@pos:start='2:1' and @pos:end='2:4']",
         "//src:unit[@filename=\"it's.java\"]", "it's.java"},
        {"apostrophe and quotation mark",
         "//src:unit[@filename=concat('d/say \"it', \"'\", 's\"].java')]/src:name[@pos:start='1:1' and @pos:end='1:1']",
         "//src:unit[@filename=concat('d/say \"it', \"'\", 's\"].java')]", "say \"it's\"].java"},
        {"folder only", "//src:unit[@filename='dir/']", "//src:unit[@filename='dir/']", ""},
        {"literal never closed", "//src:unit[@filename='a]b.java", "//src:unit[@filename='a]b.java", "a]b.java"},
        {"no step end", "//src:unit", "//src:unit", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The second check works on the step just computed, so a wrong step can make both
        // expectations fail for one cause.
        const std::string step = unitStep(c.xpath);
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(exporter::getFilenameFromXpath(step), c.filename);
    }
}

// --- Marking ---------------------------------------------------------------------------

class Marking : public ::testing::Test {
protected:
    // Marks `line` (the unit's only line) and returns it; the lines on standard output go to `out`.
    std::string mark(const std::string& line, const std::vector<TokenLocation>& locations) {
        // generateHighlightedFile changes its lines in place, so the marked text is read back from
        // this vector and not from the page.
        std::vector<std::string> lines{line};
        // A folder per page, so that no page waits for a free name.
        const auto folder = dir.path() / std::to_string(++pages);
        std::filesystem::create_directory(folder);
        StdoutCapture capture;
        last = exporter::generateHighlightedFile(folder.string(), "A.java", lines, locations);
        // The text has to be fetched while the capture is still alive, which it is only until this
        // method returns.
        out = capture.text();
        return lines[0];
    }

    TempDir dir;
    // Counts the folders used within one test; the framework makes a new fixture for each test, so
    // it starts from 0 every time.
    int pages = 0;
    // Result of the latest mark() call, kept so that a test can look at the number of skipped rows
    // as well as at the line.
    exporter::Page last;
    std::string out;
};

struct MarkCase {
    const char* label;
    std::string line;
    std::vector<TokenLocation> locations;  // as the export hands them: line up, column down
    // The line with its tags but before the page escaping, which is why "<=" still stands there as
    // it is.
    std::string marked;
};

// A location need not point at the start of its token: the leftmost occurrence covering the column
// is taken. In "if (a <= b)" columns 7 and 8 both fall on the "<=" that starts at 7, so the two
// rows give one mark. In "aaa" the token "aa" could start at 1 or 2 for column 2, and 1 wins.
TEST_F(Marking, MarksEachFixatedTokenOnce) {
    const std::vector<MarkCase> cases = {
        {"operator fixated on both characters", "if (a <= b)\n", {{1, 8, "<="}, {1, 7, "<="}},
         "if (a <MARK><=</MARK> b)\n"},
        {"identifier at its first and last letter", "int count = 0;\n", {{1, 9, "count"}, {1, 5, "count"}},
         "int <MARK>count</MARK> = 0;\n"},
        {"one-character token at two places", "a = a + 1;\n", {{1, 5, "a"}, {1, 1, "a"}},
         "<MARK>a</MARK> = <MARK>a</MARK> + 1;\n"},
        {"longer token at two places", "foo(foo);\n", {{1, 5, "foo"}, {1, 1, "foo"}},
         "<MARK>foo</MARK>(<MARK>foo</MARK>);\n"},
        {"only the fixated one of two", "foo(foo);\n", {{1, 6, "foo"}}, "foo(<MARK>foo</MARK>);\n"},
        {"overlapping occurrences: the leftmost covering one", "aaa\n", {{1, 2, "aa"}}, "<MARK>aa</MARK>a\n"},
        {"columns count code points", "s = \"\xC3\xA9t\xC3\xA9\" + x;\n", {{1, 13, "x"}, {1, 6, "\xC3\xA9t\xC3\xA9"}},
         "s = \"<MARK>\xC3\xA9t\xC3\xA9</MARK>\" + <MARK>x</MARK>;\n"},
        {"equal positions keep their order (longer first)", "ab\n", {{1, 1, "ab"}, {1, 1, "a"}}, "<MARK>ab</MARK>\n"},
        {"equal positions keep their order (shorter first)", "ab\n", {{1, 1, "a"}, {1, 1, "ab"}}, "<MARK>a</MARK>b\n"},
        {"same fixation twice", "x;\n", {{1, 1, "x"}, {1, 1, "x"}}, "<MARK>x</MARK>;\n"},
    };
    // Locations go in exactly as the table lists them, so for two tokens at one position the first
    // listed decides: "ab" before "a" marks both letters, "a" before "ab" marks one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mark(c.line, c.locations), c.marked);
    }
}

// Each case holds exactly one row that cannot be placed, next to any number of good ones.
struct SkipCase {
    const char* label;
    std::vector<TokenLocation> locations;
    std::string marked;
    // Searched for within the output, so a case may give only the beginning of a message, as "line
    // beyond the unit" does.
    std::string report;
};

// Rows whose token does not cover their column (another archive, a changed one) are left
// unmarked and reported; the marking never marks another place and always ends.
TEST_F(Marking, RowsThatCannotBePlacedAreReportedAndLeftUnmarked) {
    // For reading the columns below: "x" is column 1, "foo" covers 5 to 7, the opening parenthesis
    // is 8 and "y" is 9. So " f" at column 4 is found at 4 to 5, but its second character already
    // belongs to the marked "foo".
    const std::string line = "x = foo(y);\n";
    const std::vector<SkipCase> cases = {
        {"line 0", {{0, 1, "x"}}, line, "skipped (0, 1, 'x') in A.java: line 0 is not a line of the file, which has 1\n"},
        {"line beyond the unit", {{2, 1, "x"}}, line, "skipped (2, 1, 'x') in A.java: line 2 is not a line of the file"},
        {"column 0", {{1, 0, "x"}}, line, "skipped (1, 0, 'x') in A.java: column 0 is before the first column\n"},
        {"column beyond the line", {{1, 40, "x"}}, line, "skipped (1, 40, 'x') in A.java: column 40 is beyond the end of line 1\n"},
        {"one character found only further right", {{1, 1, "y"}}, line,
         "skipped (1, 1, 'y') in A.java: the token is not at column 1 of line 1\n"},
        {"longer token found only further right", {{1, 1, "foo"}}, line,
         "skipped (1, 1, 'foo') in A.java: the token is not at column 1 of line 1\n"},
        {"longer token found only further left", {{1, 8, "fo"}}, line,
         "skipped (1, 8, 'fo') in A.java: the token is not at column 8 of line 1\n"},
        {"token absent", {{1, 5, "bar"}}, line, "skipped (1, 5, 'bar') in A.java: the token is not at column 5 of line 1\n"},
        {"empty token", {{1, 2, ""}}, line, "skipped (1, 2, '') in A.java: the token is empty\n"},
        {"overlaps a token marked before", {{1, 6, "foo"}, {1, 4, " f"}}, "x = <MARK>foo</MARK>(y);\n",
         "skipped (1, 4, ' f') in A.java: the token overlaps a token marked before on line 1\n"},
        {"other token inside a marked one", {{1, 6, "foo"}, {1, 6, "o"}}, "x = <MARK>foo</MARK>(y);\n",
         "skipped (1, 6, 'o') in A.java: the token overlaps a token marked before on line 1\n"},
        {"the good rows are still marked", {{1, 9, "y"}, {1, 8, "zz"}, {1, 1, "x"}}, "<MARK>x</MARK> = foo(<MARK>y</MARK>);\n",
         "skipped (1, 8, 'zz') in A.java: the token is not at column 8 of line 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mark(line, c.locations), c.marked);
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
        // A count of 1 also shows that the good rows of the same call are not counted: the last
        // case has three rows and marks two of them.
        EXPECT_EQ(last.skipped_rows, 1u);
    }
}

// The search the marking makes, as the export's readers call it.
TEST(ExporterMarkRun, FindsTheOccurrenceTheExportMarks) {
    struct Case {
        const char* label;
        std::string line;
        std::string token;
        std::size_t column;  // 0-based
        // 0-based like the column and counted in code points, not bytes: "x" after the two
        // accented letters is at 12, though its byte offset is 14. Empty when no occurrence covers
        // the column.
        std::optional<std::size_t> start;
    };
    // Columns here are one lower than in a TokenLocation: the last letter of "count" is column 9
    // in the marking table above and 8 in this one.
    const std::vector<Case> cases = {
        {"identifier at its last letter", "int count = 0;\n", "count", 8, 4},
        {"overlapping occurrences: the leftmost covering one", "aaa\n", "aa", 1, 0},
        {"columns count code points", "s = \"\xC3\xA9t\xC3\xA9\" + x;\n", "x", 12, 12},
        {"found only further right", "x = foo(y);\n", "y", 0, std::nullopt},
        {"beyond the end of the line", "ab\n", "b", 5, std::nullopt},
        {"empty token", "ab\n", "", 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(findMarkRun(c.line, c.token, c.column), c.start) << c.label;
}

// --- The page --------------------------------------------------------------------------

TEST(ExporterPage, TextByteForByte) {
    TempDir dir;
    // The three lines end in CRLF, LF and nothing, and the page has to keep each ending. The
    // second line already contains mark tags in its source text; they come out as tags, while "&"
    // and the quotation marks stay as they are.
    std::vector<std::string> lines = {
        "a<b && c>d;\r\n",
        "// <MARK>old</MARK> & \"more\"\n",
        "x = y;",
    };
    const std::vector<TokenLocation> locations = {{1, 9, ">"}, {1, 2, "<"}, {3, 5, "y"}};
    StdoutCapture capture;
    // Read on both sides of the call, so that the time in the page's name can be checked against a
    // range instead of a fixed value.
    const double before = platform::epochSeconds();
    const auto page = exporter::generateHighlightedFile(dir.folder(), "A&B.java", lines, locations);
    const double after = platform::epochSeconds();

    EXPECT_EQ(capture.text(), "processing: A&B.java\n");
    const std::string expected =
        "<HTML><HEAD><SCRIPT src=\"run_prettify.js\"></SCRIPT><TITLE>A&B.java</TITLE></HEAD><BODY>\n"
        "<PRE><CODE class=\"prettyprint\">\n"
        "a<MARK>&lt;</MARK>b && c<MARK>&gt;</MARK>d;\r\n"
        "// <MARK>old</MARK> & \"more\"\n"
        "x = <MARK>y</MARK>;</CODE></PRE>\n"
        "</BODY></HTML>\n";
    // Marks are put in before the escaping, so a marked "<" passes through as a bracket between
    // tags and ends as an escaped bracket between working tags.
    EXPECT_EQ(readFile(page.path), expected);
    // The lines were marked in place.
    EXPECT_EQ(lines[0], "a<MARK><</MARK>b && c<MARK>></MARK>d;\r\n");

    std::smatch m;
    const std::string name = std::filesystem::path(page.path).filename().string();
    // An assertion and not an expectation, because the conversion below needs the digits this
    // match captures. The title keeps the whole file name, while the page's own name drops the
    // extension.
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(A&B-(\d+)\.html)"))) << name;
    const auto seconds = std::stoll(m[1]);
    // The name holds whole seconds while the readings may have fractions; a second of slack on
    // both sides keeps rounding from failing the test.
    EXPECT_GE(seconds, static_cast<long long>(before) - 1);
    EXPECT_LE(seconds, static_cast<long long>(after) + 1);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{name}) << "no file left beside the page";
}

TEST(ExporterPage, EscapesAngleBracketsThenRestoresMarkTags) {
    EXPECT_EQ(exporter::escapeLine("if (a < b && c > d) <MARK>x</MARK>\n"),
              "if (a &lt; b && c &gt; d) <MARK>x</MARK>\n");
    // All four brackets are escaped first; then the inner pair is recognised as a tag and
    // restored, and the outer pair stays escaped.
    EXPECT_EQ(exporter::escapeLine("<<MARK>>"), "&lt;<MARK>&gt;");
    // "&" is never escaped, so text that already holds a reference passes unchanged and cannot be
    // told from an escaped bracket afterwards.
    EXPECT_EQ(exporter::escapeLine("&amp; &lt;b&gt;"), "&amp; &lt;b&gt;");
    // Text that already holds escaped tags, whole or in part, turns into tags as well.
    EXPECT_EQ(exporter::escapeLine("&lt;MARK>x&lt;/MARK&gt;"), "<MARK>x</MARK>");
    EXPECT_EQ(exporter::escapeLine("<&lt;MARK&gt;>"), "&lt;<MARK>&gt;");

    // The escaping in its four steps, one after the other, as the page text is defined.
    const auto stepwise = [](std::string text) {
        // Replaces from left to right without looking at its own output: the result grows in a
        // separate string, and "done" moves past each match in the unchanged text. The positions
        // found therefore stay valid until the text is assigned at the end.
        const auto replaceAll = [&](const std::string& from, const std::string& to) {
            std::string out;
            std::size_t done = 0;
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
                out += text.substr(done, at - done) + to;
                done = at + from.size();
            }
            text = out + text.substr(done);
        };
        // Brackets have to be escaped before the tags are restored; in the other order the last
        // step would escape the restored tags again. The two bracket steps can be swapped, since
        // neither replacement contains a bracket.
        replaceAll("<", "&lt;");
        replaceAll(">", "&gt;");
        // Works on the result of the bracket steps, so a half-escaped tag counts too: "&lt;MARK>"
        // has become "&lt;MARK&gt;" by now and turns into a tag.
        replaceAll("&lt;MARK&gt;", "<MARK>");
        replaceAll("&lt;/MARK&gt;", "</MARK>");
        return text;
    };
    // Lines made of the pieces of tags and their escapes, put together at random.
    const std::vector<std::string> pieces = {"<", ">", "&", "lt;", "gt;", "/", "MARK", "MA", "RK", ";", "x", "&lt;",
                                             "&gt;", "<MARK>", "</MARK>", "&lt;MARK&gt;", "&lt;/MARK&gt;", "&amp;"};
    // A fixed seed gives the same lines on every run, so a failure can be repeated. The
    // generator's numbers are fixed by the standard, and taking remainders instead of a library
    // distribution keeps the choices the same across standard libraries.
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        // Takes 0 to 11 pieces, so the empty line is tried as well.
        for (int n = static_cast<int>(rng() % 12); n > 0; --n) line += pieces[rng() % pieces.size()];
        ASSERT_EQ(exporter::escapeLine(line), stepwise(line)) << line;
    }
}

TEST(ExporterPage, NamesTakeTheFileNameUpToItsFirstDotAndWaitForAFreeName) {
    TempDir dir;
    StdoutCapture capture;
    std::vector<std::string> text = {"x\n"};
    const auto name = [&](const std::string& filename) {
        // A copy for each page, because the exporter takes its lines by reference to mark them in
        // place.
        auto lines = text;
        return std::filesystem::path(exporter::generateHighlightedFile(dir.folder(), filename, lines, {}).path)
            .filename()
            .string();
    };
    EXPECT_TRUE(std::regex_match(name("Makefile"), std::regex(R"(Makefile-\d+\.html)")));
    // The name begins with a dot, so nothing is left before the first one and the page name starts
    // with the hyphen.
    EXPECT_TRUE(std::regex_match(name(".gitignore"), std::regex(R"(-\d+\.html)")));
    EXPECT_TRUE(std::regex_match(name("a.b.c"), std::regex(R"(a-\d+\.html)")));

    // Two units whose names agree up to their first ".": the second page waits for the
    // next second instead of replacing the first.
    const std::string first = name("Util.java");
    const std::string second = name("Util.cs");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(first, a, std::regex(R"(Util-(\d+)\.html)")));
    ASSERT_TRUE(std::regex_match(second, b, std::regex(R"(Util-(\d+)\.html)")));
    EXPECT_GT(std::stoll(b[1]), std::stoll(a[1]));
    // Makefile, .gitignore, a.b.c and the two Util units gave one page each; a smaller number
    // would mean that a page was replaced.
    EXPECT_EQ(filesIn(dir.path()).size(), 5u);
}

// --- One run ---------------------------------------------------------------------------

const std::string kStepA = "//src:unit[@filename='src/A.java']";
// The C++ escape stands for a single backslash, so the file name is B.java and its page starts
// with "B-".
const std::string kStepB = "//src:unit[@filename='lib\\B.java']";

// Builds a row in the column order of the export: XPath, line, column, token. Rows with NULL or
// values of another type are written out by hand instead.
sqlite::Row row(const std::string& xpath, std::int64_t line, std::int64_t col, const std::string& token) {
    return {xpath, line, col, token};
}

// An archive with the two units the rows name.
struct TestArchive {
    // Member order matters here: the path is made from this folder, and since members are
    // destroyed in reverse, the handler goes before the stream and the folder it was given.
    TempDir dir;
    std::string path = dir.file("archive.xml");
    std::ostringstream quiet;
    // A pointer, because the handler can be constructed only after the constructor's body has
    // written the archive file.
    std::unique_ptr<SRCMLHandler> handler;

    TestArchive() {
        writeFile(path, archiveXml({{"src/A.java", "int a = b;\na = a + 1;\n"}, {"lib\\B.java", "foo(bar);\n"}}));
        handler = std::make_unique<SRCMLHandler>(path, quiet);
    }
};

// Prepares the page script and an archive but leaves out the output folder, because one test needs
// it to be missing. The others call makeOut() before they export.
class RunFolder : public ::testing::Test {
protected:
    void SetUp() override { writeFile(script, "// the page script\n"); }

    TempDir dir;
    std::string script = dir.file("run_prettify.js");
    // Two levels below the temporary folder. The exporter makes only the last level, so "out" has
    // to exist beforehand.
    std::filesystem::path run = dir.path() / "out" / "17";
    TestArchive archive;

    void makeOut() { std::filesystem::create_directory(dir.path() / "out"); }
};

TEST_F(RunFolder, OnePagePerUnitInOrderOfFirstAppearance) {
    makeOut();
    // The rows of the two units alternate and their XPaths go to different depths; only the unit
    // step decides which page a row belongs to. The first row is from B.java, so that page is
    // written first.
    const std::vector<sqlite::Row> rows = {
        row(kStepB + "/src:call[@pos:start='1:1' and @pos:end='1:8']/src:name[@pos:start='1:1' and @pos:end='1:3']", 1, 1, "foo"),
        row(kStepA + "/src:decl[@pos:start='1:1' and @pos:end='1:9']", 1, 5, "a"),
        row(kStepA, 2, 1, "a"),
        row(kStepB + "/src:call[@pos:start='1:1' and @pos:end='1:8']", 1, 5, "bar"),
        row(kStepA + "/src:expr[@pos:start='2:1' and @pos:end='2:9']", 2, 5, "a"),
    };
    StdoutCapture capture;
    const auto result = exporter::tokenHighlighter(rows, *archive.handler, run.string(), script);

    EXPECT_EQ(result.pages, 2u);
    EXPECT_EQ(result.skipped_rows, 0u);
    // Every row is echoed in its given order before the first page is processed; the pages then
    // follow in order of first appearance.
    EXPECT_EQ(capture.text(),
              "(1, 1, 'foo')\n(1, 5, 'a')\n(2, 1, 'a')\n(1, 5, 'bar')\n(2, 5, 'a')\n"
              "processing: B.java\nprocessing: A.java\nDONE!\n");
    const auto pageA = readFile(onlyPage(run, "A-").string());
    EXPECT_NE(pageA.find("int <MARK>a</MARK> = b;\n<MARK>a</MARK> = <MARK>a</MARK> + 1;\n</CODE>"), std::string::npos)
        << pageA;
    const auto pageB = readFile(onlyPage(run, "B-").string());
    EXPECT_NE(pageB.find("<TITLE>B.java</TITLE>"), std::string::npos);
    EXPECT_NE(pageB.find("<MARK>foo</MARK>(<MARK>bar</MARK>);\n"), std::string::npos) << pageB;
    EXPECT_EQ(readFile((run / "run_prettify.js").string()), "// the page script\n");
}

struct OrderCase {
    const char* label;
    std::vector<sqlite::Row> rows;
    std::string second_line;  // line 2 of A.java on its page
    // Rows left out because they overlap a token marked earlier on the line; a repeat of a row
    // already marked does not count, as the last case shows.
    std::size_t skipped;
};

// Within a line the rows are marked from the right; rows of equal line and column keep their
// order. Rows come ordered by line and column from the database, but any order gives the same.
TEST_F(RunFolder, RowsAreMarkedRightToLeftKeepingTheOrderOfEqualPositions) {
    makeOut();
    const auto r = [](std::int64_t line, std::int64_t col, const std::string& token) {
        return row(kStepA, line, col, token);
    };
    const std::vector<OrderCase> cases = {
        {"ascending, as the database gives them", {r(1, 5, "a"), r(2, 1, "a = a"), r(2, 5, "a"), r(2, 5, "a + 1")},
         "a = <MARK>a</MARK> + 1;\n", 2},
        {"any order", {r(2, 5, "a"), r(1, 5, "a"), r(2, 1, "a = a"), r(2, 5, "a + 1")}, "a = <MARK>a</MARK> + 1;\n", 2},
        {"the other token first", {r(1, 5, "a"), r(2, 1, "a = a"), r(2, 5, "a + 1"), r(2, 5, "a")},
         "a = <MARK>a + 1</MARK>;\n", 2},
        {"columns far apart", {r(2, 1, "a"), r(1, 5, "a"), r(2, 5, "a"), r(2, 5, "a"), r(2, 9, "1")},
         "<MARK>a</MARK> = <MARK>a</MARK> + <MARK>1</MARK>;\n", 0},
    };
    int folder = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case exports to a folder of its own, since onlyPage is asked for the one page of
        // that case.
        const auto out = dir.path() / "out" / std::to_string(++folder);
        StdoutCapture capture;
        const auto result = exporter::tokenHighlighter(c.rows, *archive.handler, out.string(), script);
        EXPECT_EQ(result.skipped_rows, c.skipped) << capture.text();
        const std::string page = readFile(onlyPage(out, "A-").string());
        EXPECT_NE(page.find("int <MARK>a</MARK> = b;\n" + c.second_line), std::string::npos) << page;
    }
}

// An empty row list is no error: the run folder and the page script are still made and the closing
// message is printed.
TEST_F(RunFolder, NothingExportableLeavesOnlyThePageScript) {
    makeOut();
    StdoutCapture capture;
    const auto result = exporter::tokenHighlighter(std::vector<Row>{}, *archive.handler, run.string(), script);
    EXPECT_EQ(result.pages, 0u);
    EXPECT_EQ(capture.text(), "DONE!\n");
    EXPECT_EQ(filesIn(run), std::vector<std::string>{"run_prettify.js"});
}

TEST_F(RunFolder, RowsWithoutUsableValuesAreReported) {
    makeOut();
    // The first three rows each lack one thing the export needs: an XPath, an integer line, an
    // integer column. Whole-number text or rounding is not tried; 1.5 is refused. The fourth row
    // shows that the run goes on after them.
    const std::vector<sqlite::Row> rows = {
        {sqlite::Value{}, std::int64_t{1}, std::int64_t{1}, std::string("foo")},
        {kStepB, std::string("one"), std::int64_t{1}, std::string("foo")},
        {kStepB, std::int64_t{1}, 1.5, std::string("foo")},
        row(kStepB, 1, 5, "bar"),
    };
    StdoutCapture capture;
    const auto result = exporter::tokenHighlighter(rows, *archive.handler, run.string(), script);
    EXPECT_EQ(result.pages, 1u);
    EXPECT_EQ(result.skipped_rows, 3u);
    const std::string out = capture.text();
    EXPECT_NE(out.find("skipped (1, 1, 'foo'): the fixation has no token XPath\n"), std::string::npos) << out;
    EXPECT_NE(out.find("skipped ('one', 1, 'foo'): line and column must be whole numbers\n"), std::string::npos) << out;
    EXPECT_NE(out.find("skipped (1, 1.5, 'foo'): line and column must be whole numbers\n"), std::string::npos) << out;
    EXPECT_NE(readFile(onlyPage(run, "B-").string()).find("foo(<MARK>bar</MARK>);"), std::string::npos);
}

TEST_F(RunFolder, AUnitThatIsNotInTheArchiveEndsTheRunNamingTheFile) {
    makeOut();
    const std::string missing = "//src:unit[@filename='src/Gone.java']";
    // The order carries the test: A.java is finished before the missing unit is reached, and
    // B.java comes after it and must get no page.
    const std::vector<sqlite::Row> rows = {row(kStepA, 1, 1, "int"), row(missing, 1, 1, "x"), row(kStepB, 1, 1, "foo")};
    StdoutCapture capture;
    try {
        exporter::tokenHighlighter(rows, *archive.handler, run.string(), script);
        FAIL() << "expected an error";
    } catch (const VelmorError& e) {
        // The message has two layers: the file and its unit step in front, then the archive's path
        // and the reason the lookup failed.
        EXPECT_NE(std::string(e.what()).find("cannot read the unit of Gone.java (" + missing + "): " + archive.path +
                                             ": the XPath " + missing + " selects no unit"),
                  std::string::npos)
            << e.what();
    }
    // The page written before stays.
    EXPECT_EQ(filesIn(run).size(), 1u);
    // The single file is the page of A.java. The page script would have been a second one, so it
    // is not put in place before the pages are done.
    onlyPage(run, "A-");
}

// Three failures in sequence, each set up from the state the one before left: no output folder,
// then a file in place of the run folder, then a page script that does not exist.
TEST_F(RunFolder, MissingFoldersAndPageScriptAreErrors) {
    StdoutCapture capture;
    // The output folder itself is gone: the run folder is made one level only.
    try {
        exporter::tokenHighlighter({row(kStepA, 1, 1, "int")}, *archive.handler, run.string(), script);
        FAIL() << "expected an error";
    } catch (const VelmorError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot create the run folder " + run.string()), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));

    // A file where the run folder should be.
    makeOut();
    writeFile(run.string(), "");
    // Even without rows the run folder is needed, so the blocked path is an error here too.
    EXPECT_THROW(exporter::tokenHighlighter(std::vector<Row>{}, *archive.handler, run.string(), script), VelmorError);
    // Clears the path again; otherwise the next attempt would fail on the folder and never get to
    // the page script.
    std::filesystem::remove(run);

    try {
        exporter::tokenHighlighter({row(kStepA, 1, 1, "int")}, *archive.handler, run.string(), dir.file("none.js"));
        FAIL() << "expected an error";
    } catch (const VelmorError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot read the page script " + dir.file("none.js")), std::string::npos)
            << e.what();
    }
    // The page exists although the export failed, because the script is read only after the pages
    // have been written.
    onlyPage(run, "A-");
}

TEST_F(RunFolder, ExportingAgainAddsPagesAndReplacesThePageScript) {
    makeOut();
    StdoutCapture capture;
    exporter::tokenHighlighter({row(kStepA, 1, 1, "int")}, *archive.handler, run.string(), script);
    writeFile(script, "// a newer page script\n");
    exporter::tokenHighlighter({row(kStepA, 1, 1, "int")}, *archive.handler, run.string(), script);
    const auto files = filesIn(run);
    // Two pages and one script. The size has to be right before the entries are indexed, and the
    // checks below rely on "A-" names being listed ahead of "run_prettify.js".
    ASSERT_EQ(files.size(), 3u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(A-\d+\.html)")));
    EXPECT_TRUE(std::regex_match(files[1], std::regex(R"(A-\d+\.html)")));
    EXPECT_EQ(readFile((run / "run_prettify.js").string()), "// a newer page script\n");
}

}  // namespace
