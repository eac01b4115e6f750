#include "export/exporter.h"

#include "mapping/token_place.h"
#include "new_file.h"
#include "platform.h"
#include "utf8.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>

namespace velmor::exporter {

namespace fs = std::filesystem;

namespace {

// --- Rows ------------------------------------------------------------------------------

// A line or a column of an export row: a whole number as every reader reads one, but a real
// only when it has no fraction (a column of integer affinity keeps a real only when it is not a
// whole number that fits; rows written by other programs are skipped and reported).
std::optional<std::int64_t> wholeNumber(const sqlite::Value& v) {
    if (const auto* d = std::get_if<double>(&v); d && std::trunc(*d) != *d) return std::nullopt;
    return sqlite::wholeNumber(v);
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

// One mark already in a line: its first and last position and its token.
struct Span {
    std::size_t start;
    std::size_t end;
    const std::string* token;
};

// A line of the unit text as it was, with the marks inserted so far and their spans.
struct MarkedLine {
    std::u32string original;
    std::u32string text;
    std::vector<Span> spans;
};

enum class Marking { Marked, SameToken, BeyondEnd, NotAtColumn, Overlap };

// Marks the leftmost occurrence of `token` that covers `column` (0-based), unless a mark of
// the same token covers it already, or no occurrence covers it, or the occurrence reaches
// into a mark made before (marks go in from right to left, so only the text left of the
// leftmost mark still has its first positions).
Marking markToken(MarkedLine& line, const std::string& token_text, std::size_t column) {
    if (column >= line.original.size()) return Marking::BeyondEnd;
    if (std::any_of(line.spans.begin(), line.spans.end(), [&](const Span& s) {
            return s.start <= column && column <= s.end && *s.token == token_text;
        }))
        return Marking::SameToken;

    const std::u32string token = utf8::decode(token_text);
    const std::optional<std::size_t> start = occurrenceAt(line.original, token, column);
    if (!start) return Marking::NotAtColumn;
    const std::size_t len = token.size();
    if (std::any_of(line.spans.begin(), line.spans.end(), [&](const Span& s) { return *start + len > s.start; }))
        return Marking::Overlap;

    line.text.insert(*start + len, U"</MARK>");
    line.text.insert(*start, U"<MARK>");
    line.spans.push_back({*start, *start + len - 1, &token_text});
    return Marking::Marked;
}

// Replaces every occurrence of `from` in `text` by `to`, left to right.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out.append(to);
        done = at + from.size();
    }
    out.append(text, done);
    text = std::move(out);
}

}  // namespace

std::string escapeLine(std::string_view line) {
    std::string text(line);
    replaceAll(text, "<", "&lt;");
    replaceAll(text, ">", "&gt;");
    replaceAll(text, "&lt;MARK&gt;", "<MARK>");
    replaceAll(text, "&lt;/MARK&gt;", "</MARK>");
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

std::string formatLocation(const TokenLocation& location) {
    return "(" + platform::intToText(location.line) + ", " + platform::intToText(location.column) + ", " +
           quotedToken(location.token) + ")";
}

std::string getFilenameFromXpath(std::string_view xpath_expr) {
    const std::string path = unitStepLiterals(xpath_expr);
    const auto sep = path.find_last_of("/\\");
    if (sep != std::string::npos) return path.substr(sep + 1);
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 2 && letter(path[0]) && path[1] == ':') return path.substr(2);
    return path;
}

