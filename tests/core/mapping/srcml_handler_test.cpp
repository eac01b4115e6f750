/*
 * Checks how a srcML archive is opened, searched for the unit of a recorded path, and read back as
 * lines of source text. Most tests build a small archive in code, write it to a scratch folder and
 * open a handler over it, then compare the units, lines, error messages or output that come back.
 * Table-driven cases cover the search, line splitting, XPath quoting and rejected input. The tests
 * on real archives hold the unit text against stored digests and the faster lookups against plain
 * XPath, and they skip themselves when the fixture files are absent.
 */
#include "mapping/srcml_handler.h"

#include "platform.h"
#include "core/srcml_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>

using namespace velmor;
using namespace velmor::test;

namespace {

// An archive written to a scratch folder, and a handler over it that writes to `out`.
struct Archive {
    // The member order matters: `path` is initialised from `dir`, and destruction in reverse order
    // ends the handler before the stream it was given and before the scratch folder object.
    TempDir dir;
    std::string path;
    std::ostringstream out;
    std::unique_ptr<SRCMLHandler> handler;

    explicit Archive(const std::string& xml, const std::string& name = "archive.xml") : path(dir.file(name)) {
        // The file has to be written before the handler is made, because the handler's constructor
        // already reads and parses it and throws when it can't.
        writeFile(path, xml);
        handler = std::make_unique<SRCMLHandler>(path, out);
    }
};

// --- Unit search ---

struct SearchCase {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only letters, digits and underscores, as GoogleTest requires of parameter names.
    std::string label;
    std::vector<std::string> units;
    std::string recorded;
    std::optional<std::string> found;  // the unit's file name, or none
    std::string line;                  // the output line
    // When true, the first entry of `units` is written as a document of its own with no archive
    // around it, and further entries are not used.
    bool singleFile = false;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the label for a failing
// case; without it the parameter would be shown as raw bytes.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.label; }


class UnitSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(UnitSearch, FindsTheOneUnitAndWritesItsLine) {
    const SearchCase& c = GetParam();
    const auto units = namedUnits(c.units);
    Archive archive(c.singleFile ? singleUnitXml(units.at(0)) : archiveXml(units));
    const SRCMLHandler::Unit unit = archive.handler->findFileUnit(c.recorded);
    if (c.found) {
        // An ASSERT rather than an EXPECT, since the next line hands the unit to `unitFilename`
        // and the test must stop first if nothing was found.
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(SRCMLHandler::unitFilename(unit), *c.found);
    } else {
        EXPECT_EQ(unit, nullptr);
    }
    // The whole output is compared, so the search must write exactly one line whether it succeeds
    // or fails; an extra progress line would break each case.
    EXPECT_EQ(archive.out.str(), c.line + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnitSearch,
    testing::Values(
        SearchCase{"AbsoluteWindowsPath", {"Proj/src/Util.cs", "Proj/src/Other.cs"}, "C:\\Work\\Proj\\src\\Util.cs",
                   "Proj/src/Util.cs", "Found matching srcML unit: Proj/src/Util.cs"},
        SearchCase{"WideningPicksTheFolder", {"src/a/Util.cs", "src/b/Util.cs"}, "D:\\repo\\src\\b\\Util.cs",
                   "src/b/Util.cs", "Found matching srcML unit: src/b/Util.cs"},
        SearchCase{"FragmentInsideLongerNameThenNothing", {"Util.cs", "MyUtil.cs"}, "C:\\p\\Util.cs", std::nullopt,
                   "Cannot locate srcML unit filename: c:/p/util.cs"},
        SearchCase{"OneComponentMatchingSeveral", {"Util.cs", "MyUtil.cs"}, "util.cs", std::nullopt,
                   "Cannot locate srcML unit filename: util.cs"},
        SearchCase{"NoUnitAtAll", {"a.cpp"}, "/home/u/b.cpp", std::nullopt,
                   "Cannot locate srcML unit filename: /home/u/b.cpp"},
        SearchCase{"PosixPathAndCaseOfTheArchive", {"Lib/Parser.JAVA", "Lib/Lexer.java"}, "/home/ana/proj/lib/parser.java",
                   "Lib/Parser.JAVA", "Found matching srcML unit: Lib/Parser.JAVA"},
        SearchCase{"FullStopMatchesAnyCharacter", {"util_cs"}, "/x/util.cs", "util_cs",
                   "Found matching srcML unit: util_cs"},
        SearchCase{"TrailingSeparatorSelectsEveryUnit", {"src/a.cpp", "src/b.cpp"}, "C:\\proj\\src\\", std::nullopt,
                   "Cannot locate srcML unit filename: c:/proj/src/"},
        SearchCase{"SingleFileDocument", {"tests/test_unicode.cpp"}, "/w/pugixml/tests/test_unicode.cpp",
                   "tests/test_unicode.cpp", "Found matching srcML unit: tests/test_unicode.cpp", true},
        SearchCase{"NonAsciiCapitalInTheArchiveIsNotLowered", {"src/Ärger.cs"}, "C:\\p\\src\\Ärger.cs", std::nullopt,
                   "Cannot locate srcML unit filename: c:/p/src/ärger.cs"},
        SearchCase{"NonAsciiNameLoweredInFull", {"src/ärger.cs", "src/other.cs"}, "C:\\P\\SRC\\ÄRGER.CS",
                   "src/ärger.cs", "Found matching srcML unit: src/ärger.cs"},
        SearchCase{"PlusSignsStandForThemselves", {"C++/src/a.cpp", "C/src/a.cpp"}, "/w/C++/src/a.cpp",
                   "C++/src/a.cpp", "Found matching srcML unit: C++/src/a.cpp"},
        SearchCase{"ParenthesesStandForThemselves", {"lib(old)/x.cs", "lib/x.cs"}, "C:\\lib(old)\\x.cs",
                   "lib(old)/x.cs", "Found matching srcML unit: lib(old)/x.cs"},
        SearchCase{"BracketsBracesAndDollarStandForThemselves", {"a[1]/{b}/$c^|?.cs", "a/b/c.cs"},
                   "/a[1]/{b}/$c^|?.cs", "a[1]/{b}/$c^|?.cs", "Found matching srcML unit: a[1]/{b}/$c^|?.cs"},
        SearchCase{"ApostropheInThePath", {"it's/a.cs", "its/a.cs"}, "C:\\it's\\a.cs", "it's/a.cs",
                   "Found matching srcML unit: it's/a.cs"},
        SearchCase{"LeadingAsteriskStandsForItself", {"x/*notes", "x/notes"}, "/x/*notes", "x/*notes",
                   "Found matching srcML unit: x/*notes"}),
    [](const auto& tc) { return tc.param.label; });

TEST(UnitSearchQuery, EmptyFragmentSelectsEveryUnitTheDocumentElementIncluded) {
    Archive archive(archiveXml(namedUnits({"a.cpp", "b.cpp"})));
    // An empty fragment gives the pattern ".*", which also matches the empty string. The root has
    // no filename attribute, which XPath reads as an empty string, so the root is selected along
    // with the two named units and the count is 3.
    const auto units = archive.handler->queryUnits("");
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(SRCMLHandler::unitFilename(units[0]), std::nullopt);  // the archive's root
    EXPECT_EQ(SRCMLHandler::unitFilename(units[1]), "a.cpp");
    EXPECT_EQ(SRCMLHandler::unitFilename(units[2]), "b.cpp");
}

TEST(UnitSearchQuery, AsteriskRepeatsAndFullStopMatchesAnythingButALineBreak) {
    Archive archive(archiveXml(namedUnits({"myutil.cs", "util.csv", "util_cs", "utl.cs", "uuuutil.cs", "ab"})));
    // Dereferences the name without a check, so it may be used only with fragments that can't
    // match an empty name; otherwise the nameless root would be among the units.
    const auto names = [&](std::string_view fragment) {
        std::vector<std::string> out;
        for (const auto unit : archive.handler->queryUnits(fragment)) out.push_back(*SRCMLHandler::unitFilename(unit));
        return out;
    };
    // The pattern is open at both ends: "myutil.cs" matches through the leading ".*" and
    // "util.csv" because nothing anchors the end. "util_cs" matches through the full stop, and
    // "utl.cs" fails for want of the "i". Names come back in document order.
    EXPECT_EQ(names("util.cs"), (std::vector<std::string>{"myutil.cs", "util.csv", "util_cs", "uuuutil.cs"}));
    // Here "t*" stands for any number of t, so "utl.cs" fits as u, t, l, while "myutil.cs" fails
    // because an "i" stands before the "l".
    EXPECT_EQ(names("ut*l.cs"), (std::vector<std::string>{"utl.cs"}));
    EXPECT_EQ(names("uu*til.cs"), (std::vector<std::string>{"myutil.cs", "util.csv", "util_cs", "uuuutil.cs"}));
    // The caret and dollar are escaped and so are ordinary characters; were they anchors, the unit
    // "ab" would be selected.
    EXPECT_EQ(names("^ab$"), (std::vector<std::string>{}));
    EXPECT_EQ(names("a.*b"), (std::vector<std::string>{"ab"}));
}

TEST(UnitSearchPattern, EscapesWhatWouldChangeThePattern) {
    EXPECT_EQ(unitSearchPattern("src/util.cs"), ".*src/util.cs");
    // A backslash in the fragment is itself escaped while the full stop is left alone, so "\." in
    // a fragment means a backslash followed by any character, not a literal full stop.
    EXPECT_EQ(unitSearchPattern("c++/a(1)[2]{3}|^$?\\.x"), ".*c\\+\\+/a\\(1\\)\\[2\\]\\{3\\}\\|\\^\\$\\?\\\\.x");
    EXPECT_EQ(unitSearchPattern("a*b"), ".*a*b");
    // An asterisk is kept as a repeat only when it follows something it can repeat. The first one
    // would otherwise join the ".*" prefix as ".**", and the last follows another asterisk, so
    // both are escaped; the one after "a" stays.
    EXPECT_EQ(unitSearchPattern("*a**"), ".*\\*a*\\*");
    EXPECT_EQ(unitSearchPattern(""), ".*");
}

// --- re:match through the XPath evaluator ---

TEST(RegexMatchFunction, IsAnExtensionFunctionOfTheXPathEvaluator) {
    Archive archive(archiveXml(namedUnits({"Src/Util.cs", "src/MyUtil.cs", "lib/x.cs"})));
    const SRCMLHandler& h = *archive.handler;
    // The query as the unit search phrases it, with the pattern in a variable-free literal.
    EXPECT_EQ(h.selectStrings("//src:unit[re:match(translate(@filename, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
                              "'abcdefghijklmnopqrstuvwxyz'), '.*util.cs')]/@filename"),
              (std::vector<std::string>{"Src/Util.cs", "src/MyUtil.cs"}));
    // A failed match gives an empty node-set, not an empty string or an error, which is what makes
    // the function usable as a predicate.
    EXPECT_EQ(h.selectStrings("count(re:match('abc', 'x'))"), std::vector<std::string>{"0"});
    EXPECT_EQ(h.selectStrings("string(re:match('abcd', 'b.'))"), std::vector<std::string>{"bc"});
    // The match is empty yet counts as true, because the result is a node-set holding one node;
    // had the function returned a string, boolean('') would be false.
    EXPECT_EQ(h.selectStrings("boolean(re:match('', '.*'))"), std::vector<std::string>{"true"});
    // Matching respects case, so the search query has to lower the file name with translate()
    // before it calls the function.
    EXPECT_EQ(h.selectStrings("boolean(re:match('ABC', 'abc'))"), std::vector<std::string>{"false"});
    EXPECT_EQ(h.selectStrings("boolean(re:match('a\nb', 'a.b'))"), std::vector<std::string>{"false"});
    // The accented letter takes two bytes in UTF-8 but one full stop covers it, so matching works
    // on characters and not on bytes.
    EXPECT_EQ(h.selectStrings("boolean(re:match('a\u00e9b', '^a.b$'))"), std::vector<std::string>{"true"});

    // An error raised inside the extension function must come out of the evaluation as a
    // VelmorError that carries both the regex reason and the archive's path.
    try {
        h.selectStrings("boolean(re:match('a', '('))");
        FAIL() << "an invalid pattern was evaluated";
    } catch (const VelmorError& e) {
        EXPECT_NE(std::string(e.what()).find("invalid regular expression"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(archive.path), std::string::npos) << e.what();
    }
    EXPECT_THROW(h.selectStrings("re:match('a')"), VelmorError);
    // The handler stays usable after a failed evaluation.
    EXPECT_EQ(h.selectStrings("boolean(re:match('ab', 'b'))"), std::vector<std::string>{"true"});
}

// --- Unit text ---

struct LinesCase {
    std::string label;
    std::string text;
    std::vector<std::string> lines;
};
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.label; }


class UnitTextLines : public testing::TestWithParam<LinesCase> {};

TEST_P(UnitTextLines, KeepEveryLineEnd) { EXPECT_EQ(unitTextLines(GetParam().text), GetParam().lines); }

// Joining the lines gives the text back, and empty text gives no lines at all. A carriage return
// ends a line by itself unless a line feed follows: "a\rb\r\r\n" splits into "a\r", "b\r" and
// "\r\n". U+001F and U+2027 sit next to real line ends but don't end a line. The literals are cut
// after "\x1c", "\x1d" and "\x1e" because the next letter is a hex digit and would be taken into
// the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitTextLines,
    testing::Values(LinesCase{"CarriageReturnLineFeed", "a\r\nb", {"a\r\n", "b"}},
                    LinesCase{"TwoLineFeeds", "a\n\n", {"a\n", "\n"}}, LinesCase{"Empty", "", {}},
                    LinesCase{"LoneCarriageReturns", "a\rb\r\r\n", {"a\r", "b\r", "\r\n"}},
                    LinesCase{"ControlLineEnds", "a\vb\fc\x1c" "d\x1d" "e\x1e" "f\x1fg",
                              {"a\v", "b\f", "c\x1c", "d\x1d", "e\x1e", "f\x1fg"}},
                    LinesCase{"UnicodeLineEnds", "a\u0085b\u2028c\u2029d\u2027e", {"a\u0085", "b\u2028", "c\u2029", "d\u2027e"}},
                    LinesCase{"NoFinalLineEnd", "x\ty\n  z", {"x\ty\n", "  z"}}),
    [](const auto& tc) { return tc.param.label; });

TEST(FileUnitText, IsTheUnitStringValueCharacterForCharacter) {
    // Tags vanish, entity references are decoded and whitespace stays. The escape element has no
    // text content, so its char attribute leaves no trace and the string literal reads back as
    // "ab".
    const std::string markup = "<decl_stmt><decl><type><name>int</name></type> <name>a</name></decl>;</decl_stmt>\n"
                               "\t  \n"
                               "<comment type=\"line\">// caf\u00e9 \U00013028 &lt;&amp;&gt;</comment>\n"
                               "<expr_stmt><expr><literal type=\"string\">\"a<escape char=\"0x13\"/>b\"</literal></expr>;"
                               "</expr_stmt>";
    Archive archive(archiveXml({{"a.cpp", markup}, {"b.cpp", "x"}}));
    EXPECT_EQ(archive.handler->getFileUnitText("//src:unit[@filename='a.cpp']"),
              (std::vector<std::string>{"int a;\n", "\t  \n", "// caf\u00e9 \U00013028 <&>\n", "\"ab\";"}));
    EXPECT_EQ(archive.handler->getFileUnitText("//src:unit[@filename='b.cpp']"), std::vector<std::string>{"x"});
}

TEST(FileUnitText, FailsWithTheArchiveAndTheExpressionWhenNothingIsSelected) {
    Archive archive(archiveXml(namedUnits({"a.cpp"})));
    // Three different ways to get no unit: a valid step that matches nothing, an expression with
    // its closing bracket missing, and one that yields a number instead of nodes. ADD_FAILURE is
    // used below so that one wrong result doesn't keep the others from being tried.
    for (const std::string xpath : {"//src:unit[@filename='other.cpp']", "//src:unit[@filename='a.cpp'", "1 + 1"}) {
        try {
            archive.handler->getFileUnitText(xpath);
            ADD_FAILURE() << xpath << " gave a unit text";
        } catch (const VelmorError& e) {
            EXPECT_NE(std::string(e.what()).find(archive.path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(xpath), std::string::npos) << e.what();
        }
    }
}

TEST(FileUnitText, UnitStepFileNameIsReadFromTheStepsXPathLiteralsWrite) {
    // An empty name is a valid result and differs from nullopt, which means the step is not of the
    // plain file-name form. Anything beyond that form is refused: an added condition, a further
    // step, a position, a single leading slash or an unclosed literal. concat('a') is refused too,
    // as XPath's concat needs at least two arguments.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"//src:unit[@filename='a/B.java']", "a/B.java"},
        {"//src:unit[@filename=\"it's.java\"]", "it's.java"},
        {"//src:unit[@filename=concat('say \"it', \"'\", 's\"')]", "say \"it's\""},
        {"//src:unit[@filename=concat( 'a' ,\n'b' )]", "ab"},
        {"//src:unit[@filename='']", ""},
        {"//src:unit[@filename=concat('a')]", std::nullopt},
        {"//src:unit[@filename='a' or 1=1]", std::nullopt},
        {"//src:unit[@filename='a']/src:name", std::nullopt},
        {"//src:unit[@filename='a]", std::nullopt},
        {"//src:unit[1]", std::nullopt},
        {"/src:unit[@filename='a']", std::nullopt},
    };
    for (const auto& [step, name] : cases) EXPECT_EQ(unitStepFilename(step), name) << step;
}

// A step of the file-name form is answered by the file name; whatever the form, the lines
// are those of the first node the expression selects.
TEST(FileUnitText, StepsOfTheFileNameFormGiveWhatTheExpressionSelects) {
    // The carriage return is written as a character reference because an XML parser turns a
    // literal CR LF into a single line feed. Two units share the name src/A.java, so a lookup by
    // name has to settle on the first in document order.
    Archive archive(archiveXml({
        {"src/A.java", "class A {}&#13;\nint x;\n"},
        {"say \"it's\".java", "// quoted\n"},
        {"src/A.java", "// a second unit of the same name\n"},
        {"B.java", "b\n\n"},
    }));
    const SRCMLHandler& handler = *archive.handler;
    // The first three steps name a file, the third through a concat with a different split from
    // the one `xpathLiteral` makes. The last two must go through XPath itself; the final one
    // reaches the second src/A.java, which a lookup by name alone would not give.
    const std::vector<std::string> steps = {
        "//src:unit[@filename='src/A.java']",
        "//src:unit[@filename=" + xpathLiteral("say \"it's\".java") + "]",
        "//src:unit[@filename=concat('B', '.java')]",
        "//src:unit[2]",
        "(//src:unit[@filename='src/A.java'])[2]",
    };
    for (const std::string& step : steps) {
        SCOPED_TRACE(step);
        // The expected lines come from the XPath evaluator's string value, split separately, so
        // any difference between the lookup by name and the expression shows up here.
        EXPECT_EQ(handler.getFileUnitText(step), unitTextLines(handler.selectStrings(step).at(0)));
    }
    EXPECT_EQ(handler.getFileUnitText("//src:unit[@filename='src/A.java']"),
              (std::vector<std::string>{"class A {}\r\n", "int x;\n"}));

    const std::string real = kSrcmlData + "/archive-small.xml";
    if (!std::filesystem::exists(real)) GTEST_SKIP() << real << " is absent";
    std::ostringstream quiet;
    const SRCMLHandler large(real, quiet);
    for (const std::string& name : large.selectStrings("//src:unit/@filename")) {
        const std::string step = "//src:unit[@filename=" + xpathLiteral(name) + "]";
        EXPECT_EQ(large.getFileUnitText(step), unitTextLines(large.selectStrings(step).at(0))) << name;
    }
}

struct LiteralCase {
    std::string label;
    std::string name;
    std::string literal;
};
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.label; }


class XPathLiteral : public testing::TestWithParam<LiteralCase> {};

// The unit step written with the literal selects exactly the unit of that name.
TEST_P(XPathLiteral, UnitStepSelectsItsUnit) {
    const LiteralCase& c = GetParam();
    EXPECT_EQ(xpathLiteral(c.name), c.literal);
    // The two neighbours hold the name with an "x" before or after it, so a literal that led to a
    // partial match, or to the wrong unit, would not give "named".
    Archive archive(archiveXml({{c.name, "named"}, {"x" + c.name, "other"}, {c.name + "x", "other"}}));
    EXPECT_EQ(archive.handler->getFileUnitText("//src:unit[@filename=" + xpathLiteral(c.name) + "]"),
              std::vector<std::string>{"named"});
}

// XPath 1.0 literals have no escape character, so the quotes are chosen to suit the name. A name
// with both kinds is cut at each apostrophe and rebuilt with concat. For 'a"' the pieces are an
// empty string, a" and another empty string, and the empty ones are kept as arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, XPathLiteral,
    testing::Values(LiteralCase{"Ordinary", "src/a.cpp", "'src/a.cpp'"},
                    LiteralCase{"ClosingBracket", "a]b.cpp", "'a]b.cpp'"},
                    LiteralCase{"Apostrophe", "it's.cpp", "\"it's.cpp\""},
                    LiteralCase{"QuotationMark", "say \"hi\".cpp", "'say \"hi\".cpp'"},
                    LiteralCase{"Both", "it's \"x\".cpp", "concat('it', \"'\", 's \"x\".cpp')"},
                    LiteralCase{"BothAtTheEnds", "'a\"'", "concat('', \"'\", 'a\"', \"'\", '')"}),
    [](const auto& tc) { return tc.param.label; });

