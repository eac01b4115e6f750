/*
 * Turns a run's ordered fixations into areas of interest with measures for each, run totals, and
 * the text cells of two tables. measureRun makes one pass that assigns each fixation its areas, a
 * second over neighbouring pairs that counts saccades and marks backward steps, and then one per
 * kind that derives visits and regressions from both. Areas are numbered within their kind until
 * the end, when offsets turn the numbers into places in one joint list. Unit text comes through a
 * callback, for which ArchiveUnitLines keeps a cache. The cell functions only format a finished
 * reading.
 */
#include "measures/reading_measures.h"

#include "measures/csv.h"
#include "platform.h"
#include "mapping/srcml_handler.h"
#include "mapping/token_place.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace velmor::measures {

namespace {

// The kinds as array indices, used for the per-kind lists as well as for the slots of each
// fixation.
constexpr std::size_t kFile = static_cast<std::size_t>(AoiKind::File);
constexpr std::size_t kLine = static_cast<std::size_t>(AoiKind::Line);
constexpr std::size_t kElement = static_cast<std::size_t>(AoiKind::Element);
constexpr std::size_t kToken = static_cast<std::size_t>(AoiKind::Token);
constexpr std::size_t kCategory = static_cast<std::size_t>(AoiKind::Category);

// Being transparent, it lets a map with string keys be searched by a string_view, so a lookup of a
// known text builds no string.
struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct PairHash {
    // The multiplication makes the order of the pair count: a plain xor would give (1, 2) and (2,
    // 1) the same value and every (n, n) zero. A collision costs only time, as the map still
    // compares the pairs.
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const noexcept {
        return std::hash<std::uint64_t>{}(p.first * 0x9E3779B97F4A7C15ULL ^ p.second);
    }
};

// Numbers for keys, in the order the keys are first met.
template <class Key, class Hash, class Equal = std::equal_to<Key>>
class Numbering {
public:
    // The key's number, and whether it is new.
    template <class K>
    std::pair<std::size_t, bool> add(const K& key) {
        // The search comes first so that a Key is built only for a new entry. The map's size
        // before the insertion is the number, which makes the numbers run 0, 1, 2 without holes.
        if (const auto it = numbers_.find(key); it != numbers_.end()) return {it->second, false};
        const std::size_t n = numbers_.size();
        numbers_.emplace(Key(key), n);
        return {n, true};
    }

private:
    std::unordered_map<Key, std::size_t, Hash, Equal> numbers_;
};

using TextNumbering = Numbering<std::string, ViewHash, std::equal_to<>>;
using PairNumbering = Numbering<std::pair<std::uint64_t, std::uint64_t>, PairHash>;

// Appends a whole number to a key as its bytes: keys are compared, never read.
void appendNumber(std::string& key, std::uint64_t n) {
    char bytes[sizeof n];
    // The fixed width of eight bytes keeps the parts of a key apart without a separator, as long
    // as a text of varying length comes last.
    std::memcpy(bytes, &n, sizeof n);
    key.append(bytes, sizeof n);
}

// The last name of a syntactic context ("unit->function->name" gives "name").
std::string_view lastName(std::string_view context) {
    // The last ">" that follows a "-" (a search for the two characters at once compares at
    // every position).
    for (std::size_t arrow = context.rfind('>'); arrow != std::string_view::npos && arrow > 0;
         arrow = context.rfind('>', arrow - 1))
        if (context[arrow - 1] == '-') return context.substr(arrow + 1);
    // Without an arrow the whole context is the name. A context that ends in "->" gives an empty
    // name instead, which the caller has to check for.
    return context;
}

// The order of two fixations' stored positions, line first: negative when `a` lies before
// `b`, positive when after; nothing when either lacks its line or column.
std::optional<int> comparePositions(const FixationRecord& a, const FixationRecord& b) {
    // A line alone does not order two fixations here, even when the lines differ: all four values
    // must be present.
    if (!a.line || !a.column || !b.line || !b.column) return std::nullopt;
    if (*a.line != *b.line) return *a.line < *b.line ? -1 : 1;
    if (*a.column != *b.column) return *a.column < *b.column ? -1 : 1;
    return 0;
}

std::string numberCell(std::int64_t n) { return platform::intToText(n); }

// A whole number's decimal digits, kept for as long as the cells that view them.
class NumberText {
public:
    // The view points into this object's buffer, so the next call on the same object overwrites
    // it. Numbers that must be visible together need an object each.
    std::string_view operator()(std::int64_t n) {
        const auto end = std::to_chars(digits_, digits_ + sizeof digits_, n).ptr;
        return {digits_, static_cast<std::size_t>(end - digits_)};
    }

private:
    // The longest 64-bit number takes 20 characters (19 digits and a minus sign), so the
    // conversion cannot run out of room.
    char digits_[24];
};

}  // namespace

