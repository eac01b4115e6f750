#include "export/exporter.h"

#include "db/database.h"
#include "platform.h"
#include "mapping/srcml_handler.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

namespace velmor::exporter {

namespace fs = std::filesystem;

namespace {

// --- Code points -----------------------------------------------------------------------
// Positions in a line count code points. A byte that is not part of well-formed UTF-8 is
// kept as a code point of its own above the Unicode range, so that a line decoded and
// encoded again gives back its bytes unchanged.
constexpr char32_t kRawByte = 0x110000;

std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        }
        bool ok = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(kRawByte + b0);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp >= kRawByte) {
        out.push_back(static_cast<char>(cp - kRawByte));
    } else if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encodeUtf8(const std::u32string& s) {
    std::string out;
    out.reserve(s.size());
    for (const char32_t cp : s) appendUtf8(out, cp);
    return out;
}

// --- Rows ------------------------------------------------------------------------------

std::optional<std::int64_t> wholeNumber(const sqlite::Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) {
        // A column of integer affinity keeps a real only when it is not a whole number
        // that fits; the test still guards rows written by other programs.
        if (*d >= -9.2e18 && *d <= 9.2e18 && *d == static_cast<double>(static_cast<std::int64_t>(*d)))
            return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

// A token as it is quoted in the lines on standard output: one line, whatever it holds.
std::string quotedToken(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
                    out += buf;
                } else {
                    out.push_back(c);
                }
        }
    }
    out += "'";
    return out;
}

std::string valueText(const sqlite::Value& v) {
    if (sqlite::isNull(v)) return "NULL";
    if (const auto* i = std::get_if<std::int64_t>(&v)) return platform::intToText(*i);
    if (const auto* d = std::get_if<double>(&v)) return platform::realToText(*d);
    return quotedToken(std::get<std::string>(v));
}

std::string skippedLine(const std::string& what, const std::string& why) { return "skipped " + what + ": " + why; }

void reportSkipped(const std::string& what, const std::string& why) { std::cout << skippedLine(what, why) << '\n'; }

// --- Files -----------------------------------------------------------------------------

bool somethingAt(const std::string& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

std::string reason(const std::error_code& ec) { return ec ? ec.message() : std::string("unknown error"); }

// Writes `path` through a neighbour file renamed into place, so that a failure never
// leaves part of a file under its name, nor destroys the file it replaces.
template <typename Write>
void writeWhole(const std::string& path, const std::string& what, Write&& write) {
    const std::string part = path + ".part";
    {
        errno = 0;
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out) throw VelmorError("cannot write " + what + " " + path + ": " + std::strerror(errno ? errno : EIO));
        write(out);
        out.flush();
        out.close();
        if (!out) {
            const int err = errno ? errno : EIO;
            std::error_code ignored;
            fs::remove(part, ignored);
            throw VelmorError("cannot write " + what + " " + path + ": " + std::strerror(err));
        }
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw VelmorError("cannot write " + what + " " + path + ": " + reason(ec));
    }
}

// The length of the unit step at the front of a token XPath: up to and including the
// first "]" outside a string literal, or all of it.
std::size_t unitStepLength(std::string_view xpath) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t close = std::min(xpath.find(']', from), xpath.size());
        const std::string_view before = xpath.substr(from, close - from);
        const std::size_t quote = std::min(before.find('\''), before.find('"'));
        if (quote == std::string_view::npos) return close == xpath.size() ? close : close + 1;
        // A literal opens before the "]": go on after its end, if it has one.
        const std::size_t end = xpath.find(before[quote], from + quote + 1);
        if (end == std::string_view::npos) return xpath.size();
        from = end + 1;
    }
}

// Looks unit steps up by view, without a copy per row.
struct StepHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view step) const { return std::hash<std::string_view>{}(step); }
};

// One mark already in a line: its first and last position and its token.
struct Span {
    std::size_t start;
    std::size_t end;
    const std::string* token;
};

// A line of the unit text as it was, with the marks inserted so far and their spans. Lines
// of ASCII text are marked as they are; others as code points.
template <typename Text>
struct MarkedLine {
    Text original;
    Text text;
    std::vector<Span> spans;
};