// --- Real archives made by the srcML tool ---

// The code points of UTF-8 text, each as one byte when all are below 256.
std::optional<std::string> latin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            // Joins the five payload bits of the lead byte with the six of the next: for é, C3 A9
            // gives 3 << 6 | 0x29 = 0xE9.
            const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            // Two-byte sequences reach up to U+07FF, but Latin-1 ends at U+00FF; C4 80, for
            // example, is U+0100 and makes the whole conversion fail.
            if (cp > 0xFF) return std::nullopt;
            out += static_cast<char>(cp);
            i += 2;
        } else {
            // Reached for lead bytes of longer sequences, for a stray continuation byte, and for a
            // two-byte lead that is the last byte of the text.
            return std::nullopt;
        }
    }
    return out;
}

// Each unit's hash attribute is the SHA-1 of the original file. Where srcML kept the file's
// text (no CR, BOM or control character dropped), the unit text must give that digest back:
// read as UTF-8 it is the file itself, read as Latin-1 the file is its Latin-1 encoding.
TEST(RealArchives, UnitTextGivesBackTheOriginalFile) {
    for (const std::string name : {"archive-small-utf8.xml", "archive-small.xml"}) {
        const std::string path = kSrcmlData + "/" + name;
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "the srcML fixtures are not at " << kSrcmlData;
        std::ostringstream out;
        SRCMLHandler handler(path, out);
        // The path selects direct children of the root, so the root is not counted. Names and
        // hashes are paired by index below, which holds only if each unit has both attributes; the
        // two size checks guard that.
        const auto names = handler.selectStrings("/src:unit/src:unit/@filename");
        const auto hashes = handler.selectStrings("/src:unit/src:unit/@hash");
        ASSERT_EQ(names.size(), 14u);
        ASSERT_EQ(hashes.size(), 14u);
        int checked = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string text;
            for (const auto& line : handler.getFileUnitText("//src:unit[@filename=" + xpathLiteral(names[i]) + "]"))
                text += line;
            // These units are left out of the digest check, but only after their text has been
            // read, so reading them must still succeed.
            if (names[i].find("Detours/") == 0 || names[i].find("FuzzRegressionTests") != std::string::npos) continue;
            // These files begin with a byte order mark that the unit text doesn't hold. It is put
            // back before hashing, and their text stays UTF-8 in both archives instead of being
            // narrowed to Latin-1.
            const bool bom = names[i].find("Store.cs") != std::string::npos ||
                             names[i].find("JsonExtensionDataAttribute") != std::string::npos;
            std::string bytes = text;
            if (!bom && name == "archive-small.xml") {
                const auto narrow = latin1(text);
                ASSERT_TRUE(narrow) << names[i];
                bytes = *narrow;
            }
            if (bom) bytes = "\xEF\xBB\xBF" + bytes;
            EXPECT_EQ(platform::sha1Bytes(bytes), hashes[i]) << name << ": " << names[i];
            ++checked;
        }
        // Keeps the filter above from quietly dropping units: 14 units less the 4 skipped leaves
        // 10 digests in each archive.
        EXPECT_EQ(checked, 10);
    }
}