std::string_view aoiKindName(AoiKind kind) {
    switch (kind) {
        case AoiKind::File: return "file";
        case AoiKind::Line: return "line";
        case AoiKind::Element: return "element";
        case AoiKind::Token: return "token";
        case AoiKind::Category: return "category";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

std::int64_t addMilliseconds(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // The built-in reports the overflow instead of performing it; a plain signed addition would be
    // undefined there.
    if (__builtin_add_overflow(a, b, &sum))
        throw VelmorError("fixation durations sum to more than " + platform::intToText(std::numeric_limits<std::int64_t>::max()) + " ms");
    return sum;
}

std::optional<double> RunMeasures::share(std::int64_t count) const {
    // Absent rather than 0 divided by 0, so that a run without saccades differs from one whose
    // share is really zero.
    if (saccades_on_code == 0) return std::nullopt;
    return static_cast<double>(count) / static_cast<double>(saccades_on_code);
}

namespace {

// The steps depend on each other: the areas must be assigned before saccades can tell whether two
// fixations share a file, and the backward steps must be marked before the visits are counted.
RunReading measureSequence(const RunInfo& run, const std::vector<FixationRecord>& sequence, const UnitLines& unit_lines) {
    const std::size_t n = sequence.size();
    RunReading reading;
    reading.run.run = run;

    // Each kind's AOIs in the order of their first fixation, and each fixation's AOIs by their
    // place in their kind's list. File, line and element AOIs are numbered by the numbers of
    // their parts, so that each fixation hashes its XPath once.
    std::array<std::vector<AoiRow>, kAoiKinds> rows;
    TextNumbering files, tokens, categories;
    // Lines pair the file's number with the line. Elements pair the XPath's number with the
    // category's number plus one, leaving 0 for no category, so that a fixation without one is not
    // merged with category number 0.
    PairNumbering lines, elements;
    std::vector<std::array<std::size_t, kAoiKinds>> in(n);

    // Each XPath met: the file its unit step names (kNoAoi for none) and its number. The file
    // a unit step names, by step.
    struct XPathParts {
        std::size_t file;
        std::size_t number;
        // Points at a key of step_files. An unordered_map does not move its elements when it
        // grows, so the pointer holds while later steps are added.
        const std::string* step;
    };
    std::unordered_map<std::string, XPathParts, ViewHash, std::equal_to<>> xpaths;
    std::unordered_map<std::string, std::size_t, ViewHash, std::equal_to<>> step_files;
    // Each file's unit text lines, looked up when a token on it is first placed.
    struct FileLines {
        bool looked_up = false;
        const std::vector<std::string>* lines = nullptr;
    };
    std::vector<FileLines> file_lines;
    std::string key;

    // Links a numbering with its list of rows: each new key appends exactly one row, so a key's
    // number is also its row's index. `make` runs only for a new key, and later fixations just
    // refer to the row. Adding to a numbering elsewhere would break this match.
    const auto add = [&](auto& numbering, std::size_t kind, const auto& k, std::size_t i, auto&& make) {
        const auto [number, is_new] = numbering.add(k);
        if (is_new) {
            AoiRow row;
            row.aoi.kind = static_cast<AoiKind>(kind);
            make(row.aoi);
            row.first_fixation = i;
            rows[kind].push_back(std::move(row));
        }
        in[i][kind] = number;
    };

    for (std::size_t i = 0; i < n; ++i) {
        const FixationRecord& f = sequence[i];
        // Must come before the early exits below, so that a kind the fixation never reaches stays
        // marked as absent.
        in[i].fill(kNoAoi);
        RunMeasures& r = reading.run;
        ++r.fixations;
        r.total_ms = addMilliseconds(r.total_ms, f.duration.value_or(0));

        std::optional<std::string_view> category;
        if (f.syntactic_category) {
            // This comes before the XPath check, so a fixation off the code still counts for its
            // category.
            const std::string_view last = lastName(*f.syntactic_category);
            if (!last.empty()) {
                category = last;
                add(categories, kCategory, last, i, [&](Aoi& aoi) { aoi.category = last; });
            }
        }

        if (!f.xpath || f.xpath->empty()) continue;
        auto xpath = xpaths.find(std::string_view(*f.xpath));
        if (xpath == xpaths.end()) {
            // Two levels of lookup: a new XPath in a known file costs one search by its unit step,
            // and only a new step has its file name extracted. Different steps that name the same
            // file get the same file number.
            const std::string step = unitStep(*f.xpath);
            auto found = step_files.find(std::string_view(step));
            if (found == step_files.end()) {
                // A step without a file name is stored too, with this value, so it is not examined
                // again.
                std::size_t number = kNoAoi;
                if (const auto name = unitStepFilename(step)) {
                    add(files, kFile, *name, i, [&](Aoi& aoi) { aoi.file = *name; });
                    number = in[i][kFile];
                    if (number >= file_lines.size()) file_lines.resize(number + 1);
                }
                found = step_files.emplace(step, number).first;
            }
            // The argument xpaths.size() is evaluated before the insertion, so the first XPath
            // gets 0, the next 1, and so on.
            xpath = xpaths.emplace(*f.xpath, XPathParts{found->second, xpaths.size(), &found->first}).first;
        }
        const std::size_t file = xpath->second.file;
        if (file == kNoAoi) continue;

        ++r.on_code_fixations;
        // Needed for an XPath or step met before, where `add` was not called for the file and the
        // slot is still empty.
        in[i][kFile] = file;
        // The reference stays valid for the rest of this iteration because only the lists of other
        // kinds can grow from here on.
        const std::string& file_name = rows[kFile][file].aoi.file;

        if (f.line) {
            add(lines, kLine, std::pair<std::uint64_t, std::uint64_t>(file, static_cast<std::uint64_t>(*f.line)), i,
                [&](Aoi& aoi) {
                    aoi.file = file_name;
                    aoi.line = *f.line;
                });
        }

        // The element AOI: the XPath (which begins with the file's unit step) and the category.
        add(elements, kElement,
            std::pair<std::uint64_t, std::uint64_t>(xpath->second.number, category ? in[i][kCategory] + 1 : 0), i,
            [&](Aoi& aoi) {
                aoi.file = file_name;
                aoi.element = *f.xpath;
                if (category) aoi.category = *category;
            });

        // A fixation without a token ends here and counts as neither placed nor unplaced, so those
        // two counts need not add up to the fixations on code.
        if (!isToken(f.token)) continue;
        FileLines& unit = file_lines[file];
        // The flag is separate from the pointer so that a unit without text is remembered as well,
        // not looked up for every token on it.
        if (!unit.looked_up) {
            unit.lines = unit_lines(file_name, *xpath->second.step);
            unit.looked_up = true;
        }
        std::optional<std::size_t> start;
        // Stored lines and columns count from 1 and the search takes them from 0, so values below
        // 1 must be kept out before the subtraction, and lines past the unit's end before the
        // indexing.
        if (unit.lines && f.line && f.column && *f.line >= 1 && *f.column >= 1 &&
            static_cast<std::uint64_t>(*f.line) <= unit.lines->size()) {
            start = findMarkRun((*unit.lines)[static_cast<std::size_t>(*f.line - 1)], *f.token,
                                          static_cast<std::size_t>(*f.column - 1));
        }
        if (!start) {
            ++r.unplaced_fixations;
            continue;
        }
        ++r.token_fixations;
        const auto column = static_cast<std::int64_t>(*start) + 1;
        // The key holds the line's number, which already stands for file and line, then the start
        // column and the token's text. Fixations at columns 12 and 14 of one occurrence that
        // starts at column 10 thus share an area, while the same word further along the line gets
        // its own. The line slot is filled, since placing a token requires a line.
        key.clear();
        appendNumber(key, in[i][kLine]);
        appendNumber(key, static_cast<std::uint64_t>(column));
        key.append(*f.token);
        add(tokens, kToken, std::string_view(key), i, [&](Aoi& aoi) {
            aoi.file = file_name;
            aoi.line = *f.line;
            aoi.column = column;
            aoi.token = *f.token;
        });
    }

    // The saccades on code, each noted where it goes back to an earlier position: the AOI
    // measures' regressions are those steps.
    const auto sameFile = [&](std::size_t a, std::size_t b) {
        // Without the first test, two fixations that both lack a file would pass as being in the
        // same one.
        return in[a][kFile] != kNoAoi && in[a][kFile] == in[b][kFile];
    };
    RunMeasures& r = reading.run;
    // Entry i describes the step from fixation i to i + 1; the last entry stays 0.
    std::vector<char> steps_back(n);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (!sameFile(i, i + 1)) continue;
        const FixationRecord& from = sequence[i];
        const FixationRecord& to = sequence[i + 1];
        ++r.saccades_on_code;
        // Equal or incomplete positions count as neither forward nor back, though the saccade is
        // in the total, so the two shares can add up to less than 1.
        if (const auto order = comparePositions(to, from)) {
            if (*order > 0) ++r.forward;
            if (*order < 0) {
                ++r.regressions;
                steps_back[i] = 1;
            }
        }
        // The line counts need no columns, so they can include saccades that have no order above.
        if (from.line && to.line) {
            if (*to.line < *from.line) ++r.line_regressions;
            if (*to.line == *from.line) ++r.same_line;
            // The first comparison keeps the addition from overflowing at the largest line number.
            if (*from.line < std::numeric_limits<std::int64_t>::max() && *to.line == *from.line + 1) ++r.next_line;
        }
    }

    // The measures, in one pass over the sequence per kind.
    for (std::size_t kind = 0; kind < kAoiKinds; ++kind) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t a = in[i][kind];
            if (a == kNoAoi) continue;
            AoiMeasures& m = rows[kind][a].measures;
            const std::int64_t duration = sequence[i].duration.value_or(0);
            // A visit starts where the previous fixation was not in the same area. Take A, A, B, A
            // with 100, 50, 80 and 70 ms: A gets 3 fixations, 320 - 100 + 0 = 220 ms in total, a
            // first fixation of 100, a first pass of 150 and 2 visits. If the step from B back to
            // A goes to an earlier position, it also gets one regression in.
            if (i == 0 || in[i - 1][kind] != a) {
                ++m.visits;
                if (i > 0 && steps_back[i - 1]) ++m.regressions_in;
            }
            if (++m.fixations == 1) {
                m.first_fixation_ms = duration;
                m.first_order = sequence[i].order;
            }
            m.total_ms = addMilliseconds(m.total_ms, duration);
            // Holds until a second visit raises the count, so later visits add to the total alone.
            if (m.visits == 1) m.first_pass_ms = addMilliseconds(m.first_pass_ms, duration);
            // The run's last fixation has no step after it and so never counts as leaving.
            if (i + 1 < n && in[i + 1][kind] != a && steps_back[i]) ++m.regressions_out;
        }
    }

    // One list, kind after kind; each fixation's AOIs by their place in it.
    std::array<std::size_t, kAoiKinds> offset{};
    std::size_t all_rows = 0;
    for (const auto& kind_rows : rows) all_rows += kind_rows.size();
    reading.aois.reserve(all_rows);
    for (std::size_t kind = 0; kind < kAoiKinds; ++kind) {
        // Taken before the kind's rows are appended. With 2 files and 3 lines, the lines start at
        // 2, so line number 1 ends up at place 3 of the joint list.
        offset[kind] = reading.aois.size();
        for (AoiRow& row : rows[kind]) reading.aois.push_back(std::move(row));
    }
    for (auto& aois : in)
        for (std::size_t kind = 0; kind < kAoiKinds; ++kind)
            if (aois[kind] != kNoAoi) aois[kind] += offset[kind];
    reading.fixation_aois = std::move(in);
    return reading;
}

}  // namespace

