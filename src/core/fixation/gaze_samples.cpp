/*
 * Turns gaze rows and RawGaze objects into compact samples whose texts are numbers of a TextTable,
 * and sums samples up into the stored fields of a fixation. The row path looks in the reader's own
 * caches before it asks the table; the RawGaze path asks the table directly. FixationFields needs
 * begin before each fixation, then add for its samples, then finish, and its table must be the one
 * that gave the samples their numbers.
 */
#include "fixation/gaze_samples.h"

#include "platform.h"

#include <algorithm>
#include <cmath>

namespace velmor {

std::uint32_t TextTable::intern(std::string_view text) {
    if (text.empty()) return kAbsent;
    if (const auto it = ids_.find(text); it != ids_.end()) return it->second;
    texts_.emplace_back(text);
    // The number is taken after the append, so the first text gets 1 and 0 stays free for kAbsent;
    // lookups therefore use texts_[id - 1].
    const auto id = static_cast<std::uint32_t>(texts_.size());
    // The key views the string kept in texts_, not the caller's text, which may be gone by the
    // next call.
    ids_.emplace(texts_.back(), id);
    return id;
}

std::optional<std::string> TextTable::optionalText(std::uint32_t id) const {
    if (id == kAbsent) return std::nullopt;
    return texts_[id - 1];
}

namespace {

// An absent text and an empty one both become kAbsent, since intern maps the empty text there too.
std::uint32_t internOptional(const std::optional<std::string>& text, TextTable& texts) {
    return text ? texts.intern(*text) : TextTable::kAbsent;
}

void setFlag(GazeSample& sample, GazeSample::Flag flag, bool on) {
    if (on) sample.flags |= flag;
}

}  // namespace

std::uint32_t GazeSampleReader::textOf(std::string_view text, Recent& recent) {
    if (text.empty()) return TextTable::kAbsent;
    for (std::size_t i = 0; i < Recent::kKept; ++i)
        if (recent.ids[i] != TextTable::kAbsent && recent.texts[i] == text) return recent.ids[i];
    // Slots are replaced in turn, and a hit does not change the turn: after A, B, C, D and A
    // again, a new text E takes the slot of A. A text that lost its slot gets the same number back
    // from the table, so only a lookup is lost.
    const std::size_t slot = recent.next;
    recent.next = (slot + 1) % Recent::kKept;
    recent.texts[slot].assign(text);
    recent.ids[slot] = texts_.intern(text);
    return recent.ids[slot];
}

// Builds a whole reader, with its kPlaces places, for a single row; for many rows keep one
// GazeSampleReader so that its caches can serve.
GazeSample gazeSampleOf(const Row& row, TextTable& texts) { return GazeSampleReader(texts).read(row); }

GazeSample GazeSampleReader::read(const Row& row) {
    using enum gaze_row::Column;
    GazeRowValues values;
    values.numbers = gazeRowNumbers(row);
    // Each text column has its own scratch string, so a text put there stays intact until
    // read(values) has used it.
    values.gaze_target = gazeRowText(row, kGazeTarget, scratch_[0]);
    values.source_token = gazeRowText(row, kSourceToken, scratch_[1]);
    values.source_token_xpath = gazeRowText(row, kSourceTokenXpath, scratch_[2]);
    values.source_token_syntactic_context = gazeRowText(row, kSourceTokenSyntacticContext, scratch_[3]);
    return read(values);
}

GazeSample GazeSampleReader::read(const GazeRowValues& values) {
    const GazeRowNumbers& n = values.numbers;
    GazeSample sample;
    sample.gaze_target = textOf(values.gaze_target, target_);
    // A place is known by target, line and column together, so a row that lacks line or column
    // goes through the recent texts alone.
    if (n.source_file_line && n.source_file_col) {
        std::uint64_t h = (std::uint64_t{sample.gaze_target} * 0x9E3779B97F4A7C15ull) ^
                          (static_cast<std::uint64_t>(*n.source_file_line) * 0xC2B2AE3D27D4EB4Full) ^
                          static_cast<std::uint64_t>(*n.source_file_col);
        h ^= h >> 29;
        // The product is shifted before the mask applies: of its upper 24 bits the lowest 12 are
        // kept, giving an index from 0 to 4095. The mask works only while kPlaces is a power of
        // two.
        Place& place = places_[(h * 0xBF58476D1CE4E5B9ull >> 40) & (kPlaces - 1)];
        // Different positions can fall on the same place, and one position can come with other
        // texts, so everything is compared before the kept numbers are used. A mismatch overwrites
        // the place; there is no chain or second try.
        if (!place.used || place.target != sample.gaze_target || place.line != *n.source_file_line ||
            place.col != *n.source_file_col || place.token != values.source_token ||
            place.xpath != values.source_token_xpath || place.context != values.source_token_syntactic_context) {
            place.used = true;
            place.target = sample.gaze_target;
            place.line = *n.source_file_line;
            place.col = *n.source_file_col;
            place.token.assign(values.source_token);
            place.xpath.assign(values.source_token_xpath);
            place.context.assign(values.source_token_syntactic_context);
            place.token_id = textOf(values.source_token, token_);
            place.xpath_id = textOf(values.source_token_xpath, xpath_);
            place.context_id = textOf(values.source_token_syntactic_context, context_);
        }
        sample.source_token = place.token_id;
        sample.source_token_xpath = place.xpath_id;
        sample.source_token_syntactic_context = place.context_id;
    } else {
        sample.source_token = textOf(values.source_token, token_);
        sample.source_token_xpath = textOf(values.source_token_xpath, xpath_);
        sample.source_token_syntactic_context = textOf(values.source_token_syntactic_context, context_);
    }
    const bool valid = isValidGaze(n.x, n.y, n.left_validation, n.right_validation);
    setFlag(sample, GazeSample::kValid, valid);
    if (valid) {
        sample.x = *n.x;
        sample.y = *n.y;
    }
    // The flag tells a missing value from a real 0, as both are stored as 0. The same holds for
    // line and column below.
    setFlag(sample, GazeSample::kEventTime, n.event_time.has_value());
    sample.event_time = n.event_time.value_or(0);
    // The row numbers hold a plain system time, so the flag is set without a test, whereas a
    // RawGaze may lack one.
    setFlag(sample, GazeSample::kSystemTime, true);
    sample.system_time_milliseconds = n.system_time_milliseconds;
    sample.left_pupil_diameter = n.left_pupil_diameter;
    sample.right_pupil_diameter = n.right_pupil_diameter;
    setFlag(sample, GazeSample::kLine, n.source_file_line.has_value());
    sample.source_file_line = n.source_file_line.value_or(0);
    setFlag(sample, GazeSample::kCol, n.source_file_col.has_value());
    sample.source_file_col = n.source_file_col.value_or(0);
    return sample;
}

GazeSample gazeSampleOf(const RawGaze& gaze, TextTable& texts) {
    GazeSample sample;
    sample.gaze_target = internOptional(gaze.gaze_target, texts);
    sample.source_token = internOptional(gaze.source_token, texts);
    sample.source_token_xpath = internOptional(gaze.source_token_xpath, texts);
    sample.source_token_syntactic_context = internOptional(gaze.source_token_syntactic_context, texts);
    const bool valid = gaze.isValid();
    setFlag(sample, GazeSample::kValid, valid);
    if (valid) {
        sample.x = *gaze.x;
        sample.y = *gaze.y;
    }
    setFlag(sample, GazeSample::kSystemTime, gaze.system_time_milliseconds.has_value());
    sample.system_time_milliseconds = gaze.system_time_milliseconds.value_or(0);
    setFlag(sample, GazeSample::kEventTime, gaze.event_time.has_value());
    sample.event_time = gaze.event_time.value_or(0);
    // A missing diameter becomes 0.0 and still counts in the average of FixationFields: valid
    // samples with 3.0 and none give 1.5.
    sample.left_pupil_diameter = gaze.left_pupil_diameter.value_or(0.0);
    sample.right_pupil_diameter = gaze.right_pupil_diameter.value_or(0.0);
    setFlag(sample, GazeSample::kLine, gaze.source_file_line.has_value());
    sample.source_file_line = gaze.source_file_line.value_or(0);
    setFlag(sample, GazeSample::kCol, gaze.source_file_col.has_value());
    sample.source_file_col = gaze.source_file_col.value_or(0);
    return sample;
}

SampleGazeVector gazeVectorOf(std::span<const GazeSample> samples) {
    SampleGazeVector v;
    // Entries are indices into `samples`, and the positions run parallel to them, so a span of
    // entries found by a filter leads back to its samples through this list.
    v.entries = gazeVectorEntries(samples.size(), [&samples](std::size_t i) { return samples[i].isValid(); });
    v.positions.x.resize(v.entries.size());
    v.positions.y.resize(v.entries.size());
    for (std::size_t e = 0; e < v.entries.size(); ++e) {
        v.positions.x[e] = samples[v.entries[e]].x;
        v.positions.y[e] = samples[v.entries[e]].y;
    }
    return v;
}

std::size_t FixationFields::KeyHash::operator()(const Key& k) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 0x100000001b3ull; };
    mix(k.target);
    mix(k.token);
    mix(k.context);
    mix(k.xpath);
    mix(static_cast<std::uint64_t>(k.line));
    mix(static_cast<std::uint64_t>(k.col));
    mix(k.present);
    return static_cast<std::size_t>(h ^ (h >> 32));
}

