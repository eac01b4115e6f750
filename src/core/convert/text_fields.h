// The text of a recording as its readers take it apart: lines read in blocks from the file,
// fields split at a separator, numbers and times read exactly, and the dates of the vendors'
// headers and of ISO 8601 turned into milliseconds since the epoch.
#pragma once

#include "platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::convert {

// Reads a text file line by line in blocks: a line is handed out without its line end (LF,
// CRLF), a UTF-8 byte order mark at the start is dropped, and a UTF-16 file is refused.
class LineReader {
public:
    explicit LineReader(const std::string& path);
    // The next line, valid until the next call; false at the end of the file.
    bool next(std::string_view& line);
    // The 1-based number of the line last handed out.
    std::int64_t lineNumber() const noexcept { return line_number_; }
    std::uint64_t bytesRead() const noexcept { return consumed_; }
    std::uint64_t bytesTotal() const noexcept { return total_; }
    const std::string& path() const noexcept { return path_; }

private:
    bool fill();

    std::string path_;
    platform::FileDescriptor fd_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool eof_ = false;
    bool started_ = false;
    std::int64_t line_number_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint64_t total_ = 0;
};

// `line` split at every `separator` (fields kept as they stand, empty ones included).
void splitFields(std::string_view line, char separator, std::vector<std::string_view>& fields);
// `line` split at every `separator` outside double quotes; a quoted field loses its quotes and a
// doubled quote inside it stands for one (RFC 4180). False when a quote is left open.
bool splitQuoted(std::string_view line, char separator, std::vector<std::string>& fields);
// `line` split at runs of blanks and tabs (no empty fields).
void splitBlanks(std::string_view line, std::vector<std::string_view>& fields);

std::string_view trimmed(std::string_view text);

// A real number in decimal or exponent notation (with a comma as the decimal point when
// `comma` allows it); "nan" reads as NaN. Nothing when the text is not a number.
std::optional<double> readNumber(std::string_view text, bool comma = false);
// A whole decimal number, optionally signed.
std::optional<std::int64_t> readInteger(std::string_view text);
// A time stamp of decimal digits, optionally with a fraction (point or comma), in units of
// `micros_per_unit` microseconds, as whole microseconds (the fraction rounded half up). Nothing
// when the text is not such a number or overflows.
std::optional<std::int64_t> readTimeMicros(std::string_view text, std::int64_t micros_per_unit);

// Milliseconds since the epoch of a civil date and time in UTC.
std::int64_t epochMillis(int year, int month, int day, int hour, int minute, int second, int millis);
// An ISO 8601 date and time: YYYY-MM-DD, optionally followed by T or a blank and hh:mm, hh:mm:ss
// or hh:mm:ss.fff, optionally followed by Z or an offset ±hh:mm (±hhmm, ±hh). A time without a
// zone is UTC. Nothing when the text has another form or names no real date.
std::optional<std::int64_t> readIsoDate(std::string_view text);
// SMI's header date: DD.MM.YYYY hh:mm:ss.
std::optional<std::int64_t> readSmiDate(std::string_view text);
// EyeLink's header date: "Wed Mar  8 09:25:20 2023".
std::optional<std::int64_t> readEyeLinkDate(std::string_view text);
// A date alone (YYYY-MM-DD, YYYY/MM/DD or DD.MM.YYYY) and a time of day (hh:mm:ss[.fff]).
std::optional<std::int64_t> readDateAndTime(std::string_view date, std::string_view time);

}  // namespace velmor::convert
