/*
 * Turns the raw bytes of a recording into lines, fields, numbers and times. LineReader keeps a
 * buffer that fill() extends by blocks and next() cuts into lines, so a line is a view into that
 * buffer. splitFields and splitBlanks return views into their input in turn, while splitQuoted
 * builds new strings. The date readers share one path: digits and validDate check the date,
 * readClock consumes the time of day, and epochMillis does the arithmetic on values already
 * checked. Text that does not parse gives an empty optional or false, whereas a failed read or
 * UTF-16 input throws.
 */
#include "convert/text_fields.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace velmor::convert {

namespace {

// Bytes asked for per read, 1 MiB; a longer line makes the buffer grow by further blocks.
constexpr std::size_t kBlock = 1 << 20;

// Compares characters directly, so the locale plays no part and a negative char is simply not a
// digit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `n` digits at the start of `text` as a number, or nothing.
std::optional<int> digits(std::string_view text, std::size_t n) {
    // Whatever follows the `n` digits is left for the caller to check: "2023-03" with n = 4 gives
    // 2023.
    if (text.size() < n) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!isDigit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool validDate(int year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays. The lower bound of 1970 keeps the dates from
    // lying before the epoch.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    // Century years are leap years only when divisible by 400: 2000 has a 29 February, 2100 has
    // none.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// hh:mm[:ss[.fff]] at the start of `text`; the rest of the text is left in `text`.
bool readClock(std::string_view& text, int& hour, int& minute, int& second, int& millis, bool seconds_required) {
    const auto h = digits(text, 2);
    // The size test must come before text[2]. On failure `text` and the outputs may already be
    // changed, so callers give up when this returns false.
    if (!h || text.size() < 5 || text[2] != ':') return false;
    const auto m = digits(text.substr(3), 2);
    if (!m) return false;
    hour = *h, minute = *m, second = 0, millis = 0;
    text.remove_prefix(5);
    if (!text.empty() && text[0] == ':') {
        const auto s = digits(text.substr(1), 2);
        if (!s) return false;
        second = *s;
        text.remove_prefix(3);
        if (!text.empty() && (text[0] == '.' || text[0] == ',')) {
            text.remove_prefix(1);
            std::size_t n = 0;
            // The weights run 100, 10, 1, 0: ".25" gives 250 ms, and ".1239" gives 123 because
            // digits after the third are consumed but not counted.
            int scale = 100;
            while (n < text.size() && isDigit(text[n])) {
                if (scale > 0) millis += (text[n] - '0') * scale;
                scale /= 10;
                ++n;
            }
            if (n == 0) return false;
            text.remove_prefix(n);
        }
    } else if (seconds_required) {
        return false;
    }
    // A second of 60 is let through for leap seconds; epochMillis then counts it as the first
    // second of the next minute.
    return hour < 24 && minute < 60 && second < 61;
}

}  // namespace

LineReader::LineReader(const std::string& path) : path_(path), fd_(platform::openRegularFile(path)) {
    struct stat info {};
    // When fstat fails the total stays 0 and reading goes on regardless.
    if (::fstat(fd_.get(), &info) == 0) total_ = static_cast<std::uint64_t>(info.st_size);
}

bool LineReader::fill() {
    if (eof_) return false;
    // Dropping the part already handed out moves the unread rest to the front. This invalidates
    // earlier views of the buffer, which is why a line lasts only until the next call.
    buffer_.erase(0, pos_);
    pos_ = 0;
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kBlock);
    ssize_t n;
    // A read interrupted by a signal is repeated instead of being reported as an error.
    do {
        n = ::read(fd_.get(), buffer_.data() + old, kBlock);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw VelmorError("cannot read " + path_ + ": " + std::strerror(errno));
    // A read may return less than a block, so the buffer is cut back to the bytes that came. Zero
    // bytes mark the end of the file.
    buffer_.resize(old + static_cast<std::size_t>(n));
    if (n == 0) eof_ = true;
    if (!started_ && buffer_.size() >= 2) {
        // char may be signed, so the bytes are compared as unsigned values.
        const auto b0 = static_cast<unsigned char>(buffer_[0]), b1 = static_cast<unsigned char>(buffer_[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF))
            throw VelmorError(path_ + " is UTF-16 text: save it as UTF-8 and convert it again");
    }
    // The three-byte mark cannot be judged on fewer bytes unless the file has ended, so a very
    // short first read leaves the question open.
    if (!started_ && (buffer_.size() >= 3 || eof_)) {
        started_ = true;
        if (buffer_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            pos_ = 3;
            // The mark counts as consumed, so that bytesRead() can still reach bytesTotal().
            consumed_ += 3;
        }
    }
    return n > 0;
}

bool LineReader::next(std::string_view& line) {
    for (;;) {
        const std::size_t end = buffer_.find('\n', pos_);
        // A last line without a line end is handed out only once the end of the file is known;
        // until then it may be just the start of a longer line. A file that ends in a line end
        // yields no extra empty line.
        if (end != std::string::npos || (eof_ && pos_ < buffer_.size())) {
            const std::size_t stop = end == std::string::npos ? buffer_.size() : end;
            line = std::string_view(buffer_).substr(pos_, stop - pos_);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Counted from `stop`, not from the shortened view, so a removed '\r' is included
            // along with the '\n'.
            consumed_ += stop - pos_ + (end == std::string::npos ? 0 : 1);
            pos_ = end == std::string::npos ? buffer_.size() : end + 1;
            ++line_number_;
            return true;
        }
        if (eof_) return false;
        // The result is not needed: the loop searches again, and at the end of the file eof_
        // decides.
        fill();
    }
}

void splitFields(std::string_view line, char separator, std::vector<std::string_view>& fields) {
    // There is at least one field afterwards: an empty line gives a single empty one, and "a,,b"
    // split at ',' gives three.
    fields.clear();
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = line.find(separator, start);
        if (at == std::string_view::npos) {
            fields.push_back(line.substr(start));
            return;
        }
        fields.push_back(line.substr(start, at - start));
        start = at + 1;
    }
}

bool splitQuoted(std::string_view line, char separator, std::vector<std::string>& fields) {
    fields.clear();
    fields.emplace_back();
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one. The quoted text "a""b"
            // thus becomes a"b, with ++i skipping the second quote of the pair.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return !quoted;
}

void splitBlanks(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Trailing blanks end the text without a new field, and this test keeps that empty piece
        // out.
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
}

// Removes only blanks and tabs. The result is a view into the same text, so it lives no longer
// than its source.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::optional<double> readNumber(std::string_view text, bool comma) {
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    // Declared out here because `text` may point into it until the parsing below is done.
    std::string copy;
    // from_chars takes a minus sign but no plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    if (comma && text.find(',') != std::string_view::npos) {
        copy.assign(text);
        // Every comma is replaced, so "1,234,5" becomes "1.234.5", which fails the test for unread
        // text below instead of passing as a number.
        for (char& c : copy)
            if (c == ',') c = '.';
        text = copy;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be used up: "12px" is no number.
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec != std::errc()) return std::nullopt;  // beyond the range of a double as well
    return value;
}

