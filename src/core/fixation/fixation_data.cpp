/*
 * Turns fifteen-value gaze rows into samples, and stretches of samples into fixations. A row's
 * width is checked first, then its numbers are converted, then its texts are read; a value that
 * cannot be converted ends the work with a VelmorError. Valid samples go into a vector of shared
 * pointers, where a later invalid row repeats the pointer before it. A fixation collects the
 * distinct objects from a span of that vector, and calculateDatebaseFields derives the stored
 * fields from them, so the gaze set must be filled before that call.
 */
#include "fixation/fixation_data.h"

#include "fixation/gaze_samples.h"
#include "platform.h"
#include "db/text_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <variant>

namespace velmor {

namespace {

constexpr std::size_t kGazeRowColumns = 15;

// conversionError indexes this with gaze_row::Column values, so the order must follow that
// enumeration; a swapped pair would put the wrong column name in the message.
constexpr std::array<const char*, kGazeRowColumns> kColumnNames = {
    "event_time",           "x",
    "y",                    "system_time",
    "left_pupil_diameter",  "right_pupil_diameter",
    "left_validation",      "right_validation",
    "gaze_target",          "gaze_target_type",
    "source_file_line",     "source_file_col",
    "source_token",         "source_token_xpath",
    "source_token_syntactic_context",
};

using enum gaze_row::Column;

std::string describe(const sqlite::Value& value) {
    if (std::holds_alternative<std::monostate>(value)) return "NULL";
    if (const auto* i = std::get_if<std::int64_t>(&value)) return platform::intToText(*i);
    if (const auto* d = std::get_if<double>(&value)) return platform::realToText(*d);
    return "the text " + values::quote(std::get<std::string>(value));
}

// Every conversion failure names the row by its event time and the column at fault.
[[noreturn]] void conversionError(const Row& row, std::size_t column, const std::string& why) {
    std::string eventTime = row.empty() ? "NULL" : describe(row[kEventTime]);
    throw VelmorError("Gaze row with event time " + eventTime + ": column " + kColumnNames[column] + " " + why);
}

bool isBlankText(const sqlite::Value& value) {
    const auto* s = std::get_if<std::string>(&value);
    return s != nullptr && values::trim(*s).empty();
}

// A whole number: the stored integer, or a stored real truncated toward zero. Blank text counts as NULL.
std::optional<std::int64_t> wholeNumber(const Row& row, std::size_t column) {
    const sqlite::Value& value = row[column];
    if (std::holds_alternative<std::monostate>(value) || isBlankText(value)) return std::nullopt;
    if (const auto whole = sqlite::wholeNumber(value)) return whole;
    if (std::holds_alternative<double>(value))
        conversionError(row, column, "holds " + describe(value) + ", which is not a whole number in range");
    conversionError(row, column, "holds " + describe(value) + ", which is not a whole number");
}

// A real number: the stored real or integer, or a text holding a number. Blank text counts as NULL.
std::optional<double> realNumber(const Row& row, std::size_t column) {
    const sqlite::Value& value = row[column];
    if (std::holds_alternative<std::monostate>(value) || isBlankText(value)) return std::nullopt;
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (auto parsed = values::parseReal(std::get<std::string>(value))) return parsed;
    conversionError(row, column, "holds " + describe(value) + ", which is not a number");
}

// Text as stored; NULL and the empty text are absent. A number in a text column keeps its text form.
std::optional<std::string> text(const Row& row, std::size_t column) {
    const sqlite::Value& value = row[column];
    if (const auto* s = std::get_if<std::string>(&value)) {
        // Only the zero-length text is absent here; a text of spaces is kept as it is, unlike in
        // the numeric columns.
        if (s->empty()) return std::nullopt;
        return *s;
    }
    if (const auto* i = std::get_if<std::int64_t>(&value)) return platform::intToText(*i);
    if (const auto* d = std::get_if<double>(&value)) return platform::realToText(*d);
    return std::nullopt;
}

// The NaN test is needed on its own: NaN < 0.0 is false, so the sign test alone would let NaN
// through. Zero passes, and so does positive infinity.
bool validCoordinate(const std::optional<double>& v) { return v.has_value() && !std::isnan(*v) && !(*v < 0.0); }

}  // namespace

namespace {

void checkColumnCount(const Row& row) {
    if (row.size() != kGazeRowColumns) {
        throw VelmorError("Gaze row with event time " + (row.empty() ? std::string("NULL") : describe(row[kEventTime])) +
                          " has " + std::to_string(row.size()) + " values; a gaze row has " +
                          std::to_string(kGazeRowColumns));
    }
}

// Fills a sample from a row; `textOf` reads the text columns, copying or taking them.
template <typename TextOf>
void convertRow(RawGaze& g, const Row& row, TextOf textOf) {
    // Comes first because its column count check also guards the text reads below, and because a
    // bad number then throws before textOf has touched any text.
    const GazeRowNumbers numbers = gazeRowNumbers(row);
    g.event_time = numbers.event_time;
    g.x = numbers.x;
    g.y = numbers.y;
    g.system_time_milliseconds = numbers.system_time_milliseconds;
    g.left_pupil_diameter = numbers.left_pupil_diameter;
    g.right_pupil_diameter = numbers.right_pupil_diameter;
    g.left_validation = numbers.left_validation;
    g.right_validation = numbers.right_validation;
    g.source_file_line = numbers.source_file_line;
    g.source_file_col = numbers.source_file_col;
    g.gaze_target = textOf(kGazeTarget);
    g.gaze_target_type = textOf(kGazeTargetType);
    g.source_token = textOf(kSourceToken);
    g.source_token_xpath = textOf(kSourceTokenXpath);
    g.source_token_syntactic_context = textOf(kSourceTokenSyntacticContext);
}

}  // namespace

// Converts in column order, so of several bad values the leftmost is reported. The count check has
// to precede the converters, which index the row directly.
GazeRowNumbers gazeRowNumbers(const Row& row) {
    checkColumnCount(row);
    GazeRowNumbers n;
    n.event_time = wholeNumber(row, kEventTime);
    n.x = realNumber(row, kX);
    n.y = realNumber(row, kY);
    const auto systemTime = wholeNumber(row, kSystemTime);
    if (!systemTime) conversionError(row, kSystemTime, "is empty; every gaze needs a system time");
    n.system_time_milliseconds = *systemTime;
    n.left_pupil_diameter = realNumber(row, kLeftPupil).value_or(0.0);
    n.right_pupil_diameter = realNumber(row, kRightPupil).value_or(0.0);
    // A missing validation becomes 0: NULL and NULL give 0 and 0, which makes the sample invalid,
    // while NULL and 1 give 0 and 1 and leave the decision to the coordinates.
    n.left_validation = wholeNumber(row, kLeftValidation).value_or(0);
    n.right_validation = wholeNumber(row, kRightValidation).value_or(0);
    n.source_file_line = wholeNumber(row, kSourceFileLine);
    n.source_file_col = wholeNumber(row, kSourceFileCol);
    return n;
}

std::string_view gazeRowText(const Row& row, std::size_t column, std::string& scratch) {
    checkColumnCount(row);
    if (const auto* s = std::get_if<std::string>(&row[column])) return *s;
    if (auto converted = text(row, column)) {
        // The returned view points into scratch, and the next number converted with the same
        // scratch replaces it. A caller that holds views of several columns at once needs a
        // scratch for each.
        scratch = std::move(*converted);
        return scratch;
    }
    return {};
}

RawGaze::RawGaze(const Row& row) {
    convertRow(*this, row, [&row](std::size_t column) { return text(row, column); });
}

bool isValidGaze(const std::optional<double>& x, const std::optional<double>& y, std::int64_t left_validation,
                 std::int64_t right_validation) {
    return validCoordinate(x) && validCoordinate(y) && !(left_validation == 0 && right_validation == 0);
}

bool RawGaze::isValid() const {
    return isValidGaze(x, y, left_validation.value_or(0), right_validation.value_or(0));
}

// The index reports whether the address is new, so two objects with equal values both become
// members. A null pointer is ignored. The raw addresses in index_ stay valid because members_
// shares ownership of the same objects.
void GazeSet::insert(const GazePtr& gaze) {
    if (gaze && index_.insert(gaze.get()).second) members_.push_back(gaze);
}

void GazeSet::reserve(std::size_t count) {
    members_.reserve(count);
    index_.reserve(count);
}

// Runs the members through one FixationFields pass and overwrites the stored fields with the
// result. x and y are not touched; fixationOf takes them from the span. texts is declared before
// fields, so it is destroyed after the object built on it.
void Fixation::calculateDatebaseFields() {
    TextTable texts;
    FixationFields fields(texts);
    fields.begin();
    for (const GazePtr& gaze : gaze_set) fields.add(gazeSampleOf(*gaze, texts));
    // Derived from the initial values, so that the averages never build on an earlier call.
    StoredFixation stored;
    fields.finish(stored);
    target = std::move(stored.target);
    source_file_line = stored.source_file_line;
    source_file_col = stored.source_file_col;
    syntactic_category = std::move(stored.syntactic_category);
    xpath = std::move(stored.xpath);
    token = std::move(stored.token);
    left_pupil_diameter = stored.left_pupil_diameter;
    right_pupil_diameter = stored.right_pupil_diameter;
    duration = stored.duration;
    fixation_event_time = stored.fixation_event_time;
}

namespace {

// Each row's sample, built once and shared by every entry that repeats it; `take` gives the
// sample of one row (copying or taking its texts) and releases the row.
template <typename Take>
GazeVector buildGazes(std::size_t count, Take take) {
    std::vector<GazePtr> valid(count);
    for (std::size_t i = 0; i < count; ++i) {
        RawGaze gaze = take(i);
        if (gaze.isValid()) valid[i] = std::make_shared<RawGaze>(std::move(gaze));
    }
    GazeVector gazes;
    // With validity no, yes, no, yes for rows 0 to 3 the entries are 1, 1, 3: row 0 is dropped,
    // row 2 reuses row 1's sample, and four rows give three entries.
    const auto entries = gazeVectorEntries(count, [&valid](std::size_t i) { return valid[i] != nullptr; });
    gazes.reserve(entries.size());
    for (const std::size_t row : entries) gazes.push_back(valid[row]);  // the same object, not a copy
    return gazes;
}

}  // namespace

// Row order decides which sample an invalid row repeats, so the rows must already be in sequence.
// One row that fails conversion throws out of the whole build.
GazeVector buildRawGazeVector(const std::vector<Row>& raw_gaze_data) {
    return buildGazes(raw_gaze_data.size(), [&raw_gaze_data](std::size_t i) { return RawGaze(raw_gaze_data[i]); });
}

// Dereferences the entries, so none may be null; buildRawGazeVector stores only pointers to valid
// samples. The number in the exception is the position in this vector, which can differ from the
// row number because leading invalid rows are dropped.
GazePositions positionsOf(const GazeVector& gazes) {
    GazePositions p;
    p.x.resize(gazes.size());
    p.y.resize(gazes.size());
    for (std::size_t i = 0; i < gazes.size(); ++i) {
        const RawGaze& g = *gazes[i];
        if (!g.x || !g.y || std::isnan(*g.x) || std::isnan(*g.y))
            throw std::invalid_argument("gaze vector entry " + std::to_string(i) + " has no position");
        p.x[i] = *g.x;
        p.y[i] = *g.y;
    }
    return p;
}

double gazeDistance(double x1, double y1, double x2, double y2) {
    const double dx = x1 - x2;
    const double dy = y1 - y2;
    return std::sqrt(dx * dx + dy * dy);
}

Fixation fixationOf(const GazeVector& gazes, const FixationSpan& span) {
    Fixation fixation;
    // Needs first <= last, since the unsigned difference would otherwise wrap to a huge count, and
    // last within the vector. It is an upper bound: entries a, a, b reserve room for 3 and give 2
    // members.
    fixation.gaze_set.reserve(span.last - span.first);
    for (std::size_t e = span.first; e < span.last; ++e) fixation.gaze_set.insert(gazes[e]);
    fixation.x = span.x;
    fixation.y = span.y;
    return fixation;
}

}  // namespace velmor
