// Highlight export: HTML copies of the source files a fixation run's fixations fell on,
// with every fixated token wrapped in a MARK element, one folder of pages per run.
#pragma once

#include "db/sqlite.h"
#include "mapping/srcml_handler.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::exporter {

// (line, column, token) of one fixation: lines and columns count from 1, positions in the
// line count characters (code points) of the unit text.
struct TokenLocation {
    std::int64_t line = 0;
    std::int64_t column = 0;
    std::string token;

    bool operator==(const TokenLocation&) const = default;
};

struct RunPages {
    std::size_t pages = 0;         // pages written into the run folder
    std::size_t skipped_rows = 0;  // rows that could not be placed in their unit text
};

// Writes the run folder `output_working_dir` for the export rows of one run (xpath, line,
// column, token, in query order): one page per unit step, in order of first appearance,
// with the unit text lines `srcml_archive` gives for the step, then a copy of the page
// script. Creates the folder (one level) when nothing is there. Rows that cannot be placed
// are reported on standard output and left unmarked. Throws VelmorError naming the folder,
// unit or page at fault; pages written before stay.
RunPages tokenHighlighter(const std::vector<sqlite::Row>& fixations, const SRCMLHandler& srcml_archive,
                          const std::string& output_working_dir, const std::string& page_script_path);

struct Page {
    std::string path;              // the page written
    std::size_t skipped_rows = 0;  // locations whose token does not cover their column
};

// Marks the tokens at `token_locations` (sorted by line ascending, column descending) in
// `source_contents`, the unit text lines of `filename`, and writes them as one page named
// after the file's name up to its first "." and the current second. Waits half a second
// at a time while that name is taken.
Page generateHighlightedFile(const std::string& output_working_dir, const std::string& filename,
                             std::vector<std::string>& source_contents,
                             const std::vector<TokenLocation>& token_locations);

// --- Pages: shared by the highlight export and the heat pages ---

// Writes a page's text, piece by piece.
using PagePut = std::function<void(std::string_view text)>;

// Writes a new page into `folder`, named after `filename` up to its first "." (the whole name
// when it has none), "-", the current second and ".html". While anything has that name it
// waits half a second and forms the name again, so that no file is ever replaced. `write`
// gives the page's text through the function it is handed; a page that cannot be written
// whole is removed. Returns the page's path; throws VelmorError naming it.
std::string writeNewPage(const std::string& folder, const std::string& filename,
                         const std::function<void(const PagePut&)>& write);

// Makes the folder (one level) when nothing is at `folder`; throws VelmorError when it cannot,
// or when something that is not a folder is there.
void prepareRunFolder(const std::string& folder);

// The page script the program reads from the folder "stylesheet" beside itself.
std::string installedPageScript();

// Copies the page script into `folder` as run_prettify.js, replacing an earlier copy through a
// neighbour file renamed into place. Throws VelmorError naming the script or the copy.
void copyPageScript(const std::string& page_script_path, const std::string& folder);

// Writes `content` to `path`, replacing a file there through a neighbour file renamed into
// place, so that a failure leaves the old file whole. `what` names the file in the error.
void writeFileWhole(const std::string& path, const std::string& what, std::string_view content);

// Appends `text` as a page holds source text: "<" and ">" escaped, nothing else.
void appendEscapedText(std::string& out, std::string_view text);

// The file name a unit step selects by: the last component ("/" or "\" separated, a drive
// letter dropped) of the path its literals give (unitStepLiterals, mapping/token_place.h).
std::string getFilenameFromXpath(std::string_view xpath_expr);

// The text the page holds for one line: "<" and ">" escaped, then the escaped mark tags
// turned back into tags.
std::string escapeLine(std::string_view line);

// One row's triple as it is shown on standard output: (12, 5, 'foo').
std::string formatLocation(const TokenLocation& location);

}  // namespace velmor::exporter
