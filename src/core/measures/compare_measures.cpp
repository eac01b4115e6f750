/*
 * Turns the fixations of each run into reading sequences per file, scores those sequences, and
 * lays the results out as table cells. compareRun comes first and makes one RunComparison per run;
 * runPairs and groupRows then work on the list of them, and the column and cell functions write
 * the rows. The runs to be paired must share one TokenNumbers, since token sequences are compared
 * by its numbers alone. CodeFiles can be shared as well, and looks up each file once. A measure
 * that cannot be computed stays unset and becomes an empty cell, not a zero.
 */
#include "measures/compare_measures.h"

#include "mapping/srcml_handler.h"
#include "measures/csv.h"
#include "platform.h"
#include "utf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <utility>

namespace velmor::measures {

namespace {

// These index the AOIs of one fixation, as in `in[i][kFile]`.
constexpr std::size_t kFile = static_cast<std::size_t>(AoiKind::File);
constexpr std::size_t kToken = static_cast<std::size_t>(AoiKind::Token);
constexpr std::size_t kCategory = static_cast<std::size_t>(AoiKind::Category);

using Span = std::span<const std::int64_t>;

// The longer of two sequences first, so that the row kept is the shorter one's.
std::pair<Span, Span> longerFirst(Span a, Span b) {
    // Both scores are symmetric, so the swap changes no result; it only keeps the working row at
    // the shorter length plus one.
    if (a.size() < b.size()) std::swap(a, b);
    return {a, b};
}

// Two empty sequences have no length to divide by and give nothing.
std::optional<double> overLonger(std::int64_t value, Span a, Span b) {
    const std::size_t longer = std::max(a.size(), b.size());
    if (longer == 0) return std::nullopt;
    return static_cast<double>(value) / static_cast<double>(longer);
}

// `share` must be above zero: log2(0) is minus infinity, and zero times that is not a number.
double log2Share(double share) { return share * std::log2(share); }

}  // namespace

// Only neighbours are merged: 3, 3, 5, 3 becomes 3, 5, 3, so a return to an earlier line is kept.
Sequence collapseRepeats(Span s) {
    Sequence out;
    for (const std::int64_t x : s)
        if (out.empty() || out.back() != x) out.push_back(x);
    return out;
}

// Global alignment (Needleman-Wunsch) with 1 for a match and -1 for a mismatch or a gap. One row
// of the table is kept and overwritten for each element of the longer sequence. For 1, 2, 3
// against 1, 3 the best score is two matches and one gap, which is 1.
std::int64_t alignmentScore(Span a, Span b) {
    const auto [outer, inner] = longerFirst(a, b);
    const std::size_t m = inner.size();
    std::vector<std::int64_t> row(m + 1);
    // Against an empty prefix, j elements cost j gaps.
    for (std::size_t j = 0; j <= m; ++j) row[j] = -static_cast<std::int64_t>(j);
    for (std::size_t i = 1; i <= outer.size(); ++i) {
        const std::int64_t x = outer[i - 1];
        // The cell up and to the left, saved before this row overwrites it.
        std::int64_t diagonal = row[0];
        row[0] = -static_cast<std::int64_t>(i);
        for (std::size_t j = 1; j <= m; ++j) {
            const std::int64_t up = row[j];
            const std::int64_t matched = diagonal + (x == inner[j - 1] ? 1 : -1);
            // At this point row[j] still holds the previous row's value, while row[j - 1] already
            // belongs to this row. Filling from left to right is what makes one row enough.
            row[j] = std::max(matched, std::max(up, row[j - 1]) - 1);
            diagonal = up;
        }
    }
    return row[m];
}

// Lies between -1 and 1, and is 1 only for equal sequences. A score of 1 over lengths 3 and 2
// gives 1/3.
std::optional<double> alignment(Span a, Span b) { return overLonger(alignmentScore(a, b), a, b); }

// Levenshtein distance: insertion, deletion and substitution each cost 1. It keeps one row in the
// same way as alignmentScore, but takes the minimum. 1, 2, 3 against 1, 3 gives 1.
std::int64_t editDistance(Span a, Span b) {
    const auto [outer, inner] = longerFirst(a, b);
    const std::size_t m = inner.size();
    std::vector<std::int64_t> row(m + 1);
    // Reaching j elements from an empty prefix takes j insertions.
    std::iota(row.begin(), row.end(), std::int64_t{0});
    for (std::size_t i = 1; i <= outer.size(); ++i) {
        const std::int64_t x = outer[i - 1];
        std::int64_t diagonal = row[0];
        row[0] = static_cast<std::int64_t>(i);
        for (std::size_t j = 1; j <= m; ++j) {
            const std::int64_t up = row[j];
            const std::int64_t substituted = diagonal + (x == inner[j - 1] ? 0 : 1);
            row[j] = std::min(substituted, std::min(up, row[j - 1]) + 1);
            diagonal = up;
        }
    }
    return row[m];
}

// The distance is at most the longer length, so the result lies between 0 and 1. A distance of 1
// over a longer length of 3 gives about 0.67.
std::optional<double> levenshteinSimilarity(Span a, Span b) {
    const auto distance = overLonger(editDistance(a, b), a, b);
    if (!distance) return std::nullopt;
    return 1.0 - *distance;
}

// `stationary` is the entropy of the share of each AOI in the sequence; `transition` is the
// entropy of the next AOI given the current one. Both are divided by log2 of the number of
// distinct AOIs, which is their largest possible value. For 1, 1, 2 the shares 2/3 and 1/3 give
// about 0.918, and the pairs 1→1 and 1→2, equally frequent, give a transition entropy of 1.
Entropies entropies(Span aois) {
    // The AOIs numbered 0 .. n−1.
    std::vector<std::int64_t> distinct(aois.begin(), aois.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const std::size_t n = distinct.size();
    // With one AOI the divisor log2(1) would be zero, and with none there is nothing to count.
    if (n < 2) return {};
    // An AOI's id is its rank among the distinct values: 40, 7, 40 becomes 1, 0, 1, which can
    // index `counts`.
    std::vector<std::size_t> ids(aois.size());
    for (std::size_t k = 0; k < aois.size(); ++k)
        ids[k] = static_cast<std::size_t>(std::lower_bound(distinct.begin(), distinct.end(), aois[k]) - distinct.begin());
    const double norm = std::log2(static_cast<double>(n));

    Entropies out;
    std::vector<std::int64_t> counts(n);
    for (const std::size_t id : ids) ++counts[id];
    double hs = 0;
    for (const std::int64_t c : counts)
        if (c > 0) hs -= log2Share(static_cast<double>(c) / static_cast<double>(ids.size()));
    out.stationary = hs / norm;

    // The pairs (from, to), sorted, so that each from's pairs lie together.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // Two distinct AOIs need at least two entries, so the subtraction cannot wrap and there is at
    // least one pair to divide by.
    pairs.reserve(ids.size() - 1);
    for (std::size_t k = 0; k + 1 < ids.size(); ++k) pairs.emplace_back(ids[k], ids[k + 1]);
    std::sort(pairs.begin(), pairs.end());
    const double all_pairs = static_cast<double>(pairs.size());
    double ht = 0;
    for (std::size_t first = 0; first < pairs.size();) {
        std::size_t last = first;
        while (last < pairs.size() && pairs[last].first == pairs[first].first) ++last;
        // The number of pairs that leave this AOI. The last entry of the sequence leaves nothing,
        // so this can be one less than the AOI's count.
        const double from_i = static_cast<double>(last - first);
        double inner = 0;
        // Within one `from`, equal `to` values are adjacent after the sort; the length of each
        // stretch over from_i is the probability of that step.
        for (std::size_t k = first; k < last;) {
            std::size_t end = k;
            while (end < last && pairs[end].second == pairs[k].second) ++end;
            inner += log2Share(static_cast<double>(end - k) / from_i);
            k = end;
        }
        // Each AOI's own entropy is weighted by its share of all pairs; `inner` is zero or
        // negative, hence the subtraction.
        ht -= from_i / all_pairs * inner;
        first = last;
    }
    out.transition = ht / norm;
    return out;
}

// `sorted` must be ascending and not empty, and `p` between 0 and 1. For 10, 20, 30, 40 and p =
// 0.25 the index is 1.75, so the result is 0.25 * 10 + 0.75 * 20 = 17.5.
double quantileType7(std::span<const double> sorted, double p) {
    const double index = 1.0 + static_cast<double>(sorted.size() - 1) * p;  // 1-based, as R writes it
    const double lo = std::floor(index);
    const double hi = std::ceil(index);
    const double at_lo = sorted[static_cast<std::size_t>(lo) - 1];
    const double at_hi = sorted[static_cast<std::size_t>(hi) - 1];
    // An index that falls on an element, or between two equal ones, returns the stored value
    // itself without rounding from the interpolation.
    if (!(index > lo && at_hi != at_lo)) return at_lo;
    const double h = index - lo;
    return (1.0 - h) * at_lo + h * at_hi;
}

// Takes its own copy because it sorts it. With no values only `runs` is set, to 0; with one value
// the mean, median and quartiles are that value and `sd` stays unset.
Summary summarize(std::vector<double> values) {
    Summary s;
    s.runs = values.size();
    if (values.empty()) return s;
    const double n = static_cast<double>(values.size());
    long double sum = 0;
    for (const double v : values) sum += v;
    const double mean = static_cast<double>(sum / n);
    s.mean = mean;
    if (values.size() > 1) {
        long double squares = 0;
        for (const double v : values) squares += (static_cast<long double>(v) - mean) * (static_cast<long double>(v) - mean);
        // The sample standard deviation, with n - 1 as divisor: 2 and 4 have mean 3 and squares 2,
        // giving about 1.41.
        s.sd = std::sqrt(static_cast<double>(squares / (n - 1)));
    }
    // quantileType7 reads by position and relies on this order.
    std::sort(values.begin(), values.end());
    s.median = quantileType7(values, 0.5);
    s.q1 = quantileType7(values, 0.25);
    s.q3 = quantileType7(values, 0.75);
    return s;
}

// --- A run's reading ---

Sequence CodeFiles::File::storyOrder(std::int64_t first, std::int64_t last) const {
    const auto from = std::lower_bound(non_blank.begin(), non_blank.end(), first);
    const auto to = std::upper_bound(from, non_blank.end(), last);
    return Sequence(from, to);
}

// Reads a file on its first request and answers from `files_` afterwards. compareRun keeps the
// address of the returned entry while it asks for further files, so entries must not move when
// others are added.
const CodeFiles::File& CodeFiles::operator()(const std::string& file) {
    auto found = files_.find(file);
    if (found != files_.end()) return found->second;
    File f;
    // A null result leaves the entry without lines. That entry is stored too, so the lookup is not
    // repeated.
    if (const auto* lines = unit_lines_(file, "//src:unit[@filename=" + xpathLiteral(file) + "]")) {
        f.in_archive = true;
        f.lines = static_cast<std::int64_t>(lines->size());
        f.blank.resize(lines->size());
        for (std::size_t k = 0; k < lines->size(); ++k) {
            const std::u32string text = utf8::decode((*lines)[k]);
            // all_of is true for an empty text, so an empty line counts as blank.
            f.blank[k] = std::all_of(text.begin(), text.end(), isTokenWhitespace);
            // `blank` is indexed from 0, while `non_blank` holds line numbers from 1.
            if (!f.blank[k]) f.non_blank.push_back(static_cast<std::int64_t>(k) + 1);
        }
    }
    return files_.emplace(file, std::move(f)).first->second;
}

// Gives the same number to the same token at the same place, in whichever run it is met, and a new
// number to any other. Numbers count up from 0 and are meant to be compared for equality only.
std::int64_t TokenNumbers::number(const Aoi& token) {
    // File, line and column as their bytes, then the token's text: compared, never read.
    key_.assign(token.file);
    // Ends the file name, whose length varies. Line and column take a fixed number of bytes, so
    // the token text after them needs no separator.
    key_.push_back('\0');
    char bytes[2 * sizeof(std::int64_t)];
    std::memcpy(bytes, &token.line, sizeof token.line);
    std::memcpy(bytes + sizeof token.line, &token.column, sizeof token.column);
    key_.append(bytes, sizeof bytes);
    key_.append(token.token);
    // An unseen key gets the current size of the map as its number; a known key keeps the one it
    // has.
    return numbers_.try_emplace(key_, static_cast<std::int64_t>(numbers_.size())).first->second;
}

// One pass over the fixations sorts them into a reading per file and counts the category
// transitions; the scores are computed once the sequences are complete. `reading.fixation_aois`
// must run parallel to `sequence`, since both are read at the same index. Runs whose tokens are to
// be compared must be given the same `tokens`.
RunComparison compareRun(const RunReading& reading, const std::vector<FixationRecord>& sequence, CodeFiles& files,
                         const GivenOrders& given, TokenNumbers& tokens) {
    RunComparison out;
    out.run = reading.run;
    const auto& aois = reading.aois;
    const auto& in = reading.fixation_aois;

    // Each file's reading, by its file AOI's place in `aois`.
    struct Reading {
        // The sequences in `order` are collapsed for the alignments and distances. The two below
        // keep repeats, because the entropies count every fixation, including a step from an AOI
        // to itself.
        FileOrder order;
        const CodeFiles::File* code = nullptr;
        Sequence line_aois;      // uncollapsed
        Sequence category_aois;  // uncollapsed
    };
    std::vector<Reading> readings;
    // Holds an index into `readings` and not a pointer, since the vector moves its elements as it
    // grows.
    std::vector<std::size_t> reading_of(aois.size(), kNoAoi);
    // -1 marks a token AOI not numbered yet, so its key is built at most once per run.
    std::vector<std::int64_t> token_number(aois.size(), -1);
    std::map<std::pair<std::size_t, std::size_t>, std::int64_t> transitions;  // by category AOI places
    std::map<std::size_t, std::int64_t> from_counts;

    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const std::size_t category = in[i][kCategory];
        // Stands before the file check, so it does not depend on a file AOI. Both neighbours need
        // a category: A, B, none, A counts only A→B, and nothing is joined across the gap.
        if (category != kNoAoi && i + 1 < sequence.size() && in[i + 1][kCategory] != kNoAoi) {
            ++transitions[{category, in[i + 1][kCategory]}];
            ++from_counts[category];
        }
        const std::size_t file = in[i][kFile];
        if (file == kNoAoi) continue;
        // The first fixation on a file opens its reading and fetches its lines.
        if (reading_of[file] == kNoAoi) {
            reading_of[file] = readings.size();
            Reading& r = readings.emplace_back();
            r.order.file = aois[file].aoi.file;
            r.code = &files(r.order.file);
        }
        Reading& r = readings[reading_of[file]];
        // Counts every fixation on the file, also one that adds no line or token below. groupRows
        // uses this count as the weight.
        ++r.order.fixations;
        const FixationRecord& f = sequence[i];
        if (f.line && r.code->hasLine(*f.line)) {
            r.line_aois.push_back(*f.line);
            if (r.order.lines.empty() || r.order.lines.back() != *f.line) r.order.lines.push_back(*f.line);
        }
        if (const std::size_t token = in[i][kToken]; token != kNoAoi) {
            if (token_number[token] < 0) token_number[token] = tokens.number(aois[token].aoi);
            if (r.order.tokens.empty() || r.order.tokens.back() != token_number[token])
                r.order.tokens.push_back(token_number[token]);
        }
        // The place in `aois` serves as the category's number. It has meaning only within this
        // run, which is enough for the entropies.
        if (category != kNoAoi) r.category_aois.push_back(static_cast<std::int64_t>(category));
    }

    out.files.reserve(readings.size());
    for (Reading& r : readings) {
        FileOrder& o = r.order;
        if (!o.lines.empty()) {
            const auto [low, high] = std::minmax_element(o.lines.begin(), o.lines.end());
            o.story_alignment = alignment(o.lines, r.code->storyOrder(*low, *high));
        }
        // Aligned with the whole given order, not just the stretch read. If no line was read, a
        // non-empty order gives -1, all gaps.
        if (const auto order = given.find(o.file); order != given.end()) o.given_alignment = alignment(o.lines, order->second);
        o.line_entropy = entropies(r.line_aois);
        o.category_entropy = entropies(r.category_aois);
        out.files.push_back(std::move(o));
    }
    std::sort(out.files.begin(), out.files.end(), [](const FileOrder& a, const FileOrder& b) { return a.file < b.file; });

    out.transitions.reserve(transitions.size());
    for (const auto& [pair, count] : transitions) {
        CategoryTransition& t = out.transitions.emplace_back();
        t.from = aois[pair.first].aoi.category;
        t.to = aois[pair.second].aoi.category;
        t.count = count;
        // from_counts grows together with `transitions`, so the divisor is at least 1. The shares
        // of the steps out of one category add up to 1: 3 of 4 gives 0.75.
        t.share = static_cast<double>(count) / static_cast<double>(from_counts[pair.first]);
    }
    std::sort(out.transitions.begin(), out.transitions.end(), [](const CategoryTransition& a, const CategoryTransition& b) {
        return a.from != b.from ? a.from < b.from : a.to < b.to;
    });
    return out;
}

// Pairs each two runs that read the same file once, the earlier run as `a`. `a` and `b` are
// positions in `runs`, so that list must keep its order for as long as the pairs are used.
std::vector<RunPair> runPairs(const std::vector<RunComparison>& runs) {
    // The runs with a non-empty line sequence on each file, in the order of `runs`.
    std::map<std::string, std::vector<std::pair<std::size_t, const FileOrder*>>> by_file;
    for (std::size_t r = 0; r < runs.size(); ++r)
        for (const FileOrder& f : runs[r].files)
            if (!f.lines.empty()) by_file[f.file].emplace_back(r, &f);
    std::vector<RunPair> pairs;
    for (const auto& [file, readers] : by_file) {
        for (std::size_t x = 0; x < readers.size(); ++x) {
            for (std::size_t y = x + 1; y < readers.size(); ++y) {
                const FileOrder& a = *readers[x].second;
                const FileOrder& b = *readers[y].second;
                RunPair& p = pairs.emplace_back();
                p.file = file;
                p.a = readers[x].first;
                p.b = readers[y].first;
                // Neither line sequence is empty here, so both results hold a value. The token
                // sequences may both be empty, and that similarity then stays unset.
                p.line_similarity = *levenshteinSimilarity(a.lines, b.lines);
                p.line_alignment = *alignment(a.lines, b.lines);
                p.token_similarity = levenshteinSimilarity(a.tokens, b.tokens);
                // The table cells the three scores fill: two tables over the lines and one over
                // the tokens. With 20 and 30 lines and 50 and 40 tokens that is 2 * 600 + 2000 =
                // 3200.
                p.cells = 2 * a.lines.size() * b.lines.size() + a.tokens.size() * b.tokens.size();
            }
        }
    }
    return pairs;
}

// --- Groups ---

namespace {

using RunValue = std::optional<double> (*)(const RunMeasures&);
using OrderValue = std::optional<double> (*)(const FileOrder&);

// Lets a plain count stand beside the optional measures in the column tables; it always has a
// value.
std::optional<double> count(std::int64_t n) { return static_cast<double>(n); }

// The number columns of run_measures.csv, in its order (the run and session ids name a run,
// they measure nothing).
const std::vector<std::pair<const char*, RunValue>>& runMeasureColumns() {
    // Each name is paired with the function that reads it, so an entry added here gives every
    // group one more row.
    static const std::vector<std::pair<const char*, RunValue>> columns = {
        {"fixations", [](const RunMeasures& r) { return count(r.fixations); }},
        {"total_ms", [](const RunMeasures& r) { return count(r.total_ms); }},
        {"on_code_fixations", [](const RunMeasures& r) { return count(r.on_code_fixations); }},
        {"token_fixations", [](const RunMeasures& r) { return count(r.token_fixations); }},
        {"unplaced_fixations", [](const RunMeasures& r) { return count(r.unplaced_fixations); }},
        {"saccades_on_code", [](const RunMeasures& r) { return count(r.saccades_on_code); }},
        {"forward_share", [](const RunMeasures& r) { return r.share(r.forward); }},
        {"regression_share", [](const RunMeasures& r) { return r.share(r.regressions); }},
        {"line_regression_share", [](const RunMeasures& r) { return r.share(r.line_regressions); }},
        {"same_line_share", [](const RunMeasures& r) { return r.share(r.same_line); }},
        {"next_line_share", [](const RunMeasures& r) { return r.share(r.next_line); }},
    };
    return columns;
}

// The number columns of order_measures.csv, in its order.
const std::vector<std::pair<const char*, OrderValue>>& orderMeasureColumns() {
    static const std::vector<std::pair<const char*, OrderValue>> columns = {
        {"fixations", [](const FileOrder& f) { return count(f.fixations); }},
        {"line_sequence_length", [](const FileOrder& f) { return count(static_cast<std::int64_t>(f.lines.size())); }},
        {"story_alignment", [](const FileOrder& f) { return f.story_alignment; }},
        {"given_alignment", [](const FileOrder& f) { return f.given_alignment; }},
        {"line_entropy_stationary", [](const FileOrder& f) { return f.line_entropy.stationary; }},
        {"line_entropy_transition", [](const FileOrder& f) { return f.line_entropy.transition; }},
        {"category_entropy_stationary", [](const FileOrder& f) { return f.category_entropy.stationary; }},
        {"category_entropy_transition", [](const FileOrder& f) { return f.category_entropy.transition; }},
    };
    return columns;
}

}  // namespace

// Writes the rows by group name; within a group the order measures come first, each over all files
// and then file by file, followed by the run measures. A run whose participant has no group is
// left out.
std::vector<GroupRow> groupRows(const std::vector<RunComparison>& runs, const Groups& groups) {
    // The runs of each group, in the order of `runs`.
    std::map<std::string, std::vector<const RunComparison*>> members;
    for (const RunComparison& run : runs)
        if (const auto g = groups.find(run.run.run.participant_id); g != groups.end()) members[g->second].push_back(&run);

    std::vector<GroupRow> rows;
    const auto add = [&](const std::string& group, const char* table, const char* measure, const std::string& file,
                         std::vector<double> values) {
        rows.push_back({group, table, measure, file, summarize(std::move(values))});
    };
    for (const auto& [group, group_runs] : members) {
        // "order_measures" sorts before "run_measures".
        std::map<std::string, std::vector<const FileOrder*>> by_file;
        bool any_file = false;
        for (const RunComparison* run : group_runs)
            for (const FileOrder& f : run->files) {
                by_file[f.file].push_back(&f);
                any_file = true;
            }
        for (const auto& [measure, value] : orderMeasureColumns()) {
            if (any_file) {
                // Over the files: per run, the mean weighted by the fixations of its files with a value.
                std::vector<double> values;
                for (const RunComparison* run : group_runs) {
                    // A run with 30 fixations on a file at 0.5 and 10 on one at 0.9 counts as (15
                    // + 9) / 40 = 0.6, so each run enters the group's summary once.
                    long double weighted = 0, weights = 0;
                    for (const FileOrder& f : run->files) {
                        const auto v = value(f);
                        // A file without the value adds no weight either, so it does not pull the
                        // mean towards zero.
                        if (!v) continue;
                        weighted += static_cast<long double>(f.fixations) * *v;
                        weights += static_cast<long double>(f.fixations);
                    }
                    // A run with no value at all is left out, so a row's `runs` can be smaller
                    // than the group.
                    if (weights > 0) values.push_back(static_cast<double>(weighted / weights));
                }
                add(group, kOrderMeasuresTable, measure, "", std::move(values));
            }
            for (const auto& [file, orders] : by_file) {
                std::vector<double> values;
                for (const FileOrder* f : orders)
                    if (const auto v = value(*f)) values.push_back(*v);
                // The row is written even when no run has a value; it then shows 0 runs and empty
                // cells.
                add(group, kOrderMeasuresTable, measure, file, std::move(values));
            }
        }
        for (const auto& [measure, value] : runMeasureColumns()) {
            std::vector<double> values;
            for (const RunComparison* run : group_runs)
                if (const auto v = value(run->run)) values.push_back(*v);
            add(group, kRunMeasuresTable, measure, "", std::move(values));
        }
    }
    return rows;
}

// --- The tables ---

namespace {

// Inserts are made in the order of `after`, so a later anchor may be a column inserted just
// before: group_b goes after group_a. Each anchor must be among the columns, since the position
// after find's end is not valid for an insert.
std::vector<std::string> withGroups(std::vector<std::string> columns, bool groups,
                                    std::initializer_list<std::pair<const char*, const char*>> after) {
    if (!groups) return columns;
    for (const auto& [anchor, name] : after) {
        const auto at = std::find(columns.begin(), columns.end(), anchor);
        columns.insert(at + 1, name);
    }
    return columns;
}

std::string optionalCell(const std::optional<double>& value) { return value ? fourPlaces(*value) : std::string(); }

// The order must match the first columns of orderColumns and transitionColumns, where "group"
// follows "filter". A null `group` writes no cell at all, which fits a header made without groups.
void runCellsInto(std::vector<std::string>& cells, const RunInfo& run, const std::string* group) {
    cells.push_back(platform::intToText(run.run_id));
    cells.push_back(run.session_id);
    cells.push_back(run.participant_id);
    cells.push_back(run.filter);
    if (group) cells.push_back(*group);
}

}  // namespace

// orderCells writes its cells in this order. `groups` must be true exactly when that function is
// given a group, or the cells shift against the header.
std::vector<std::string> orderColumns(bool groups) {
    return withGroups({"run_id", "session_id", "participant_id", "filter", "file", "fixations", "line_sequence_length",
                       "story_alignment", "given_alignment", "line_entropy_stationary", "line_entropy_transition",
                       "category_entropy_stationary", "category_entropy_transition"},
                      groups, {{"filter", "group"}});
}

std::vector<std::string> similarityColumns(bool groups) {
    return withGroups({"file", "run_a", "run_b", "participant_a", "participant_b", "line_similarity", "line_alignment",
                       "token_similarity"},
                      groups, {{"participant_b", "group_a"}, {"group_a", "group_b"}});
}

std::vector<std::string> transitionColumns(bool groups) {
    return withGroups({"run_id", "session_id", "participant_id", "filter", "from", "to", "count", "share"}, groups,
                      {{"filter", "group"}});
}

const std::vector<std::string>& groupColumns() {
    static const std::vector<std::string> columns = {"group", "table", "measure", "file", "runs",
                                                     "mean",  "sd",    "median",  "q1",   "q3"};
    return columns;
}

std::string fourPlaces(double value) {
    std::string text = csv::fixed(value, 4);
    // A small negative value such as -0.00003 rounds to "-0.0000"; the sign is dropped so that
    // zero is written one way.
    if (text == "-0.0000") text.erase(0, 1);
    return text;
}

std::vector<std::string> orderCells(const RunComparison& run, const FileOrder& f, const std::string* group) {
    std::vector<std::string> cells;
    // Five cells for the run, with its group, and nine for the file.
    cells.reserve(14);
    runCellsInto(cells, run.run.run, group);
    cells.push_back(f.file);
    cells.push_back(platform::intToText(f.fixations));
    cells.push_back(platform::intToText(static_cast<std::int64_t>(f.lines.size())));
    cells.push_back(optionalCell(f.story_alignment));
    cells.push_back(optionalCell(f.given_alignment));
    cells.push_back(optionalCell(f.line_entropy.stationary));
    cells.push_back(optionalCell(f.line_entropy.transition));
    cells.push_back(optionalCell(f.category_entropy.stationary));
    cells.push_back(optionalCell(f.category_entropy.transition));
    return cells;
}

// `a` and `b` must be the runs at positions pair.a and pair.b; the pair holds only the positions.
// The two groups must both be given or both be null to match similarityColumns.
std::vector<std::string> similarityCells(const RunPair& pair, const RunComparison& a, const RunComparison& b,
                                         const std::string* group_a, const std::string* group_b) {
    std::vector<std::string> cells = {pair.file,
                                      platform::intToText(a.run.run.run_id),
                                      platform::intToText(b.run.run.run_id),
                                      a.run.run.participant_id,
                                      b.run.run.participant_id};
    if (group_a) cells.push_back(*group_a);
    if (group_b) cells.push_back(*group_b);
    cells.push_back(fourPlaces(pair.line_similarity));
    cells.push_back(fourPlaces(pair.line_alignment));
    cells.push_back(optionalCell(pair.token_similarity));
    return cells;
}

std::vector<std::string> transitionCells(const RunComparison& run, const CategoryTransition& t,
                                         const std::string* group) {
    std::vector<std::string> cells;
    cells.reserve(9);
    runCellsInto(cells, run.run.run, group);
    cells.push_back(t.from);
    cells.push_back(t.to);
    cells.push_back(platform::intToText(t.count));
    cells.push_back(fourPlaces(t.share));
    return cells;
}

// Follows the order of groupColumns. An empty `file` cell marks a row over all files or one of the
// run measures.
std::vector<std::string> groupCells(const GroupRow& row) {
    const Summary& s = row.summary;
    return {row.group,
            row.table,
            row.measure,
            row.file,
            platform::intToText(static_cast<std::int64_t>(s.runs)),
            optionalCell(s.mean),
            optionalCell(s.sd),
            optionalCell(s.median),
            optionalCell(s.q1),
            optionalCell(s.q3)};
}

}  // namespace velmor::measures
