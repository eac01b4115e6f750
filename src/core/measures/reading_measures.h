// Reading measures: areas of interest (AOIs) on the code that a fixation run's fixations fall
// in (files, lines, srcML elements, tokens and syntactic categories) and the eye-movement
// measures of the run on each of them, computed from the run's fixations in order. Plain
// records in, plain rows out: the CSV tables, the window's table and the heat pages are all
// made from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmor {

class SRCMLHandler;

namespace measures {

// The longest duration a report reads, in milliseconds: 2^53, the last whole number a double
// holds exactly. A longer one is no duration of a fixation.
inline constexpr std::int64_t kMaxDurationMs = std::int64_t{1} << 53;

// `a` + `b` milliseconds; throws VelmorError when the sum lies beyond the 64-bit integers, so
// that no total of a report wraps around.
std::int64_t addMilliseconds(std::int64_t a, std::int64_t b);

// One fixation as stored. Whole numbers are read as such (a stored real cut toward zero);
// a value that is no number is absent.
struct FixationRecord {
    std::optional<std::int64_t> order;     // fixation_order_number
    std::optional<std::int64_t> duration;  // milliseconds; absent counts 0
    std::optional<std::int64_t> line;      // source_file_line, from 1
    std::optional<std::int64_t> column;    // source_file_col, from 1
    std::optional<std::string> token;
    std::optional<std::string> syntactic_category;
    std::optional<std::string> xpath;  // the token XPath
    // The system_time of the gaze sample the row names as its first; read only when asked for.
    std::optional<std::int64_t> start_time;
};

// The kinds of AOI, in the order the rows of a run are written.
enum class AoiKind : std::uint8_t { File, Line, Element, Token, Category };
inline constexpr std::size_t kAoiKinds = 5;
inline constexpr std::array<AoiKind, kAoiKinds> kAllAoiKinds = {AoiKind::File, AoiKind::Line, AoiKind::Element,
                                                                 AoiKind::Token, AoiKind::Category};
// "file", "line", "element", "token" or "category".
std::string_view aoiKindName(AoiKind kind);

// An area of interest; the fields its kind does not use are empty or 0.
struct Aoi {
    AoiKind kind = AoiKind::File;
    // Every kind but category: the file name in the unit step of the fixations' XPath (the
    // archive's whole path of the file, such as db/version_set.cc).
    std::string file;
    std::int64_t line = 0;    // line, token: the stored line
    std::int64_t column = 0;  // token: the first column of the token's occurrence on its line (code points, from 1)
    std::string token;        // token: its text
    std::string element;      // element: the token XPath of the innermost element, as stored
    std::string category;     // element (empty when the fixations have none), category: the last name of the context

    bool operator==(const Aoi&) const = default;
};

// The measures of one run on one AOI. A visit is a maximal stretch of consecutive fixations
// of the run's sequence that are in the AOI.
struct AoiMeasures {
    std::int64_t fixations = 0;          // fixations in the AOI
    std::int64_t total_ms = 0;           // the sum of their durations
    std::int64_t first_fixation_ms = 0;  // the duration of the first one
    std::int64_t first_pass_ms = 0;      // the sum of the durations over the first visit
    std::int64_t visits = 0;
    std::optional<std::int64_t> first_order;  // fixation_order_number of the first one
    // Visits entered from a fixation in the same file at a later position than the visit's
    // first fixation, and visits left for one in the same file at an earlier position than
    // the visit's last fixation. Positions compare line first, then column; a fixation
    // without either is neither earlier nor later than any other.
    std::int64_t regressions_in = 0;
    std::int64_t regressions_out = 0;
};

struct AoiRow {
    Aoi aoi;
    AoiMeasures measures;
    std::size_t first_fixation = 0;  // the place in the sequence of the first fixation in the AOI
};

// A fixation run as the run table describes it.
struct RunInfo {
    std::int64_t run_id = 0;
    std::string session_id;      // the run's session id in text form; empty when NULL
    std::string participant_id;  // the participant of the run's session; empty when there is none
    std::string filter;          // the settings text; empty when NULL
};

// The measures of a whole run: one row of the run table.
struct RunMeasures {
    RunInfo run;
    std::int64_t fixations = 0;
    std::int64_t total_ms = 0;
    std::int64_t on_code_fixations = 0;   // fixations with a file
    std::int64_t token_fixations = 0;     // fixations with a token AOI
    std::int64_t unplaced_fixations = 0;  // fixations with a file and a token that is not found in the file
    // Saccades on code: two consecutive fixations of the sequence in the same file. Of
    // those, the second lies at a later position, at an earlier position, on an earlier
    // line, on the same line, on the next line.
    std::int64_t saccades_on_code = 0;
    std::int64_t forward = 0;
    std::int64_t regressions = 0;
    std::int64_t line_regressions = 0;
    std::int64_t same_line = 0;
    std::int64_t next_line = 0;