std::optional<std::int64_t> readInteger(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses a lone "+", a fraction such as "12.0" and values beyond 64 bits.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Works in integers throughout, so no precision is lost to floating point. "12.3456" at 1000 per
// unit: the whole part gives 12000, the fraction adds 3000 + 400 + 50 + 6 = 3456 tenths, rounded
// to 346, and the result is 12346.
std::optional<std::int64_t> readTimeMicros(std::string_view text, std::int64_t micros_per_unit) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::int64_t whole = 0;
    std::size_t i = 0;
    while (i < text.size() && isDigit(text[i])) {
        if (__builtin_mul_overflow(whole, 10, &whole) || __builtin_add_overflow(whole, text[i] - '0', &whole))
            return std::nullopt;
        ++i;
    }
    // A digit is required before the decimal point, so ".5" is refused.
    if (i == 0) return std::nullopt;
    std::int64_t micros = 0;
    if (__builtin_mul_overflow(whole, micros_per_unit, &micros)) return std::nullopt;
    if (i < text.size()) {
        if (text[i] != '.' && text[i] != ',') return std::nullopt;
        ++i;
        // The fraction's digits in units of micros_per_unit, to whole microseconds.
        std::int64_t fraction_tenths = 0;  // the fraction in tenths of a microsecond, for rounding
        std::int64_t place = micros_per_unit * 10;
        const std::size_t first = i;
        while (i < text.size() && isDigit(text[i])) {
            // Once `place` reaches 0 further digits add nothing, but they must still be digits.
            place /= 10;
            if (place > 0) fraction_tenths += (text[i] - '0') * place;
            ++i;
        }
        if (i != text.size() || i == first) return std::nullopt;
        micros += (fraction_tenths + 5) / 10;
    }
    // The sign is applied after rounding, so halves move away from zero: "-0.5" at 1 per unit
    // gives -1.
    return negative ? -micros : micros;
}