template <typename Text>
Text markTag(bool open) {
    const std::string_view tag = open ? "<MARK>" : "</MARK>";
    return Text(tag.begin(), tag.end());
}

enum class Marking { Marked, SameToken, BeyondEnd, NotAtColumn, Overlap };

// The leftmost occurrence of `token` in `text` whose span holds `column` (0-based).
template <typename Text>
std::optional<std::size_t> occurrenceAt(const Text& text, const Text& token, std::size_t column) {
    const std::size_t len = token.size();
    for (std::size_t s = column + 1 >= len ? column + 1 - len : 0; s <= column; ++s) {
        if (s + len <= text.size() && text.compare(s, len, token) == 0) return s;
    }
    return std::nullopt;
}

// Marks the leftmost occurrence of `token` that covers `column` (0-based), unless a mark of
// the same token covers it already, or no occurrence covers it, or the occurrence reaches
// into a mark made before (marks go in from right to left, so only the text left of the
// leftmost mark still has its first positions).
template <typename Text>
Marking markToken(MarkedLine<Text>& line, const Text& token, const std::string& token_text, std::size_t column) {
    const Text& original = line.original;
    if (column >= original.size()) return Marking::BeyondEnd;
    if (std::any_of(line.spans.begin(), line.spans.end(), [&](const Span& s) {
            return s.start <= column && column <= s.end && *s.token == token_text;
        }))
        return Marking::SameToken;

    const std::size_t len = token.size();
    const std::optional<std::size_t> start = occurrenceAt(original, token, column);
    if (!start) return Marking::NotAtColumn;
    if (std::any_of(line.spans.begin(), line.spans.end(), [&](const Span& s) { return *start + len > s.start; }))
        return Marking::Overlap;

    line.text.insert(*start + len, markTag<Text>(false));
    line.text.insert(*start, markTag<Text>(true));
    line.spans.push_back({*start, *start + len - 1, &token_text});
    return Marking::Marked;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::size_t> findMarkRun(std::string_view line, std::string_view token, std::size_t column) {
    if (token.empty()) return std::nullopt;
    if (isAscii(line)) {
        // Other text never occurs in an ASCII line.
        if (column >= line.size() || !isAscii(token)) return std::nullopt;
        return occurrenceAt(line, token, column);
    }
    const std::u32string text = decodeUtf8(line);
    if (column >= text.size()) return std::nullopt;
    return occurrenceAt(text, decodeUtf8(token), column);
}

std::string escapeLine(std::string_view line) {
    // In one pass: each "<" and ">" is escaped as it is copied, and an escaped mark tag is
    // turned back as soon as it ends the text written. Neither escaped tag can overlap itself
    // or the other, and a tag turned back ends in ">", which neither holds, so this finds the
    // same tags as escaping the whole line first and then replacing each kind of tag in turn.
    // Most lines hold none of the characters concerned: each is looked for with memchr.
    if (line.find('<') == std::string_view::npos && line.find('>') == std::string_view::npos &&
        line.find('&') == std::string_view::npos)
        return std::string(line);
    constexpr std::string_view kOpen = "&lt;MARK&gt;";
    constexpr std::string_view kClose = "&lt;/MARK&gt;";
    std::string text;
    text.reserve(line.size() + line.size() / 4 + 16);
    const auto endsWith = [&](std::string_view tail) {
        return text.size() >= tail.size() && std::string_view(text).substr(text.size() - tail.size()) == tail;
    };
    std::size_t i = 0;
    while (i < line.size()) {
        // Plain text up to the next character that is escaped or may end an escaped tag.
        const std::size_t from = i;
        while (i < line.size() && line[i] != '<' && line[i] != '>' && line[i] != ';') ++i;
        text.append(line.substr(from, i - from));
        if (i == line.size()) break;
        const char c = line[i++];
        text.append(c == '<' ? "&lt;" : c == '>' ? "&gt;" : ";");
        if (endsWith(kOpen)) {
            text.resize(text.size() - kOpen.size());
            text.append("<MARK>");
        } else if (endsWith(kClose)) {
            text.resize(text.size() - kClose.size());
            text.append("</MARK>");
        }
    }
    return text;
}

void appendEscapedText(std::string& out, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = text.find_first_of("<>", i);
        if (next == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, next - i));
        out.append(text[next] == '<' ? "&lt;" : "&gt;");
        i = next + 1;
    }
}