RunReading measureRun(const RunInfo& run, const std::vector<FixationRecord>& sequence, const UnitLines& unit_lines) {
    try {
        return measureSequence(run, sequence, unit_lines);
    } catch (const VelmorError& e) {
        // Adds the run's number to the message, since the errors raised further down do not know
        // which run they belong to.
        throw VelmorError("fixation run " + platform::intToText(run.run_id) + ": " + e.what());
    }
}


// Only a reference to the archive is kept, so the archive must outlive this object. As the class
// cannot be copied, a UnitLines function has to refer to it rather than hold it.
ArchiveUnitLines::ArchiveUnitLines(const SRCMLHandler& archive)
    : archive_(archive) {}

ArchiveUnitLines::~ArchiveUnitLines() = default;

const std::vector<std::string>* ArchiveUnitLines::operator()(const std::string& file, const std::string& unit_step) {
    // The cache goes by file name, so the first unit step seen for a file decides the text used
    // for it.
    auto found = lines_.find(file);
    if (found == lines_.end()) {
        std::optional<std::vector<std::string>> lines;
        try {
            lines = archive_.getFileUnitText(unit_step);
        } catch (const VelmorError&) {
            // The archive has no unit of that name: the fixations on it cannot be placed.
        }
        // A failed lookup is stored as an absent value, so the archive is asked once per file
        // either way.
        found = lines_.emplace(file, std::move(lines)).first;
    }
    // The pointer stays valid for as long as this object lives: entries are never removed, and
    // adding others does not move them.
    return found->second ? &*found->second : nullptr;
}

