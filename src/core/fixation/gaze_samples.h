// Gaze samples as a fixation run holds them: one compact record per gaze row with only the
// values the filters and a fixation's stored fields read, its texts kept once for the whole
// run in a TextTable; and the stored fields of a fixation, derived from its samples.
#pragma once

#include "fixation/fixation_data.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmor {

// Texts (targets, tokens, XPaths, syntactic contexts) each kept once and known by a number.
// The empty text is number 0 and stands for an absent one.
class TextTable {
public:
    static constexpr std::uint32_t kAbsent = 0;

    TextTable() = default;
    TextTable(const TextTable&) = delete;
    TextTable& operator=(const TextTable&) = delete;

    std::uint32_t intern(std::string_view text);
    std::string_view text(std::uint32_t id) const { return id == kAbsent ? std::string_view() : texts_[id - 1]; }
    std::optional<std::string> optionalText(std::uint32_t id) const;
    std::size_t size() const noexcept { return texts_.size(); }

private:
    std::deque<std::string> texts_;  // a deque keeps the strings in place for the views below
    std::unordered_map<std::string_view, std::uint32_t> ids_;
};

// One gaze sample: the fields of RawGaze that a fixation run reads, with its texts as numbers
// of a TextTable and its validity decided once.
struct GazeSample {
    enum Flag : std::uint8_t { kValid = 1, kEventTime = 2, kSystemTime = 4, kLine = 8, kCol = 16 };

    double x = 0.0;  // x and y are the position of a valid sample only
    double y = 0.0;
    double left_pupil_diameter = 0.0;
    double right_pupil_diameter = 0.0;
    std::int64_t event_time = 0;
    std::int64_t system_time_milliseconds = 0;
    std::int64_t source_file_line = 0;
    std::int64_t source_file_col = 0;
    std::uint32_t gaze_target = TextTable::kAbsent;
    std::uint32_t source_token = TextTable::kAbsent;
    std::uint32_t source_token_xpath = TextTable::kAbsent;
    std::uint32_t source_token_syntactic_context = TextTable::kAbsent;
    std::uint8_t flags = 0;

    bool isValid() const noexcept { return (flags & kValid) != 0; }
    bool has(Flag flag) const noexcept { return (flags & flag) != 0; }
};

// Gaze rows as samples, one after another: the conversion and the validity rule of RawGaze.
// Rows that follow one another mostly repeat a few texts (a gaze jitters between neighbouring
// tokens), so each text column remembers the last few texts it met and their numbers; and the
// token, XPath and context of a source position are mostly the same wherever the position
// comes again, so the texts last met at each position are kept too (and compared, never trusted).
// (bench_fixation_command, 1,000,000 samples: 5.4 % of the instructions; kept with the others
// named in commands_fixation.cpp.)
class GazeSampleReader {
public:
    explicit GazeSampleReader(TextTable& texts) : texts_(texts), places_(kPlaces) {}
    // Throws VelmorError as RawGaze(row) does.
    GazeSample read(const Row& row);
    // A row already converted; its texts are interned here.
    GazeSample read(const GazeRowValues& values);

private:
    struct Recent {
        static constexpr std::size_t kKept = 4;
        std::array<std::string, kKept> texts;
        std::array<std::uint32_t, kKept> ids{};  // kAbsent: the slot is free
        std::size_t next = 0;                   // the slot the next new text takes
    };
    std::uint32_t textOf(std::string_view text, Recent& recent);

    // The texts last met at one source position of one target.
    struct Place {
        bool used = false;
        std::uint32_t target = TextTable::kAbsent;
        std::int64_t line = 0, col = 0;
        std::string token, xpath, context;
        std::uint32_t token_id = TextTable::kAbsent, xpath_id = TextTable::kAbsent,
                      context_id = TextTable::kAbsent;
    };
    static constexpr std::size_t kPlaces = 4096;  // a power of two

    TextTable& texts_;
    Recent target_, token_, xpath_, context_;
    std::vector<Place> places_;
    std::array<std::string, 4> scratch_;  // a number in a text column, as text
};

// One row as a sample (GazeSampleReader::read).
GazeSample gazeSampleOf(const Row& row, TextTable& texts);
// The same sample from a RawGaze (one built without a row is invalid).
GazeSample gazeSampleOf(const RawGaze& gaze, TextTable& texts);

// The gaze vector of a target's samples in row order, as gazeVectorEntries gives it, with the
// positions of its entries.
struct SampleGazeVector {
    std::vector<std::size_t> entries;  // the sample of each entry
    GazePositions positions;
};
SampleGazeVector gazeVectorOf(std::span<const GazeSample> samples);

// The fields a fixation row stores, and the event times of its fixation_gaze rows.
struct StoredFixation {
    std::optional<double> x;
    std::optional<double> y;
    std::int64_t fixation_event_time = 0;  // 0 means unset
    std::optional<std::string> target;
    std::optional<std::int64_t> source_file_line;
    std::optional<std::int64_t> source_file_col;
    std::optional<std::string> token;
    std::optional<std::string> syntactic_category;
    std::optional<std::string> xpath;
    double left_pupil_diameter = 0.0;
    double right_pupil_diameter = 0.0;
    std::int64_t duration = 0;
    // Distinct event times of the fixation's samples, in the order of its gaze set.
    std::vector<std::int64_t> event_times;
};

// Derives the stored fields of one fixation after another from their distinct samples, visited
// in gaze-set order: the earliest event time, the span of system times, the average pupil
// diameters (NaN adds nothing but counts) and the location that most samples share as a whole
// (the first met among equally frequent ones). Invalid samples are skipped.
class FixationFields {
public:
    explicit FixationFields(const TextTable& texts) : texts_(texts) {}

    void begin();
    void add(const GazeSample& sample);
    // Fills the derived fields of `fixation` (its position and event times are left alone).
    // Without a valid sample they keep their initial values. Throws VelmorError when the span
    // of system times does not fit a duration.
    void finish(StoredFixation& fixation);

private:
    struct Key {
        std::uint32_t target, token, context, xpath;
        std::int64_t line, col;
        std::uint8_t present;  // which of line and col are present
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };

    const TextTable& texts_;
    std::int64_t counter_ = 0;
    std::int64_t first_event_ = 0;
    bool timed_ = false;  // a counted sample had a system time
    std::int64_t start_ = 0, end_ = 0;
    double left_ = 0.0, right_ = 0.0;
    std::vector<std::pair<Key, std::int64_t>> keys_;  // in the order first met, with their counts
    std::unordered_map<Key, std::size_t, KeyHash> keyIndex_;
};

}  // namespace velmor