    // `count` as a share of the saccades on code; nothing when there is none.
    std::optional<double> share(std::int64_t count) const;
};

// No AOI of a kind for a fixation.
inline constexpr std::size_t kNoAoi = std::numeric_limits<std::size_t>::max();

// What one run reads as.
struct RunReading {
    RunMeasures run;
    // The AOIs the run's fixations fall in, by kind in the order of AoiKind, then by their
    // first fixation.
    std::vector<AoiRow> aois;
    // For each fixation of the sequence, the place in `aois` of its AOI of each kind (indexed
    // by AoiKind), or kNoAoi.
    std::vector<std::array<std::size_t, kAoiKinds>> fixation_aois;
};

// The unit text lines of the unit that `unit_step` (the unit step of a token XPath, whose
// file name is `file`) names in the archive, or nullptr when the archive has none.
using UnitLines = std::function<const std::vector<std::string>*(const std::string& file, const std::string& unit_step)>;

// The AOIs and measures of a run from its fixations in fixation_order_number order. A
// fixation's token AOI is the occurrence of its token that the highlight export would mark
// for it, looked up in `unit_lines`.
RunReading measureRun(const RunInfo& run, const std::vector<FixationRecord>& sequence, const UnitLines& unit_lines);

// UnitLines over a parsed archive: the units found as the highlight export finds them, each
// unit's lines split once and kept for every later run.
class ArchiveUnitLines {
public:
    explicit ArchiveUnitLines(const SRCMLHandler& archive);
    ~ArchiveUnitLines();
    ArchiveUnitLines(const ArchiveUnitLines&) = delete;
    ArchiveUnitLines& operator=(const ArchiveUnitLines&) = delete;

    const std::vector<std::string>* operator()(const std::string& file, const std::string& unit_step);

private:
    const SRCMLHandler& archive_;
    std::unordered_map<std::string, std::optional<std::vector<std::string>>> lines_;
};

// --- The two tables ---

// The names of the columns of aoi_measures.csv and run_measures.csv, in order.
const std::vector<std::string>& aoiColumns();
const std::vector<std::string>& runColumns();

// The cells of a run's AOI rows (as aoiColumns()), in the order of `reading.aois`.
inline constexpr std::size_t kAoiColumnCount = 19;
using AoiRowCells = std::array<std::string_view, kAoiColumnCount>;
// Calls `visit` with the cells of each row in turn; the cells last until it returns.
void visitAoiCells(const RunReading& reading, const std::function<void(const AoiRowCells&)>& visit);
std::vector<std::vector<std::string>> aoiCells(const RunReading& reading);
// The cells of a run's row (as runColumns()): numbers in decimal, shares with four places
// rounded as printf("%.4f") rounds, empty when there is no saccade on code.
std::vector<std::string> runCells(const RunMeasures& run);

}  // namespace measures
}  // namespace velmor