std::size_t codePointOffset(std::string_view line, std::size_t code_points) {
    if (isAscii(line)) return std::min(code_points, line.size());
    // The bytes each code point takes as the decoder read it: a byte kept as it is takes one.
    const std::u32string text = decodeUtf8(line);
    std::size_t offset = 0;
    for (std::size_t k = 0; k < code_points && k < text.size(); ++k) {
        const char32_t cp = text[k];
        offset += cp >= kRawByte ? 1 : cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    return offset;
}

namespace {

// Appends the line that names a location on standard output, without its line end.
void appendLocation(std::string& out, const TokenLocation& location) {
    char number[24];
    const auto appendNumber = [&](std::int64_t n) {
        out.append(number, static_cast<std::size_t>(std::to_chars(number, number + sizeof number, n).ptr - number));
    };
    out.push_back('(');
    appendNumber(location.line);
    out.append(", ");
    appendNumber(location.column);
    out.append(", ");
    // Most tokens need no escape: write them as they are.
    if (std::all_of(location.token.begin(), location.token.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && c != '\\' && c != '\'';
        })) {
        out.push_back('\'');
        out.append(location.token);
        out.push_back('\'');
    } else {
        out.append(quotedToken(location.token));
    }
    out.push_back(')');
}

}  // namespace

std::string formatLocation(const TokenLocation& location) {
    std::string text;
    appendLocation(text, location);
    return text;
}

std::string unitStep(std::string_view xpath) { return std::string(xpath.substr(0, unitStepLength(xpath))); }

std::string getFilenameFromXpath(std::string_view xpath_expr) {
    // The literal(s) of the step in order: 'name', "name" or concat('a', "'", 'b').
    const std::string step = unitStep(xpath_expr);
    std::string path;
    char quote = 0;
    for (const char c : step) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                path.push_back(c);
        } else if (c == '\'' || c == '"') {
            quote = c;
        }
    }
    const auto sep = path.find_last_of("/\\");
    if (sep != std::string::npos) return path.substr(sep + 1);
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 2 && letter(path[0]) && path[1] == ':') return path.substr(2);
    return path;
}

std::optional<std::string> unitStepFilename(std::string_view step) {
    constexpr std::string_view kHead = "//src:unit[@filename=";
    if (step.substr(0, kHead.size()) != kHead || step.size() < kHead.size() + 1 || step.back() != ']')
        return std::nullopt;
    std::string_view rest = step.substr(kHead.size(), step.size() - kHead.size() - 1);

    const auto skipBlanks = [&] {
        while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\r' || rest[0] == '\n'))
            rest.remove_prefix(1);
    };
    // One string literal at the front of `rest`, appended to `value`.
    const auto literal = [&](std::string& value) {
        if (rest.empty() || (rest[0] != '\'' && rest[0] != '"')) return false;
        const auto close = rest.find(rest[0], 1);
        if (close == std::string_view::npos) return false;
        value.append(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
        return true;
    };

    std::string value;
    if (literal(value)) return rest.empty() ? std::optional<std::string>(value) : std::nullopt;

    constexpr std::string_view kConcat = "concat(";
    if (rest.substr(0, kConcat.size()) != kConcat) return std::nullopt;
    rest.remove_prefix(kConcat.size());
    int arguments = 0;
    for (;;) {
        skipBlanks();
        if (!literal(value)) return std::nullopt;
        ++arguments;
        skipBlanks();
        if (rest.empty()) return std::nullopt;
        if (rest[0] == ',') {
            rest.remove_prefix(1);
            continue;
        }
        if (rest[0] != ')') return std::nullopt;
        rest.remove_prefix(1);
        break;
    }
    // concat() of one argument is an error of the expression, left to the evaluator to report.
    if (arguments < 2 || !rest.empty()) return std::nullopt;
    return value;
}

std::vector<std::string> UnitTexts::operator()(const std::string& unit_step) {
    const auto filename = unitStepFilename(unit_step);
    if (!filename) return archive_.getFileUnitText(unit_step);
    if (!indexed_) {
        // Two evaluations over the whole archive, in place of one per unit step.
        const auto names = archive_.selectStrings("//src:unit[@filename]/@filename");
        auto texts = archive_.selectStrings("//src:unit[@filename]");
        if (names.size() != texts.size())
            throw VelmorError("the units of " + archive_.archivePath() + " and their file names do not pair up");
        by_filename_.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) by_filename_.try_emplace(names[i], std::move(texts[i]));
        indexed_ = true;
    }
    const auto it = by_filename_.find(*filename);
    if (it == by_filename_.end())
        throw VelmorError(archive_.archivePath() + ": no unit of the archive has the file name " + *filename);
    return unitTextLines(it->second);
}