// Checks none of its arguments; the callers validate them first. Years are counted from March so
// that a leap day comes last. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080,
// and 4 * 146097 + 135080 - 719468 gives day 0.
std::int64_t epochMillis(int year, int month, int day, int hour, int minute, int second, int millis) {
    // Days from the civil date (Howard Hinnant's algorithm).
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = static_cast<unsigned>((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1);
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
    return ((days * 24 + hour) * 60 + minute) * 60000 + static_cast<std::int64_t>(second) * 1000 + millis;
}

std::optional<std::int64_t> readIsoDate(std::string_view text) {
    text = trimmed(text);
    const auto year = digits(text, 4);
    // The length test protects the fixed positions read after it.
    if (!year || text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto month = digits(text.substr(5), 2), day = digits(text.substr(8), 2);
    if (!month || !day || !validDate(*year, *month, *day)) return std::nullopt;
    text.remove_prefix(10);
    int hour = 0, minute = 0, second = 0, millis = 0;
    if (!text.empty()) {
        if (text[0] != 'T' && text[0] != 't' && text[0] != ' ') return std::nullopt;
        text.remove_prefix(1);
        if (!readClock(text, hour, minute, second, millis, false)) return std::nullopt;
    }
    std::int64_t offset_minutes = 0;
    if (!text.empty()) {
        if (text == "Z" || text == "z") {
            text = {};
        } else if (text[0] == '+' || text[0] == '-') {
            const int sign = text[0] == '-' ? -1 : 1;
            text.remove_prefix(1);
            const auto oh = digits(text, 2);
            if (!oh) return std::nullopt;
            text.remove_prefix(2);
            int om = 0;
            if (!text.empty() && text[0] == ':') text.remove_prefix(1);
            if (!text.empty()) {
                const auto m = digits(text, 2);
                // Exactly two digits may remain for the minutes, so text after the offset is
                // refused.
                if (!m || text.size() != 2) return std::nullopt;
                om = *m;
                text = {};
            }
            if (*oh > 23 || om > 59) return std::nullopt;
            offset_minutes = sign * (*oh * 60 + om);
        } else {
            return std::nullopt;
        }
    }
    // A clock east of UTC runs ahead, so its offset is subtracted: 10:25+01:00 is 09:25 UTC. A
    // date alone means midnight.
    return epochMillis(*year, *month, *day, hour, minute, second, millis) - offset_minutes * 60000;
}

std::optional<std::int64_t> readDateAndTime(std::string_view date, std::string_view time) {
    date = trimmed(date);
    time = trimmed(time);
    std::optional<int> year, month, day;
    // The second separator must repeat the first, so "2023-03/08" matches neither form.
    if (date.size() == 10 && (date[4] == '-' || date[4] == '/') && date[7] == date[4]) {
        year = digits(date, 4), month = digits(date.substr(5), 2), day = digits(date.substr(8), 2);
    } else if (date.size() == 10 && date[2] == '.' && date[5] == '.') {
        day = digits(date, 2), month = digits(date.substr(3), 2), year = digits(date.substr(6), 4);
    }
    // Also catches a date that matched neither form, as its parts are still empty.
    if (!year || !month || !day || !validDate(*year, *month, *day)) return std::nullopt;
    int hour = 0, minute = 0, second = 0, millis = 0;
    if (!readClock(time, hour, minute, second, millis, true) || !time.empty()) return std::nullopt;
    return epochMillis(*year, *month, *day, hour, minute, second, millis);
}

std::optional<std::int64_t> readSmiDate(std::string_view text) {
    text = trimmed(text);
    const std::size_t blank = text.find_first_of(" \t");
    if (blank == std::string_view::npos) return std::nullopt;
    // Further blanks before the time are trimmed by readDateAndTime, which also requires the
    // seconds.
    return readDateAndTime(text.substr(0, blank), text.substr(blank + 1));
}

std::optional<std::int64_t> readEyeLinkDate(std::string_view text) {
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::string_view> parts;
    // Splitting at runs of blanks copes with the padding before a one-digit day. The weekday in
    // parts[0] is not checked.
    splitBlanks(text, parts);
    if (parts.size() != 5) return std::nullopt;
    int month = 0;
    for (int m = 0; m < 12; ++m)
        if (parts[1] == kMonths[m]) month = m + 1;
    const auto day = readInteger(parts[2]);
    const auto year = readInteger(parts[4]);
    // The upper bounds are tested before the casts, so a huge positive value cannot wrap to a
    // plausible int.
    if (month == 0 || !day || !year || *year > 9999 || *day > 31 || !validDate(static_cast<int>(*year), month, static_cast<int>(*day)))
        return std::nullopt;
    std::string_view clock = parts[3];
    int hour = 0, minute = 0, second = 0, millis = 0;
    if (!readClock(clock, hour, minute, second, millis, true) || !clock.empty()) return std::nullopt;
    return epochMillis(static_cast<int>(*year), month, static_cast<int>(*day), hour, minute, second, millis);
}

}  // namespace velmor::convert