Page generateHighlightedFile(const std::string& output_working_dir, const std::string& filename,
                             std::vector<std::string>& source_contents,
                             const std::vector<TokenLocation>& token_locations) {
    std::cout << "processing: " << filename << '\n';

    // The triples handled so far: a triple met again adds nothing.
    std::set<std::tuple<std::int64_t, std::int64_t, std::string>> handled;
    // The lines being marked, by index; written back into source_contents at the end.
    std::map<std::size_t, MarkedLine> lines;
    Page page;
    const std::size_t line_count = source_contents.size();

    for (const TokenLocation& loc : token_locations) {
        if (!handled.emplace(loc.line, loc.column, loc.token).second) continue;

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
        auto line = lines.find(line_index);
        if (line == lines.end()) {
            std::u32string text = utf8::decode(source_contents[line_index]);
            line = lines.emplace(line_index, MarkedLine{text, text, {}}).first;
        }
        switch (markToken(line->second, loc.token, static_cast<std::size_t>(loc.column - 1))) {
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
    for (auto& [line_index, line] : lines) source_contents[line_index] = utf8::encode(line.text);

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
    // The page is written whole under a temporary name, then named: the file name up to its
    // first ".", "-" and the current second, once no file has that name. It never takes a
    // name that something has, so a page written meanwhile by another export stays too.
    const std::string stem = filename.substr(0, filename.find('.'));
    const auto pathNow = [&] {
        return platform::joinPath(folder, stem + "-" + platform::intToText(platform::epochSecondsRounded()) + ".html");
    };
    NewFile page(pathNow(), "the page");
    write([&](std::string_view text) { page.write(text); });
    for (std::string path = pathNow();; path = pathNow()) {
        if (page.publish(path)) return path;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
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

std::string installedPageScript() {
    return platform::joinPath(platform::programFolder(), "stylesheet/run_prettify.js");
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

// The unit steps of a run's rows in order of first appearance, each with its locations.
struct UnitGroups {
    std::vector<std::pair<std::string, std::vector<TokenLocation>>> units;
    std::unordered_map<std::string, std::size_t> index;

    void add(TokenLocation loc, std::string_view xpath) {
        const std::string step = unitStep(xpath);
        const auto [it, added] = index.try_emplace(step, units.size());
        if (added) units.emplace_back(step, std::vector<TokenLocation>{});
        units[it->second].second.push_back(std::move(loc));
    }
};

}  // namespace

RunPages tokenHighlighter(const std::vector<sqlite::Row>& fixations, const SRCMLHandler& srcml_archive,
                          const std::string& output_working_dir, const std::string& page_script_path) {
    prepareRunFolder(output_working_dir);
    RunPages result;
    UnitGroups groups;
    for (const sqlite::Row& row : fixations) {
        const auto line = wholeNumber(row.at(1));
        const auto column = wholeNumber(row.at(2));
        const auto* token = std::get_if<std::string>(&row.at(3));
        const auto* xpath = std::get_if<std::string>(&row.at(0));
        if (!line || !column || !token || !xpath) {
            const std::string shown =
                "(" + valueText(row.at(1)) + ", " + valueText(row.at(2)) + ", " + valueText(row.at(3)) + ")";
            std::cout << shown << '\n';
            reportSkipped(shown, !xpath  ? "the fixation has no token XPath"
                                 : !token ? "the token is not text"
                                          : "line and column must be whole numbers");
            ++result.skipped_rows;
            continue;
        }
        TokenLocation loc{*line, *column, *token};
        std::cout << formatLocation(loc) << '\n';
        groups.add(std::move(loc), *xpath);
    }

    for (auto& [step, locations] : groups.units) {
        // Line ascending, then column descending; rows of equal line and column keep their order.
        std::stable_sort(locations.begin(), locations.end(), [](const TokenLocation& a, const TokenLocation& b) {
            return a.line != b.line ? a.line < b.line : a.column > b.column;
        });
        const std::string filename = getFilenameFromXpath(step);
        std::vector<std::string> lines;
        try {
            lines = srcml_archive.getFileUnitText(step);
        } catch (const std::exception& e) {
            throw VelmorError("cannot read the unit of " + filename + " (" + step + "): " + e.what());
        }
        const Page page = generateHighlightedFile(output_working_dir, filename, lines, locations);
        ++result.pages;
        result.skipped_rows += page.skipped_rows;
    }

    copyPageScript(page_script_path, output_working_dir);

    std::cout << "DONE!" << std::endl;
    return result;
}

}  // namespace velmor::exporter