Page generateHighlightedFile(const std::string& output_working_dir, const std::string& filename,
                             std::vector<std::string>& source_contents,
                             const std::vector<TokenLocation>& token_locations) {
    std::cout << "processing: " << filename << '\n';

    // Triples handled on the current line (they come line by line): (column, token).
    std::int64_t handled_line = 0;
    std::vector<std::pair<std::int64_t, const std::string*>> handled;
    // The lines being marked; written back into source_contents at the end.
    std::unordered_map<std::size_t, MarkedLine<std::string>> ascii_lines;
    std::unordered_map<std::size_t, MarkedLine<std::u32string>> other_lines;
    Page page;
    const std::size_t line_count = source_contents.size();

    for (const TokenLocation& loc : token_locations) {
        if (loc.line != handled_line) {
            handled.clear();
            handled_line = loc.line;
        }
        if (std::any_of(handled.begin(), handled.end(),
                        [&](const auto& h) { return h.first == loc.column && *h.second == loc.token; }))
            continue;
        handled.emplace_back(loc.column, &loc.token);

        const auto skip = [&](const std::string& why) {
            reportSkipped(formatLocation(loc) + " in " + filename, why);
            ++page.skipped_rows;
        };
        if (loc.line < 1 || static_cast<std::uint64_t>(loc.line) > line_count) {
            skip("line " + platform::intToText(loc.line) + " is not a line of the file, which has " +
                 platform::intToText(static_cast<std::int64_t>(line_count)));
            continue;
        }
        if (loc.column < 1) {
            skip("column " + platform::intToText(loc.column) + " is before the first column");
            continue;
        }
        if (loc.token.empty()) {
            skip("the token is empty");
            continue;
        }

        const auto line_index = static_cast<std::size_t>(loc.line - 1);
        const std::string& source = source_contents[line_index];
        const auto column = static_cast<std::size_t>(loc.column - 1);
        auto ascii = ascii_lines.find(line_index);
        auto other = other_lines.find(line_index);
        if (ascii == ascii_lines.end() && other == other_lines.end()) {
            if (isAscii(source)) {
                ascii = ascii_lines.emplace(line_index, MarkedLine<std::string>{source, source, {}}).first;
            } else {
                std::u32string text = decodeUtf8(source);
                other = other_lines.emplace(line_index, MarkedLine<std::u32string>{text, text, {}}).first;
            }
        }
        Marking marking = Marking::NotAtColumn;
        if (ascii != ascii_lines.end()) {
            if (column >= ascii->second.original.size())
                marking = Marking::BeyondEnd;
            else if (isAscii(loc.token))  // other text never occurs in an ASCII line
                marking = markToken(ascii->second, loc.token, loc.token, column);
        } else {
            marking = markToken(other->second, decodeUtf8(loc.token), loc.token, column);
        }

        switch (marking) {
            case Marking::Marked:
            case Marking::SameToken:
                break;
            case Marking::BeyondEnd:
                skip("column " + platform::intToText(loc.column) + " is beyond the end of line " +
                     platform::intToText(loc.line));
                break;
            case Marking::NotAtColumn:
                skip("the token is not at column " + platform::intToText(loc.column) + " of line " +
                     platform::intToText(loc.line));
                break;
            case Marking::Overlap:
                skip("the token overlaps a token marked before on line " + platform::intToText(loc.line));
                break;
        }
    }
    for (auto& [line_index, line] : ascii_lines) source_contents[line_index] = std::move(line.text);
    for (auto& [line_index, line] : other_lines) source_contents[line_index] = encodeUtf8(line.text);

    page.path = writeNewPage(output_working_dir, filename, [&](const PagePut& put) {
        put("<HTML><HEAD><SCRIPT src=\"run_prettify.js\"></SCRIPT><TITLE>");
        put(filename);
        put("</TITLE></HEAD><BODY>\n<PRE><CODE class=\"prettyprint\">\n");
        for (const std::string& line : source_contents) put(escapeLine(line));
        put("</CODE></PRE>\n</BODY></HTML>\n");
    });
    return page;
}

