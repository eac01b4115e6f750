/*
 * Recognises which eye tracker format a file has, opens the matching reader, and supplies the row
 * and stimulus handling the readers share. detectFormat looks at the first non-blank line only,
 * and openRecording turns the resulting Format into a reader. For tables, Columns holds the header
 * names and Row reads one line's fields against them, with failAt adding the file and line to each
 * error. LineRecordingReader keeps the current stimulus and a change count, which show updates and
 * mark copies into a sample.
 */
#include "convert/readers.h"

#include "platform.h"

#include <algorithm>
#include <cmath>

namespace velmor::convert {

const char* formatName(Format format) {
    switch (format) {
        case Format::Smi: return "smi";
        case Format::Tobii: return "tobii";
        case Format::EyeLink: return "eyelink";
        case Format::Csv: return "csv";
    }
    return "";
}

const char* formatVendor(Format format) {
    switch (format) {
        case Format::Smi: return "SMI";
        case Format::Tobii: return "Tobii";
        case Format::EyeLink: return "SR Research EyeLink";
        case Format::Csv: return "csv";
    }
    return "";
}

// Compares with formatName, so the spelling lives in one place. A new format must also be added to
// this list, or its name will not be recognised.
std::optional<Format> parseFormatName(const std::string& name) {
    for (const Format f : {Format::Smi, Format::Tobii, Format::EyeLink, Format::Csv})
        if (name == formatName(f)) return f;
    return std::nullopt;
}

namespace {

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Matches a whole trimmed field: "time_ms" is not found in a column called "time_ms_raw". A tab
// anywhere in the line makes tab the separator, even when commas are present.
bool hasField(std::string_view line, std::string_view name) {
    std::vector<std::string_view> fields;
    splitFields(line, line.find('\t') != std::string_view::npos ? '\t' : ',', fields);
    for (const auto f : fields)
        if (trimmed(f) == name) return true;
    return false;
}

}  // namespace

Format detectFormat(const std::string& path) {
    LineReader in(path);
    std::string_view line;
    std::string first;
    while (in.next(line)) {
        if (trimmed(line).empty()) continue;
        // Kept for the error message only, cut to 80 bytes so that a very long line does not flood
        // it.
        if (first.empty()) first.assign(line.substr(0, 80));
        if (startsWith(line, "##")) return Format::Smi;
        if (startsWith(line, "**")) return Format::EyeLink;
        for (const char* keyword : {"MSG", "START", "SAMPLES", "EVENTS", "PRESCALER", "INPUT"}) {
            const std::size_t n = std::char_traits<char>::length(keyword);
            // A blank or tab must follow the keyword, so a table whose first column merely begins
            // with "START" is not taken for EyeLink.
            if (startsWith(line, keyword) && line.size() > n && (line[n] == ' ' || line[n] == '\t'))
                return Format::EyeLink;
        }
        if (line.find("Recording timestamp") != std::string_view::npos) return Format::Tobii;
        if (hasField(line, "time_ms") || hasField(line, "time_us")) return Format::Csv;
        // The first non-blank line settles the matter; later lines are not tried.
        break;
    }
    throw VelmorError(path + " is not a recording of a known format (SMI text export, Tobii Pro Lab data export, "
                             "EyeLink ASC, csv with time_ms or time_us, x, y); its first line reads: " +
                      (first.empty() ? std::string("(nothing: the file is empty)") : "\"" + first + "\""));
}

// Only the EyeLink reader takes the rules. The null result is left for a value outside the enum.
std::unique_ptr<RecordingReader> openRecording(const std::string& path, Format format, const StimulusRules& rules) {
    switch (format) {
        case Format::Smi: return detail::smiReader(path);
        case Format::Tobii: return detail::tobiiReader(path);
        case Format::EyeLink: return detail::eyeLinkReader(path, rules);
        case Format::Csv: return detail::csvReader(path);
    }
    return nullptr;
}

namespace detail {

void failAt(const LineReader& in, const std::string& what) {
    throw VelmorError(in.path() + ", line " + platform::intToText(in.lineNumber()) + ": " + what);
}

// Copies the names into strings of its own, so the views passed in need not outlive the call.
void Columns::assign(const std::vector<std::string_view>& names) {
    names_.clear();
    for (const auto n : names) names_.emplace_back(trimmed(n));
}

int Columns::find(std::string_view name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return static_cast<int>(i);
    return -1;
}

// An index of -1 passes, so a group of absent columns asks for nothing. With 5 fields and
// last_index 6, the message says 5 fields where 7 are needed.
void Row::require(int last_index) const {
    if (last_index >= static_cast<int>(fields_.size()))
        failAt(in_, "too few fields: " + platform::intToText(static_cast<std::int64_t>(fields_.size())) +
                        " where the column \"" + columns_.name(last_index) + "\" needs " +
                        platform::intToText(last_index + 1));
}

// A row that is too short reads as empty here, just like an absent column; call require first
// where the two must differ.
std::string_view Row::text(int index) const {
    if (index < 0 || index >= static_cast<int>(fields_.size())) return {};
    return trimmed(fields_[static_cast<std::size_t>(index)]);
}

void Row::notNumber(int index) const {
    failAt(in_, "column \"" + columns_.name(index) + "\" (field " + platform::intToText(index + 1) + "): \"" +
                    std::string(text(index).substr(0, 40)) + "\" is not a number");
}

double Row::number(int index) const {
    const std::string_view t = text(index);
    // An empty field is lost data, not an error, and becomes NaN.
    if (t.empty()) return kLost;
    const auto value = readNumber(t, comma_);
    if (!value) notNumber(index);
    return *value;
}

// Unlike number, this refuses an empty field. The index must be a real column, because both
// failures look up its name.
std::int64_t Row::timeMicros(int index, std::int64_t micros_per_unit) const {
    const auto value = readTimeMicros(text(index), micros_per_unit);
    if (!value) {
        if (text(index).empty()) failAt(in_, "column \"" + columns_.name(index) + "\" has no time stamp");
        notNumber(index);
    }
    return *value;
}

// Gives -1 when the eye has no columns at all, which require lets through.
int EyeColumns::last() const { return std::max({x, y, pupil, validity, ux, uy, uz}); }

// Leaves validation as it was and does not read the validity column.
void readEyeNumbers(const Row& row, const EyeColumns& c, EyeValues& e) {
    e.x = row.number(c.x);
    e.y = row.number(c.y);
    e.pupil = row.number(c.pupil);
    e.user_x = row.number(c.ux);
    e.user_y = row.number(c.uy);
    e.user_z = row.number(c.uz);
}

void LineRecordingReader::show(std::string_view name) {
    // Repeating the name already shown does not count as a change. Going from "a" to nothing and
    // back to "a" counts two.
    if (name == stimulus_) return;
    stimulus_.assign(name);
    ++change_;
}

void LineRecordingReader::mark(Sample& sample) const {
    // The sample points at the reader's own string instead of holding a copy. After the next show
    // it reads the new name, and it must not be used once the reader is gone.
    sample.stimulus = stimulus_.empty() ? nullptr : &stimulus_;
    sample.stimulus_change = change_;
}

}  // namespace detail
}  // namespace velmor::convert