void FixationFields::begin() {
    counter_ = 0;
    timed_ = false;
    first_event_ = 0;
    start_ = end_ = 0;
    left_ = right_ = 0.0;
    keys_.clear();
    keyIndex_.clear();
}

void FixationFields::add(const GazeSample& sample) {
    if (!sample.isValid()) return;
    // 0 means unset, so a sample with event time 0 is passed by the next one.
    if (sample.has(GazeSample::kEventTime) && (first_event_ == 0 || first_event_ > sample.event_time))
        first_event_ = sample.event_time;
    ++counter_;
    if (sample.has(GazeSample::kSystemTime)) {
        const std::int64_t t = sample.system_time_milliseconds;
        // timed_ lets the first timed sample set both ends, so the initial 0 never counts as a
        // time. Times 1200, 1000 and 1500 give 1000 and 1500.
        if (!timed_ || start_ > t) start_ = t;
        if (!timed_ || end_ < t) end_ = t;
        timed_ = true;
    }
    // A single NaN would turn the whole sum into NaN, so it adds 0.0 instead.
    left_ += std::isnan(sample.left_pupil_diameter) ? 0.0 : sample.left_pupil_diameter;
    right_ += std::isnan(sample.right_pupil_diameter) ? 0.0 : sample.right_pupil_diameter;

    const bool hasLine = sample.has(GazeSample::kLine);
    const bool hasCol = sample.has(GazeSample::kCol);
    // Line and column fall back to 0 when missing, and bits 1 and 2 of `present` keep such a key
    // apart from one with a real 0.
    const Key key{sample.gaze_target,
                  sample.source_token,
                  sample.source_token_syntactic_context,
                  sample.source_token_xpath,
                  hasLine ? sample.source_file_line : 0,
                  hasCol ? sample.source_file_col : 0,
                  static_cast<std::uint8_t>((hasLine ? 1 : 0) | (hasCol ? 2 : 0))};
    // keys_.size() is the index a new key is about to get; for a known key emplace changes nothing
    // and returns the index stored earlier. keys_ and keyIndex_ must grow together.
    const auto [it, inserted] = keyIndex_.emplace(key, keys_.size());
    if (inserted)
        keys_.emplace_back(key, 1);
    else
        ++keys_[it->second].second;
}