// The unit search evaluates its query's predicate outside XPath; it must select what the
// query, evaluated by XPath with re:match, selects.
TEST(RealArchives, UnitQueryAgreesWithTheXPathQuery) {
    const std::string path = kSrcmlData + "/archive-small.xml";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "the srcML fixtures are not at " << kSrcmlData;
    std::ostringstream out;
    SRCMLHandler handler(path, out);
    for (const std::string fragment : {"", "cs", "json.*.cs", "test.cpp", "tests/test_unicode.cpp", "t*est", "x.ar.h",
                                       "newtonsoft.json/src/", "json", "zzz"}) {
        std::vector<std::string> expected;
        // The pattern is placed directly between apostrophes, so a fragment added to the list must
        // not contain one.
        for (const auto& name : handler.selectStrings(
                 "//src:unit[re:match(translate(@filename, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'), '" +
                 unitSearchPattern(fragment) + "')]/@filename"))
            expected.push_back(name);
        std::vector<std::string> selected;
        for (const auto unit : handler.queryUnits(fragment)) {
            // The empty fragment also selects the nameless root. The XPath side ends in /@filename
            // and so yields nothing for it, and skipping it here keeps the two lists comparable.
            if (const auto name = SRCMLHandler::unitFilename(unit)) selected.push_back(*name);
        }
        EXPECT_EQ(selected, expected) << fragment;
    }
}

