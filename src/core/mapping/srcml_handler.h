// SRCMLHandler: one parsed srcML archive. It finds the unit of a source file that the
// IDE plug-in recorded, gives a unit's text line by line, and maps the gazes on a file
// to the srcML elements and the token under them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace velmor {

class VelmorDB;

// The namespaces every XPath of the handler may use, with their prefixes.
inline constexpr const char* kSrcNamespace = "http://www.srcML.org/srcML/src";
inline constexpr const char* kPosNamespace = "http://www.srcML.org/srcML/position";
inline constexpr const char* kRegexNamespace = "http://exslt.org/regular-expressions";

// The XPath 1.0 string literal whose value is `text`: 'text' when it holds no apostrophe,
// "text" when it holds an apostrophe but no quotation mark, and otherwise
// concat('a', "'", 'b', ...) with the text split at its apostrophes.
std::string xpathLiteral(std::string_view text);

// The file name a unit step of the form //src:unit[@filename=L] selects units by, L being
// an XPath string literal or a concat() of literals (as xpathLiteral writes them); nothing
// when the step has another form.
std::optional<std::string> unitStepFilename(std::string_view unit_step);

// `text` split into lines that keep their line ends. A line ends after LF, after CR not
// followed by LF, after CR LF, and after VT, FF, 0x1C, 0x1D, 0x1E, NEL, U+2028 or U+2029.
// The text is UTF-8; an empty text gives no lines, and a final line end no empty line.
std::vector<std::string> unitTextLines(std::string_view text);
// A line of unitTextLines without its line end.
std::string_view lineWithoutEnd(std::string_view line);

// A whitespace character of the token rules (tab to carriage return, 0x1C to space, NEL,
// no-break space and the Unicode spaces and separators).
bool isTokenWhitespace(char32_t c);

// The regular expression the unit search uses for a path fragment: ".*" followed by the
// fragment, in which a full stop matches any one character but a line break, an asterisk
// repeats the preceding item, and every other character matches itself.
std::string unitSearchPattern(std::string_view fragment);

class SRCMLHandler {
public:
    // A unit of the parsed archive, or nullptr for none. Valid while the handler lives.
    using Unit = const _xmlNode*;

    // Parses the archive at `srcml_file_path`, keeping every text node. Nothing outside the
    // file is loaded, and a document type declaration is refused. Throws VelmorError naming
    // the file (and the line, for a parser error) when the file cannot be read, is not
    // well-formed, or its document element is not a srcML unit. The unit search writes its
    // output lines to `out`.
    explicit SRCMLHandler(const std::string& srcml_file_path, std::ostream& out = std::cout);
    ~SRCMLHandler();
    SRCMLHandler(const SRCMLHandler&) = delete;
    SRCMLHandler& operator=(const SRCMLHandler&) = delete;

    // The unit text lines of the first node `xpath` selects (evaluated with the prefixes
    // src, pos and re; a unit step of the form unitStepFilename reads is answered by
    // findUnitByFilename). Throws VelmorError naming the archive and the expression when the
    // expression cannot be evaluated or selects no node.
    std::vector<std::string> getFileUnitText(const std::string& xpath) const;

    // The first unit in document order whose filename attribute is exactly `filename` (the
    // unit that //src:unit[@filename='<filename>'] selects first), or nullptr.
    Unit findUnitByFilename(const std::string& filename) const;
    // The unit text lines of `unit`.
    static std::vector<std::string> getUnitText(Unit unit);

    // The one unit whose file name ends like `project_file_path` (compared lower-cased,
    // widening the compared tail of the path until exactly one unit matches), or nullptr.
    // Writes "Found matching srcML unit: <filename>" or "Cannot locate srcML unit filename:
    // <normalised path>" to the output stream.
    Unit findFileUnit(const std::string& project_file_path) const;

    // The units whose file name, with A to Z lowered, contains a match of the unit search
    // pattern of `fragment`, in document order: the query the unit search makes per attempt.
    std::vector<Unit> queryUnits(std::string_view fragment) const;

    // The path the handler was built from.
    const std::string& archivePath() const noexcept;
    // A unit's filename attribute, or nothing when it has none.
    static std::optional<std::string> unitFilename(Unit unit);
    // A unit's language attribute (its srcML language, such as "Java"), or nothing when it has none.
    static std::optional<std::string> unitLanguage(Unit unit);

    // --- Mapping the gazes on one file (srcml_mapping.cpp) ---

    struct MappingResult {
        bool unit_found = false;
        std::size_t gazes_with_token = 0;  // ide_context rows the token pass wrote
    };

    // Maps the gazes recorded on `project_file_path` (as stored in source_file_path): finds
    // its unit, then runs the syntactic pass and the token pass, each written and committed
    // as one unit of work. Nothing is written when no unit is found. With `overwrite` 1 the
    // gazes mapped before are mapped again; any other value maps only the others.
    MappingResult mapLineCol(const std::string& project_file_path, VelmorDB& gaze_db, int overwrite) const;
    // The syntactic pass: the token XPath and the syntactic context of every selected gaze.
    void mapSyntax(Unit unit, VelmorDB& gaze_db, const std::string& project_file_path, int overwrite) const;
    // The token pass: the token under every selected gaze, read from the unit text lines by
    // getLineTextToken. Returns the number of ide_context rows it wrote.
    std::size_t mapToken(Unit unit, VelmorDB& gaze_db, const std::string& project_file_path, int overwrite) const;

    // A pos:start or pos:end text as (line, column). (-1, -1) when it holds no ":" or holds
    // "INVALID_POS", and when its first two parts are not decimal integers.
    static std::pair<std::int64_t, std::int64_t> parseElementLineCol(std::string_view line_col_data);

    // The token at column index `col` (counted in code points from 0, line end included) of
    // the unit text line `source_line`: "WHITESPACE" for a blank, the stretch of non-blank
    // characters in a context holding "comment", an operator of the delimiter list grown from
    // the character, or a run of name characters. The token type is always absent.
    static std::pair<std::string, std::optional<std::string>> getLineTextToken(std::string_view source_line, std::int64_t col,
                                                                               std::string_view syntactic_context);

    // The token XPath and the syntactic context that the syntactic pass gives a gaze at each of
    // `positions` (line, column as stored; sorted ascending and distinct) in `unit`, in order.
    static std::vector<std::pair<std::string, std::string>> syntacticStrings(
        Unit unit, const std::vector<std::pair<std::int64_t, std::int64_t>>& positions);
    // The token the token pass gives a gaze at stored `line` and `col` of a unit with the unit
    // text lines `lines`: "WHITESPACE" before the first line, past the last, or past a line's end.
    static std::string tokenAtPosition(const std::vector<std::string>& lines, std::int64_t line, std::int64_t col,
                                       std::string_view syntactic_context);
    // The tab stop the archive measured the unit's positions with (its pos:tabs attribute), 8
    // when it has none that reads as a whole number of at least 1.
    static std::int64_t tabStop(Unit unit);

    // The XPath 1.0 expression `xpath` evaluated over the archive (prefixes src, pos, re),
    // as the string values of the nodes it selects, in document order. For checking
    // expressions such as token XPaths against the archive.
    std::vector<std::string> selectStrings(const std::string& xpath) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor
