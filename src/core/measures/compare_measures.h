// Comparisons of readers: each run's order of reading a file against the code's own order
// (the story order) and against an order the user gives, the runs against each other
// (alignment and edit distance of their line and token sequences), the transitions between
// syntactic categories, gaze entropies, and per group of participants the run and order
// measures summed up. The fixations are placed as the reading measures place them (their
// file, token and category AOIs); plain records in, plain rows out.
#pragma once

#include "measures/reading_measures.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmor::measures {

// --- The definitions: sequences of AOIs in, numbers out ---

// A sequence of AOIs, each AOI a number (a line, a token AOI's number, a category's number).
using Sequence = std::vector<std::int64_t>;

// `s` with consecutive repeats collapsed: 5 5 7 5 gives 5 7 5.
Sequence collapseRepeats(std::span<const std::int64_t> s);

// The Needleman–Wunsch score of the global alignment of `a` and `b`: match +1, mismatch −1,
// gap −1. Memory linear in the shorter sequence.
std::int64_t alignmentScore(std::span<const std::int64_t> a, std::span<const std::int64_t> b);
// That score divided by the length of the longer sequence, in [−1, 1]; nothing where both are
// empty (one empty against n elements is −1).
std::optional<double> alignment(std::span<const std::int64_t> a, std::span<const std::int64_t> b);

// The Levenshtein distance: insertions, deletions and substitutions each cost 1. Memory linear
// in the shorter sequence.
std::int64_t editDistance(std::span<const std::int64_t> a, std::span<const std::int64_t> b);
// 1 − editDistance / the longer length, in [0, 1]; nothing where both are empty.
std::optional<double> levenshteinSimilarity(std::span<const std::int64_t> a, std::span<const std::int64_t> b);

// Gaze entropies (Krejtz et al. 2015) of a sequence of AOIs, uncollapsed, each divided by
// log2 n, n the distinct AOIs of the sequence; nothing where n < 2.
struct Entropies {
    // H_s = −Σ p_i log2 p_i, p_i the share of the elements equal to AOI i.
    std::optional<double> stationary;
    // H_t = −Σ_i p_i′ Σ_j p_ij log2 p_ij: p_ij the share of the consecutive pairs starting at i
    // that end at j (self-transitions included), p_i′ the share of the pairs that start at i.
    std::optional<double> transition;
};
Entropies entropies(std::span<const std::int64_t> aois);

// The quantile `p` of sorted values (not empty) as R's quantile(type = 7) computes it: with
// h = (n − 1) p, lo = ⌊h⌋ and hi = ⌈h⌉ (0-based), x[lo] where h is whole or x[hi] equals
// x[lo], and (1 − (h − lo)) x[lo] + (h − lo) x[hi] otherwise.
double quantileType7(std::span<const double> sorted, double p);

// The summary of the values of some runs: how many, their mean, their standard deviation
// (with n − 1; nothing for fewer than two), median and quartiles (quantileType7 at 0.5,
// 0.25, 0.75); all nothing for no value.
struct Summary {
    std::size_t runs = 0;
    std::optional<double> mean, sd, median, q1, q3;
};
Summary summarize(std::vector<double> values);

// --- A run's reading, for the comparisons ---

// The lines of the files of the archive: how many, and which are blank (they hold only the
// whitespace of the token mapping, a line end included). Each file is looked up once.
class CodeFiles {
public:
    struct File {
        bool in_archive = false;
        std::int64_t lines = 0;
        std::vector<char> blank;             // by line − 1
        std::vector<std::int64_t> non_blank;  // the non-blank lines, ascending
        // Whether `line` is a line of the file that is not blank.
        bool hasLine(std::int64_t line) const { return line >= 1 && line <= lines && !blank[line - 1]; }
        // The non-blank lines from `first` to `last`, in text order: the story order of that range.
        Sequence storyOrder(std::int64_t first, std::int64_t last) const;
    };

    explicit CodeFiles(UnitLines unit_lines) : unit_lines_(std::move(unit_lines)) {}
    // The file AOI's name `file` (the archive's filename of the unit).
    const File& operator()(const std::string& file);

private:
    UnitLines unit_lines_;
    std::unordered_map<std::string, File> files_;
};

// The order a user gives for some files (ORDER.csv): by file, the lines in ascending step,
// consecutive repeats collapsed.
using GivenOrders = std::map<std::string, Sequence>;

