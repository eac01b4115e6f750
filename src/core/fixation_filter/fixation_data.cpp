#include "fixation_data.h"

#include "platform.h"
#include "text_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <variant>

namespace velmor {

namespace {

constexpr std::size_t kGazeRowColumns = 15;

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
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) {
        const double t = std::trunc(*d);
        // -2^63 is representable; 2^63 is the first value above the range.
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
            conversionError(row, column, "holds " + describe(value) + ", which is not a whole number in range");
        return static_cast<std::int64_t>(t);
    }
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
        if (s->empty()) return std::nullopt;
        return *s;
    }
    if (const auto* i = std::get_if<std::int64_t>(&value)) return platform::intToText(*i);
    if (const auto* d = std::get_if<double>(&value)) return platform::realToText(*d);
    return std::nullopt;
}

bool validCoordinate(const std::optional<double>& v) { return v.has_value() && !std::isnan(*v) && !(*v < 0.0); }

// The location a sample was recorded on. Absent and empty texts compare equal (both are empty views).
using LocationKey = std::tuple<std::string_view, std::optional<std::int64_t>, std::optional<std::int64_t>,
                               std::string_view, std::string_view, std::string_view>;

std::string_view viewOf(const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); }

std::optional<std::string> textOrAbsent(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

}  // namespace

namespace {

// A text column of a row that is being taken over: the string moves into the sample.
std::optional<std::string> takeText(Row& row, std::size_t column) {
    if (auto* s = std::get_if<std::string>(&row[column])) {
        if (s->empty()) return std::nullopt;
        return std::move(*s);
    }
    return text(row, column);
}

// Fills a sample from a row; `textOf` reads the text columns, copying or taking them.
template <typename TextOf>
void convertRow(RawGaze& g, const Row& row, TextOf textOf) {
    if (row.size() != kGazeRowColumns) {
        throw VelmorError("Gaze row with event time " + (row.empty() ? std::string("NULL") : describe(row[kEventTime])) +
                          " has " + std::to_string(row.size()) + " values; a gaze row has " +
                          std::to_string(kGazeRowColumns));
    }
    g.event_time = wholeNumber(row, kEventTime);
    g.x = realNumber(row, kX);
    g.y = realNumber(row, kY);
    g.system_time_milliseconds = wholeNumber(row, kSystemTime);
    if (!g.system_time_milliseconds) conversionError(row, kSystemTime, "is empty; every gaze needs a system time");
    g.left_pupil_diameter = realNumber(row, kLeftPupil).value_or(0.0);
    g.right_pupil_diameter = realNumber(row, kRightPupil).value_or(0.0);
    g.left_validation = wholeNumber(row, kLeftValidation).value_or(0);
    g.right_validation = wholeNumber(row, kRightValidation).value_or(0);
    g.gaze_target = textOf(kGazeTarget);
    g.gaze_target_type = textOf(kGazeTargetType);
    g.source_file_line = wholeNumber(row, kSourceFileLine);
    g.source_file_col = wholeNumber(row, kSourceFileCol);
    g.source_token = textOf(kSourceToken);
    g.source_token_xpath = textOf(kSourceTokenXpath);
    g.source_token_syntactic_context = textOf(kSourceTokenSyntacticContext);
}

}  // namespace

RawGaze::RawGaze(const Row& row) {
    convertRow(*this, row, [&row](std::size_t column) { return text(row, column); });
}

RawGaze::RawGaze(Row&& row) {
    convertRow(*this, row, [&row](std::size_t column) { return takeText(row, column); });
}

bool RawGaze::isValid() const {
    return validCoordinate(x) && validCoordinate(y) &&
           !(left_validation.value_or(0) == 0 && right_validation.value_or(0) == 0);
}

namespace {

std::size_t slotOf(const RawGaze* gaze, std::size_t mask) {
    // Fibonacci hashing of the address; its low bits are alignment and carry nothing.
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(gaze)) >> 4;
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

}  // namespace

void GazeSet::addToIndex(const RawGaze* gaze) {
    const std::size_t mask = index_.size() - 1;
    std::size_t slot = slotOf(gaze, mask);
    while (index_[slot] != nullptr) slot = (slot + 1) & mask;
    index_[slot] = gaze;
}

void GazeSet::insert(const GazePtr& gaze) {
    if (!gaze) return;
    // Repeated samples stand next to each other in a gaze vector: no search for them.
    if (!members_.empty() && members_.back() == gaze) return;
    if (contains(gaze.get())) return;
    members_.push_back(gaze);
    if (members_.size() <= kLinearSearchLimit) return;
    if (2 * members_.size() > index_.size()) {
        std::size_t capacity = 4 * kLinearSearchLimit;
        while (capacity < 2 * members_.size()) capacity *= 2;
        index_.assign(capacity, nullptr);
        for (const GazePtr& member : members_) addToIndex(member.get());
    } else {
        addToIndex(gaze.get());
    }
}

