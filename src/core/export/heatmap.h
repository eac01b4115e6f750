// Reading heat pages: the studied code shaded by how long fixations stayed on each token, one
// page per file for a fixation run or for several runs together, with a legend of the shades,
// each token's measures on hover and keyboard focus, and each line's total in a gutter bar.
// The measures come from the reading measures; the pages are named, escaped and given the
// page script as the highlight export's pages are.
#pragma once

#include "measures/reading_measures.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace velmor::heatmap {

// The shades of the sequential scale, lightest first.
inline constexpr int kSteps = 5;

// The step (1 to kSteps) of each of `totals`, by rank: with the totals sorted ascending, step
// k takes the totals up to the one at rank ceil(k * n / 5), and equal totals share the lower
// step. With fewer than five totals, step k ends at rank k, so only the lowest steps are used.
std::vector<int> stepsByRank(const std::vector<std::int64_t>& totals);

// The totals one step holds: the least and the greatest, and how many there are (none: 0).
struct StepRange {
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::size_t tokens = 0;

    bool operator==(const StepRange&) const = default;
};
std::array<StepRange, kSteps> stepRanges(const std::vector<std::int64_t>& totals, const std::vector<int>& steps);

// `text` as the value of an attribute between quotation marks: "&", "<", ">" and '"' escaped.
void appendAttribute(std::string& out, std::string_view text);
std::string escapeAttribute(std::string_view text);

// A token AOI as a page shows it.
struct TokenHeat {
    std::int64_t line = 0;    // from 1
    std::int64_t column = 0;  // the first column of the token's occurrence, in code points from 1
    std::string token;
    std::int64_t fixations = 0;
    std::int64_t total_ms = 0;
    std::int64_t visits = 0;
    std::int64_t regressions_in = 0;
    std::int64_t regressions_out = 0;
    // Run pages only.
    std::int64_t first_fixation_ms = 0;
    std::int64_t first_pass_ms = 0;
    std::vector<std::int64_t> orders;  // fixation_order_number of each fixation on it, in sequence order
    // Study pages only: the distinct participants whose runs fixated it.
    std::int64_t participants = 0;
};

enum class PageKind { Run, Study };

// One file's page: its tokens, its lines' totals and what the heading says.
struct HeatPage {
    PageKind kind = PageKind::Run;
    std::string file;   // the file AOI: the file name in the unit step, the archive's path of the file
    std::string about;  // whose reading it is, for the heading
    std::int64_t fixations = 0;  // on the file
    std::int64_t total_ms = 0;
    std::int64_t unplaced = 0;   // fixations on the file whose token was not found in it: counted, not drawn
    std::vector<TokenHeat> tokens;                     // by line, then column, then token
    std::map<std::int64_t, std::int64_t> line_totals;  // line AOI totals by line
    std::string reading_order;  // HTML put between the legend and the code (the reading-order figures)
};

// The name a page of `file` is named after: its last path component, as the export names pages.
std::string pageFilename(const std::string& file);

struct WrittenPage {
    std::string path;
    std::size_t drawn = 0;      // token spans on the page
    std::size_t not_drawn = 0;  // tokens overlapping a token drawn before them on the line
};

// Writes `page` over `lines`, the unit text lines of its file, as a new page in `folder`
// (named as the export names its pages, never replacing a file). Throws VelmorError naming
// the page.
WrittenPage writeHeatPage(const std::string& folder, const HeatPage& page, const std::vector<std::string>& lines);

// The page text itself.
std::string heatPageHtml(const HeatPage& page, const std::vector<std::string>& lines, WrittenPage* counts = nullptr);

// The pages of one run, one per file its fixations fell on, in the order of their first
// fixation. `sequence` is the run's sequence `reading` was measured from.
std::vector<HeatPage> runPages(const measures::RunReading& reading, const std::vector<measures::FixationRecord>& sequence);

// The pages of several runs together: per file, the sums of the runs' fixations, totals,
// visits and regressions on each token and line, and the distinct participants per token.
class StudyHeat {
public:
    // Adds the pages of one run; `participant` tells apart the people the runs are of.
    void add(const std::vector<HeatPage>& run_pages, const std::string& participant);

    struct FileSums {
        std::size_t runs = 0;
        std::size_t participants = 0;
    };
    // One page per file, in the order the files were first met, with `about` saying how many
    // runs and participants fell on it.
    std::vector<HeatPage> pages() const;
    FileSums fileSums(const std::string& file) const;

private:
    struct TokenSums {
        TokenHeat heat;
        std::vector<std::size_t> participants;
    };
    struct File {
        HeatPage page;
        std::map<std::tuple<std::int64_t, std::int64_t, std::string>, TokenSums> tokens;
        std::size_t runs = 0;
        std::vector<std::size_t> participants;
    };
    std::vector<File> files_;
    std::map<std::string, std::size_t> file_index_;
    std::map<std::string, std::size_t> participant_index_;
};

// --- The index: a table of contents of one writing of the heat pages ---

struct IndexPage {
    std::string file;  // the file AOI
    std::string href;  // the page, relative to the index
    std::int64_t fixations = 0;
    std::int64_t total_ms = 0;
};

struct IndexRun {
    measures::RunInfo run;
    std::int64_t fixations = 0;          // of the run
    std::int64_t on_code_fixations = 0;  // with a file
    std::int64_t on_code_ms = 0;         // their durations
    std::int64_t unplaced = 0;
    std::vector<IndexPage> pages;
};

struct IndexFile {
    IndexPage page;  // the study page
    std::size_t runs = 0;
    std::size_t participants = 0;
};

// The index page: the study's files and the runs, each a link to its pages, largest total first.
std::string indexHtml(std::vector<IndexFile> files, std::vector<IndexRun> runs);

// `path` relative to `base` (a folder holding it) as a link: "/" between folders, and every
// byte but letters, digits and "-._~/" percent-encoded.
std::string pageHref(const std::string& base, const std::string& path);

}  // namespace velmor::heatmap