// Numbers for the token AOIs of all runs: the occurrences of one token on one line (file,
// line, column and text) have one number, whichever run they are met in.
class TokenNumbers {
public:
    std::int64_t number(const Aoi& token);

private:
    std::unordered_map<std::string, std::int64_t> numbers_;
    std::string key_;
};

// A run's reading of one file: one row of order_measures.csv.
struct FileOrder {
    std::string file;
    std::int64_t fixations = 0;  // the run's fixations on the file
    Sequence lines;              // the line sequence: on the file with a line, collapsed
    Sequence tokens;             // the token sequence: on the file with a token AOI (numbered), collapsed
    std::optional<double> story_alignment;
    std::optional<double> given_alignment;  // nothing where the given order has no steps for the file
    Entropies line_entropy;      // over the fixations on the file that have a line, uncollapsed
    Entropies category_entropy;  // over the fixations on the file that have a category
};

// One row of category_transitions.csv without the run.
struct CategoryTransition {
    std::string from;
    std::string to;
    std::int64_t count = 0;
    double share = 0;  // of the run's transitions from `from`
};

struct RunComparison {
    RunMeasures run;                              // the run's row of run_measures.csv (and its RunInfo)
    std::vector<FileOrder> files;                 // the files it has a fixation on, byte-wise
    std::vector<CategoryTransition> transitions;  // byte-wise by from, then to
};

// The comparisons' view of a run whose reading `reading` the reading measures made of
// `sequence`. A transition is a pair of consecutive fixations of the sequence that both have
// a category, whatever their files.
RunComparison compareRun(const RunReading& reading, const std::vector<FixationRecord>& sequence, CodeFiles& files,
                         const GivenOrders& given, TokenNumbers& tokens);

// One row of run_similarity.csv: two runs `a` < `b` (places in the list of runs) on a file on
// which both line sequences are non-empty.
struct RunPair {
    std::string file;
    std::size_t a = 0, b = 0;
    double line_similarity = 0;
    double line_alignment = 0;
    std::optional<double> token_similarity;  // nothing where both token sequences are empty
    std::uint64_t cells = 0;                 // alignment cells computed, for the benchmark
};
// The pairs of `runs` (in ascending run id) by file, then a, then b.
std::vector<RunPair> runPairs(const std::vector<RunComparison>& runs);

// --- Groups ---

// The group of each participant (GROUPS.csv).
using Groups = std::map<std::string, std::string>;

// One row of group_measures.csv.
struct GroupRow {
    std::string group;
    std::string table;    // "order_measures" or "run_measures"
    std::string measure;  // the column
    std::string file;     // empty: over the files (order_measures), or a run_measures row
    Summary summary;
};
// The summaries of the runs of each group named in `groups` (runs of other participants are
// left out): for every number column of run_measures.csv, and of order_measures.csv once per
// file and once over the files (per run the mean over its files weighted by `fixations`, files
// whose value is empty left out of both sums). A row for each group, measure and file with at
// least one row beneath it; empty values are left out. By group, table, measure in its table's
// column order, file (all byte-wise).
std::vector<GroupRow> groupRows(const std::vector<RunComparison>& runs, const Groups& groups);

// --- The tables ---

inline constexpr const char* kOrderMeasuresTable = "order_measures";
inline constexpr const char* kRunMeasuresTable = "run_measures";

// The columns; with `groups`, the group columns too.
std::vector<std::string> orderColumns(bool groups);
std::vector<std::string> similarityColumns(bool groups);
std::vector<std::string> transitionColumns(bool groups);
const std::vector<std::string>& groupColumns();

// A real number as the tables write it: printf("%.4f") of the double, −0.0000 written 0.0000.
std::string fourPlaces(double value);

// The cells of the rows, as the columns name them; `group` null without groups.
std::vector<std::string> orderCells(const RunComparison& run, const FileOrder& file, const std::string* group);
std::vector<std::string> similarityCells(const RunPair& pair, const RunComparison& a, const RunComparison& b,
                                         const std::string* group_a, const std::string* group_b);
std::vector<std::string> transitionCells(const RunComparison& run, const CategoryTransition& t,
                                         const std::string* group);
std::vector<std::string> groupCells(const GroupRow& row);

}  // namespace velmor::measures