std::string writeNewPage(const std::string& folder, const std::string& filename,
                         const std::function<void(const PagePut&)>& write) {
    // The page name: the file name up to its first ".", "-" and the current second, once
    // no file has that name. The page is created only where nothing is, so a page written
    // meanwhile by another export is never replaced either.
    const std::string stem = filename.substr(0, filename.find('.'));
    std::string path;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, std::fclose);
    for (;;) {
        path = platform::joinPath(folder, stem + "-" + platform::intToText(platform::epochSecondsRounded()) + ".html");
        file.reset(std::fopen(path.c_str(), "wbx"));
        if (file) break;
        if (errno != EEXIST) throw VelmorError("cannot write the page " + path + ": " + std::strerror(errno));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    // A page that cannot be written whole is removed.
    write([&](std::string_view text) { std::fwrite(text.data(), 1, text.size(), file.get()); });
    const bool failed = std::ferror(file.get()) != 0;
    const int err = errno;
    if (std::fclose(file.release()) != 0 || failed) {
        std::error_code ignored;
        fs::remove(path, ignored);
        throw VelmorError("cannot write the page " + path + ": " + std::strerror(failed ? err : errno));
    }
    return path;
}

void prepareRunFolder(const std::string& output_working_dir) {
    std::error_code ec;
    if (!somethingAt(output_working_dir)) {
        fs::create_directory(output_working_dir, ec);
        if (ec) throw VelmorError("cannot create the run folder " + output_working_dir + ": " + reason(ec));
    } else if (!fs::is_directory(output_working_dir, ec)) {
        throw VelmorError("cannot write into " + output_working_dir + ": it is not a folder");
    }
}

void copyPageScript(const std::string& page_script_path, const std::string& folder) {
    std::error_code ec;
    const std::string script_copy = platform::joinPath(folder, "run_prettify.js");
    std::ifstream script(page_script_path, std::ios::binary);
    if (!script || fs::is_directory(page_script_path, ec))
        throw VelmorError("cannot read the page script " + page_script_path);
    writeWhole(script_copy, "the page script", [&](std::ofstream& out) {
        if (script.peek() != std::ifstream::traits_type::eof()) out << script.rdbuf();
    });
}

void writeFileWhole(const std::string& path, const std::string& what, std::string_view content) {
    writeWhole(path, what, [&](std::ofstream& out) { out.write(content.data(), static_cast<std::streamsize>(content.size())); });
}

namespace {

// A run's locations by unit step, the steps in order of first appearance; each location is
// printed as it is added.
class UnitGroups {
public:
    UnitGroups() = default;
    UnitGroups(const UnitGroups&) = delete;
    UnitGroups& operator=(const UnitGroups&) = delete;
    ~UnitGroups() { flush(); }

    // Prints a line on standard output, after the lines printed before it.
    void print(std::string_view line) {
        printed_.append(line);
        endLine();
    }

    void add(TokenLocation loc, std::string_view xpath) {
        appendLocation(printed_, loc);
        endLine();
        const std::string_view step = xpath.substr(0, unitStepLength(xpath));
        auto it = index_.find(step);
        if (it == index_.end()) {
            it = index_.emplace(std::string(step), units_.size()).first;
            units_.emplace_back(std::string(step), std::vector<TokenLocation>{});
        }
        units_[it->second].second.push_back(std::move(loc));
    }

    // One page per unit step, then the page script.
    void writePages(const UnitTextSource& unit_text, const std::string& output_working_dir,
                    const std::string& page_script_path, RunPages& result) {
        flush();
        for (auto& [step, locations] : units_) {
            orderForMarking(locations);
            const std::string filename = getFilenameFromXpath(step);
            std::vector<std::string> lines;
            try {
                lines = unit_text(step);
            } catch (const std::exception& e) {
                throw VelmorError("cannot read the unit of " + filename + " (" + step + "): " + e.what());
            }
            const Page page = generateHighlightedFile(output_working_dir, filename, lines, locations);
            ++result.pages;
            result.skipped_rows += page.skipped_rows;
        }

        copyPageScript(page_script_path, output_working_dir);

        std::cout << "DONE!" << std::endl;
    }

private:
    // Lines printed are written out in blocks of about this size.
    static constexpr std::size_t kPrintedMax = 64 * 1024;