bool GazeSet::contains(const RawGaze* gaze) const {
    if (index_.empty())
        return std::any_of(members_.begin(), members_.end(), [gaze](const GazePtr& m) { return m.get() == gaze; });
    const std::size_t mask = index_.size() - 1;
    for (std::size_t slot = slotOf(gaze, mask); index_[slot] != nullptr; slot = (slot + 1) & mask)
        if (index_[slot] == gaze) return true;
    return false;
}

void Fixation::calculateDatebaseFields() {
    // Start from the initial values so that the averages never build on an earlier call.
    target.reset();
    source_file_line.reset();
    source_file_col.reset();
    syntactic_category.reset();
    xpath.reset();
    token.reset();
    left_pupil_diameter = 0.0;
    right_pupil_diameter = 0.0;
    duration = 0;
    fixation_event_time = 0;

    std::optional<std::int64_t> startTime;
    std::optional<std::int64_t> endTime;
    std::int64_t counter = 0;
    // Keys in the order first met, with their counts; the map finds a key's place in that list.
    std::vector<std::pair<LocationKey, std::int64_t>> keys;
    std::map<LocationKey, std::size_t> keyIndex;

    for (const GazePtr& gaze : gaze_set) {
        if (!gaze->isValid()) continue;
        if (gaze->event_time && (fixation_event_time == 0 || fixation_event_time > *gaze->event_time))
            fixation_event_time = *gaze->event_time;
        ++counter;
        if (gaze->system_time_milliseconds) {
            const std::int64_t t = *gaze->system_time_milliseconds;
            if (!startTime || *startTime > t) startTime = t;
            if (!endTime || *endTime < t) endTime = t;
        }
        const double left = gaze->left_pupil_diameter.value_or(0.0);
        const double right = gaze->right_pupil_diameter.value_or(0.0);
        left_pupil_diameter += std::isnan(left) ? 0.0 : left;
        right_pupil_diameter += std::isnan(right) ? 0.0 : right;

        LocationKey key{viewOf(gaze->gaze_target),
                        gaze->source_file_line,
                        gaze->source_file_col,
                        viewOf(gaze->source_token),
                        viewOf(gaze->source_token_syntactic_context),
                        viewOf(gaze->source_token_xpath)};
        auto [it, inserted] = keyIndex.emplace(key, keys.size());
        if (inserted)
            keys.emplace_back(key, 1);
        else
            ++keys[it->second].second;
    }

    // Without a valid sample there is no location, no average and no span: the fields keep their initial values.
    if (counter == 0) return;

    std::size_t chosen = 0;
    for (std::size_t k = 1; k < keys.size(); ++k)
        if (keys[k].second > keys[chosen].second) chosen = k;
    const LocationKey& key = keys[chosen].first;
    target = textOrAbsent(std::get<0>(key));
    source_file_line = std::get<1>(key);
    source_file_col = std::get<2>(key);
    token = textOrAbsent(std::get<3>(key));
    syntactic_category = textOrAbsent(std::get<4>(key));
    xpath = textOrAbsent(std::get<5>(key));

    left_pupil_diameter /= static_cast<double>(counter);
    right_pupil_diameter /= static_cast<double>(counter);

    if (startTime && endTime) {
        std::int64_t span = 0;
        if (__builtin_sub_overflow(*endTime, *startTime, &span))
            throw VelmorError("Fixation starting at event time " + platform::intToText(fixation_event_time) +
                              ": its system times " + platform::intToText(*startTime) + " and " +
                              platform::intToText(*endTime) + " are too far apart for a duration");
        duration = span;
    }
}

namespace {

template <bool kTakeOver, typename Rows>
GazeVector buildGazes(Rows& raw_gaze_data) {
    GazeVector gazes;
    gazes.reserve(raw_gaze_data.size());
    GazePtr lastValid;  // none seen yet
    for (auto& row : raw_gaze_data) {
        RawGaze gaze = [&row] {
            if constexpr (kTakeOver) {
                RawGaze taken(std::move(row));
                Row().swap(row);  // release the row as soon as it is read
                return taken;
            } else {
                return RawGaze(row);
            }
        }();
        if (gaze.isValid()) {
            lastValid = std::make_shared<RawGaze>(std::move(gaze));
            gazes.push_back(lastValid);
        } else if (lastValid) {
            gazes.push_back(lastValid);  // the same object, not a copy
        }
    }
    return gazes;
}

}  // namespace

GazeVector buildRawGazeVector(const std::vector<Row>& raw_gaze_data) { return buildGazes<false>(raw_gaze_data); }

GazeVector buildRawGazeVector(std::vector<Row>&& raw_gaze_data) {
    GazeVector gazes = buildGazes<true>(raw_gaze_data);
    std::vector<Row>().swap(raw_gaze_data);
    return gazes;
}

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

}  // namespace velmor