TEST(RealArchives, SingleFileDocumentIsSearchedLikeAnArchive) {
    const std::string path = kSrcmlData + "/single-cpp-tabs.xml";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "the srcML fixtures are not at " << kSrcmlData;
    std::ostringstream out;
    SRCMLHandler handler(path, out);
    // In a single-file document the unit is the document element itself, so the search has to
    // consider the root and not just its children.
    const auto unit = handler.findFileUnit("C:\\src\\pugixml\\tests\\test_unicode.cpp");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(out.str(), "Found matching srcML unit: pugixml/tests/test_unicode.cpp\n");
    const auto lines = handler.getFileUnitText("//src:unit[@filename='pugixml/tests/test_unicode.cpp']");
    ASSERT_EQ(lines.size(), 152u);
    EXPECT_EQ(lines.at(11).substr(0, 1), "\t");  // leading tabs are kept
}

// --- Archives that cannot be used ---

struct BadArchiveCase {
    std::string label;
    std::string xml;
    std::string message;  // part of the error
};
void PrintTo(const BadArchiveCase& c, std::ostream* os) { *os << c.label; }


class BadArchive : public testing::TestWithParam<BadArchiveCase> {};

TEST_P(BadArchive, FailsWithAnErrorNamingTheFile) {
    const BadArchiveCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("bad archive.xml");
    writeFile(path, c.xml);
    // The capture must start before the handler is built and end with GetCapturedStderr, which is
    // reached because the expected exception is caught within the test.
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    try {
        SRCMLHandler handler(path);
        ADD_FAILURE() << "the archive was accepted";
    } catch (const VelmorError& e) {
        const std::string what = e.what();
        // Searching backwards from position 0 tests for a prefix: the message must begin with the
        // path exactly as it was given, the space in the file name included.
        EXPECT_EQ(what.rfind(path, 0), 0u) << what;
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
    // The time limit matters for the nested entities: each level is ten times the one before, from
    // 10 characters for "a" to 10^8 for "h", and the root refers to "h" ten times, which would
    // expand to 10^9 characters.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // libxml2 printed nothing of its own
}

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const std::string kRoot = "<unit xmlns=\"http://www.srcML.org/srcML/src\" xmlns:pos=\"http://www.srcML.org/srcML/position\">";

// The cases fall into three groups: text that is not well-formed, well-formed XML whose document
// element has the wrong name or namespace, and documents with a type declaration. The last are
// refused for the declaration itself, whether the entities are nested or refer to an external
// file.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadArchive,
    testing::Values(
        BadArchiveCase{"Truncated", archiveXml(namedUnits({"a.cpp", "b.cpp"})).substr(0, 300), ": not a well-formed srcML archive"},
        BadArchiveCase{"NotXml", "int main() {}\n", ", line 1: not a well-formed srcML archive"},
        BadArchiveCase{"Empty", "", "not a well-formed srcML archive"},
        BadArchiveCase{"MismatchedTag", kHeader + kRoot + "\n<unit filename=\"a\">x</name></unit>",
                       ", line 3: not a well-formed srcML archive"},
        BadArchiveCase{"UndeclaredPrefix", kHeader + kRoot + "<cpp:include/></unit>", ", line 2: not a well-formed"},
        BadArchiveCase{"SessionFile", kHeader + "<velmor_plugin><response/></velmor_plugin>",
                       ": not a srcML archive: its document element is velmor_plugin, not a unit"},
        BadArchiveCase{"OldNamespace", kHeader + "<unit xmlns=\"http://www.sdml.info/srcML/src\"></unit>",
                       "its document element is unit of the namespace http://www.sdml.info/srcML/src"},
        BadArchiveCase{"NestedEntities",
                       kHeader + "<!DOCTYPE unit [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                 "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                                 "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
                                 "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>\n" +
                           kRoot + "&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;</unit>",
                       ", line 2: not a well-formed srcML archive: a document type declaration is not accepted"},
        BadArchiveCase{"ExternalEntity",
                       kHeader + "<!DOCTYPE unit [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>\n" + kRoot + "&x;</unit>",
                       "a document type declaration is not accepted"}),
    [](const auto& tc) { return tc.param.label; });

TEST(BadArchive, CompressedArchiveIsNamedAsSuch) {
    const std::string path = kSrcmlData + "/archive-large-java-design-patterns.xml.gz";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "the srcML fixtures are not at " << kSrcmlData;
    try {
        SRCMLHandler handler(path);
        FAIL() << "a compressed archive was accepted";
    } catch (const VelmorError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": the srcML archive is compressed with gzip; unpack it first (gunzip)");
    }
}

TEST(BadArchive, MissingFileNamesTheFileAndTheReason) {
    TempDir dir;
    // Only the path is made and no file is written, so opening it must fail. The message is
    // checked whole and, unlike those for unusable content, doesn't start with the path, so it
    // can't be a case of the table above.
    const std::string path = dir.file("missing.xml");
    try {
        SRCMLHandler handler(path);
        FAIL() << "a missing archive was accepted";
    } catch (const VelmorError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read srcML archive " + path + ": No such file or directory");
    }
}

}  // namespace