    void endLine() {
        printed_.push_back('\n');
        if (printed_.size() >= kPrintedMax) flush();
    }

    void flush() {
        std::cout.write(printed_.data(), static_cast<std::streamsize>(printed_.size()));
        printed_.clear();
    }

    // A stable order by line ascending, then column descending. Rows usually come ordered by
    // line and column ascending: then each line's groups of equal column only change places.
    static void orderForMarking(std::vector<TokenLocation>& locations) {
        const auto ascending = [](const TokenLocation& a, const TokenLocation& b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        };
        if (!std::is_sorted(locations.begin(), locations.end(), ascending)) {
            std::stable_sort(locations.begin(), locations.end(), [](const TokenLocation& a, const TokenLocation& b) {
                return a.line != b.line ? a.line < b.line : a.column > b.column;
            });
            return;
        }
        for (auto line = locations.begin(); line != locations.end();) {
            const auto line_end =
                std::find_if_not(line, locations.end(), [&](const TokenLocation& l) { return l.line == line->line; });
            // Reversing the line reverses each group of equal column too: turn each back.
            std::reverse(line, line_end);
            for (auto group = line; group != line_end;) {
                const auto group_end = std::find_if_not(
                    group, line_end, [&](const TokenLocation& l) { return l.column == group->column; });
                std::reverse(group, group_end);
                group = group_end;
            }
            line = line_end;
        }
    }

    std::string printed_;
    std::vector<std::pair<std::string, std::vector<TokenLocation>>> units_;
    std::unordered_map<std::string, std::size_t, StepHash, std::equal_to<>> index_;
};

}  // namespace

RunPages tokenHighlighter(const std::vector<sqlite::Row>& fixations, const UnitTextSource& unit_text,
                          const std::string& output_working_dir, const std::string& page_script_path) {
    prepareRunFolder(output_working_dir);
    RunPages result;
    UnitGroups groups;
    for (const sqlite::Row& row : fixations) {
        const sqlite::Value& xpath = row.at(0);
        const auto line = wholeNumber(row.at(1));
        const auto column = wholeNumber(row.at(2));
        const auto* token = std::get_if<std::string>(&row.at(3));
        const auto* xpath_text = std::get_if<std::string>(&xpath);
        if (!line || !column || !token || !xpath_text) {
            const std::string shown =
                "(" + valueText(row.at(1)) + ", " + valueText(row.at(2)) + ", " + valueText(row.at(3)) + ")";
            groups.print(shown);
            groups.print(skippedLine(shown, !xpath_text ? "the fixation has no token XPath"
                                            : !token    ? "the token is not text"
                                                        : "line and column must be whole numbers"));
            ++result.skipped_rows;
            continue;
        }
        groups.add(TokenLocation{*line, *column, *token}, *xpath_text);
    }
    groups.writePages(unit_text, output_working_dir, page_script_path, result);
    return result;
}

RunPages tokenHighlighter(const FixationLocations& fixations, const UnitTextSource& unit_text,
                          const std::string& output_working_dir, const std::string& page_script_path) {
    prepareRunFolder(output_working_dir);
    RunPages result;
    UnitGroups groups;
    for (const FixationLocations::Location& l : fixations.rows)
        groups.add(TokenLocation{l.line, l.column, std::string(fixations.token(l))}, fixations.xpath(l));
    groups.writePages(unit_text, output_working_dir, page_script_path, result);
    return result;
}

RunPages tokenHighlighter(const std::vector<sqlite::Row>& fixations, const SRCMLHandler& srcml_archive,
                          const std::string& output_working_dir, const std::string& page_script_path) {
    UnitTexts unit_texts(srcml_archive);
    return tokenHighlighter(fixations, std::ref(unit_texts), output_working_dir, page_script_path);
}

}  // namespace velmor::exporter