const std::vector<std::string>& aoiColumns() {
    // The order must match the cells that visitAoiCells builds by position; nothing else ties a
    // name to its value.
    static const std::vector<std::string> columns = {
        "run_id",  "session_id",  "participant_id", "filter",    "kind",     "file",          "line",
        "column",  "token",       "element",        "category",  "fixations", "total_ms",     "first_fixation_ms",
        "first_pass_ms", "visits", "first_order",   "regressions_in", "regressions_out"};
    return columns;
}

const std::vector<std::string>& runColumns() {
    // The order must match the list that runCells returns.
    static const std::vector<std::string> columns = {
        "run_id",           "session_id",          "participant_id",  "filter",
        "fixations",        "total_ms",            "on_code_fixations", "token_fixations",
        "unplaced_fixations", "saccades_on_code",  "forward_share",   "regression_share",
        "line_regression_share", "same_line_share", "next_line_share"};
    return columns;
}

void visitAoiCells(const RunReading& reading, const std::function<void(const AoiRowCells&)>& visit) {
    const RunInfo& run = reading.run.run;
    // Kept apart from the buffers below, which are rewritten for each row, because the run's
    // number is converted once and viewed by all rows.
    NumberText run_id;
    const std::string_view run_text = run_id(run.run_id);
    // One buffer for each numeric cell of a row, since all of a row's views must hold at the same
    // time.
    std::array<NumberText, 10> number;
    for (const AoiRow& row : reading.aois) {
        const Aoi& aoi = row.aoi;
        const AoiMeasures& m = row.measures;
        // These flags leave the cells of unused fields empty, where the stored default would show
        // a line or column of 0.
        const bool has_file = aoi.kind != AoiKind::Category;
        const bool has_line = aoi.kind == AoiKind::Line || aoi.kind == AoiKind::Token;
        const bool is_token = aoi.kind == AoiKind::Token;
        const bool has_category = aoi.kind == AoiKind::Element || aoi.kind == AoiKind::Category;
        const AoiRowCells cells = {run_text,
                                   run.session_id,
                                   run.participant_id,
                                   run.filter,
                                   aoiKindName(aoi.kind),
                                   has_file ? std::string_view(aoi.file) : std::string_view(),
                                   has_line ? number[0](aoi.line) : std::string_view(),
                                   is_token ? number[1](aoi.column) : std::string_view(),
                                   is_token ? std::string_view(aoi.token) : std::string_view(),
                                   aoi.kind == AoiKind::Element ? std::string_view(aoi.element) : std::string_view(),
                                   has_category ? std::string_view(aoi.category) : std::string_view(),
                                   number[2](m.fixations),
                                   number[3](m.total_ms),
                                   number[4](m.first_fixation_ms),
                                   number[5](m.first_pass_ms),
                                   number[6](m.visits),
                                   m.first_order ? number[7](*m.first_order) : std::string_view(),
                                   number[8](m.regressions_in),
                                   number[9](m.regressions_out)};
        visit(cells);
    }
}

std::vector<std::vector<std::string>> aoiCells(const RunReading& reading) {
    std::vector<std::vector<std::string>> table;
    table.reserve(reading.aois.size());
    // Copies the views into strings, as the buffers behind them are reused for the next row.
    visitAoiCells(reading, [&](const AoiRowCells& cells) { table.emplace_back(cells.begin(), cells.end()); });
    return table;
}

std::vector<std::string> runCells(const RunMeasures& r) {
    const auto share = [&](std::int64_t count) {
        // An absent share becomes an empty cell, not a zero.
        const auto value = r.share(count);
        return value ? csv::fixed(*value, 4) : std::string();
    };
    return {numberCell(r.run.run_id),
            r.run.session_id,
            r.run.participant_id,
            r.run.filter,
            numberCell(r.fixations),
            numberCell(r.total_ms),
            numberCell(r.on_code_fixations),
            numberCell(r.token_fixations),
            numberCell(r.unplaced_fixations),
            numberCell(r.saccades_on_code),
            share(r.forward),
            share(r.regressions),
            share(r.line_regressions),
            share(r.same_line),
            share(r.next_line)};
}

}  // namespace velmor::measures