void FixationFields::finish(StoredFixation& fixation) {
    fixation.fixation_event_time = first_event_;
    if (counter_ == 0) return;

    std::size_t chosen = 0;
    // The strict comparison keeps the first met among equals: counts 2, 3, 3 choose index 1. The
    // winner is a whole key, so target, token and line come from the same samples and are not
    // voted on one by one.
    for (std::size_t k = 1; k < keys_.size(); ++k)
        if (keys_[k].second > keys_[chosen].second) chosen = k;
    const Key& key = keys_[chosen].first;
    fixation.target = texts_.optionalText(key.target);
    fixation.source_file_line = (key.present & 1) ? std::optional<std::int64_t>(key.line) : std::nullopt;
    fixation.source_file_col = (key.present & 2) ? std::optional<std::int64_t>(key.col) : std::nullopt;
    fixation.token = texts_.optionalText(key.token);
    fixation.syntactic_category = texts_.optionalText(key.context);
    fixation.xpath = texts_.optionalText(key.xpath);

    fixation.left_pupil_diameter = left_ / static_cast<double>(counter_);
    fixation.right_pupil_diameter = right_ / static_cast<double>(counter_);

    // Without a system time the duration keeps the value it had in `fixation`.
    if (!timed_) return;
    std::int64_t span = 0;
    // end_ is never below start_ here, so the subtraction fails only for a span above the 64-bit
    // maximum. The other fields are already filled in when this throws.
    if (__builtin_sub_overflow(end_, start_, &span))
        throw VelmorError("Fixation starting at event time " + platform::intToText(first_event_) +
                          ": its system times " + platform::intToText(start_) + " and " + platform::intToText(end_) +
                          " are too far apart for a duration");
    fixation.duration = span;
}

}  // namespace velmor
