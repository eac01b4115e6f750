// A study with a known truth for the drift correction: sessions of a programmer reading code
// files in an editor of 18-pixel lines, written straight into a study database. The reader's
// true fixation lands mostly on tokens, some between tokens, on blank lines and past line ends;
// the tracker measures it with a vertical drift (a constant part and a part growing with time)
// and an error per fixation; the plug-in records, for every sample, the line and column under
// the *measured* gaze, with the line geometry. Each session's fixations are stored as one
// fixation run, each fixation placed where most of its samples were recorded (as a run places
// it), with the token and syntactic strings of the mapping. The truth keeps the true line,
// column and token of every fixation, by its start event time.
//
// The defaults give the plain study; realisticDrift() turns on what real recordings show: an
// editor that draws a tab six columns wide (the archive counts its positions with its own tab
// stop), gazes right of a line's end recorded at the line's end column, readers who look into
// the indentation and past the ends of short lines; realisticFiles() gives tab-indented files,
// one of them double-spaced. cleanRun() is a small run of a few fixations, all on tokens, with
// neither drift nor error.
#pragma once

#include "core/srcml_fixtures.h"
#include "db/database.h"
#include "db/sqlite.h"
#include "mapping/srcml_handler.h"
#include "platform.h"
#include "utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velmor::test {

// What editor_line_base_y holds: the top of the gazed line's band, its bottom, or one fixed
// value for the editor (the top of the view).
enum class BaseY { Top, Bottom, Fixed };

struct DriftSettings {
    double constant_lines = 0.5;                 // the drift at the start, in lines
    double growth_lines_per_minute = 1.0 / 3.0;  // how fast it grows
    double error_lines = 1.0 / 3.0;              // standard deviation of each fixation's own error
    double seconds = 150.0;                      // length of a session
    int sessions = 3;
    BaseY base = BaseY::Top;
    std::uint64_t seed = 7;
    std::int64_t fixations = 0;  // per session, when above 0: the session ends after this many
    std::int64_t samples = 0;    // per fixation, when above 0; otherwise by its duration at 60 Hz

    // How wide the editor draws a tab, in screen columns; 0: as wide as the archive's tab stop
    // (pos:tabs). Real recordings: 6 (common IDEs: 4). The plug-in's column is the character
    // under the gaze with tabs drawn this wide.
    std::int64_t editor_tab = 0;
    // The archive's own tab stop (its pos:tabs), how srcML counted the positions.
    std::int64_t archive_tabs = 8;
    // A gaze right of its line's end recorded at the line's end column, the line's length without
    // its line end plus 1 (where an editor puts the caret); otherwise one column per screen
    // column past the end.
    bool end_column = false;
    // Shares of fixations whose true place is in the indentation of an indented line (its right
    // part more often than its left), and past the end of a line shorter than `short_line` screen
    // columns (1 to 8 columns out); the rest as by default.
    double indent_share = 0.0;
    double past_short_end_share = 0.0;
    std::int64_t short_line = 40;
    // Every true place on a token of a line of text (no blank line, blank or line end).
    bool tokens_only = false;
    // Standard deviation of each sample around its fixation, in pixels, across and down.
    double sample_noise_px = 1.5;
    // The true y lies within the middle `band_spread` of its line's band (1: anywhere in it).
    double band_spread = 0.5;
    // Share of fixations whose samples record no line height (NULL), as where the plug-in did
    // not get the editor's geometry.
    double no_height_share = 0.0;
};

// The study as real recordings are: tab-indented code drawn six columns to a tab under an
// archive of tab stop 8, gazes past a line's end recorded at its end column, readers looking
// into the indentation and past short lines; the drift and error of the defaults. Read
// realisticFiles() with it.
inline DriftSettings realisticDrift() {
    DriftSettings s;
    s.editor_tab = 6;
    s.archive_tabs = 8;
    s.end_column = true;
    s.indent_share = 0.08;
    s.past_short_end_share = 0.10;
    return s;
}

// A small clean run, as a sample study has: one session of `fixations` fixations, every one on a
// token, without drift or error, the samples within half a pixel, each fixation anywhere in its
// line's band, the plug-in's base y one fixed value.
inline DriftSettings cleanRun(std::int64_t fixations = 7) {
    DriftSettings s = realisticDrift();
    s.constant_lines = 0;
    s.growth_lines_per_minute = 0;
    s.error_lines = 0;
    s.sessions = 1;
    s.fixations = fixations;
    s.tokens_only = true;
    s.indent_share = 0;
    s.past_short_end_share = 0;
    s.sample_noise_px = 0.5;
    s.band_spread = 0.9;
    s.base = BaseY::Fixed;
    return s;
}

struct TruthPlace {
    std::int64_t line = 0;
    std::int64_t column = 0;  // the character under the eye; past the end one per screen column
    std::string token;
    bool on_token = false;  // the token is not WHITESPACE
};

struct DriftStudy {
    std::string db_folder;
    std::string db_name = "drift.db3";
    std::string archive;
    std::vector<std::int64_t> runs;
    std::map<std::int64_t, TruthPlace> truth;  // by fixation_start_event_time
    // The unit text lines of each file, by fixation_target.
    std::map<std::string, std::vector<std::string>> texts;
};

// A file as the editor shows it: characters, tabs drawn `tab` screen columns wide (to the next
// multiple), and the blank lines of the token rules. Lines and columns from 1. The generator's
// own, so that the truth does not move with the correction's reading of a text.
class EditorText {
public:
    EditorText(const std::vector<std::string>& lines, std::int64_t tab) : tab_(std::max<std::int64_t>(1, tab)) {
        const auto line_end = [](char32_t c) {
            return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 ||
                   c == 0x2028 || c == 0x2029;
        };
        for (const std::string& raw : lines) {
            Line l;
            l.text = utf8::decode(raw);
            while (!l.text.empty() && line_end(l.text.back())) l.text.pop_back();
            lines_.push_back(std::move(l));
            Line& line = lines_.back();
            const auto n = static_cast<std::int64_t>(lines_.size());
            for (std::size_t i = 0; i < line.text.size(); ++i) {
                if (isTokenWhitespace(line.text[i])) continue;
                const std::int64_t screen = screenColumn(n, static_cast<std::int64_t>(i) + 1);
                if (line.blank) line.first = screen;
                line.blank = false;
                line.last = screen;
            }
        }
    }

    std::int64_t lineCount() const { return static_cast<std::int64_t>(lines_.size()); }
    bool hasLine(std::int64_t line) const { return line >= 1 && line <= lineCount(); }
    bool blank(std::int64_t line) const { return hasLine(line) && lines_[line - 1].blank; }
    // Characters without the line end.
    std::int64_t length(std::int64_t line) const {
        return hasLine(line) ? static_cast<std::int64_t>(lines_[line - 1].text.size()) : 0;
    }
    // The first and last screen columns holding a non-whitespace character; (0, -1) when blank.
    std::pair<std::int64_t, std::int64_t> textSpan(std::int64_t line) const {
        if (!hasLine(line)) return {0, -1};
        return {lines_[line - 1].first, lines_[line - 1].last};
    }
    // The screen column of character `column`; past the text one per column.
    std::int64_t screenColumn(std::int64_t line, std::int64_t column) const {
        if (!hasLine(line) || column < 1) return column;
        const std::u32string& text = lines_[line - 1].text;
        std::int64_t screen = 0;
        const std::int64_t inside = std::min<std::int64_t>(column - 1, static_cast<std::int64_t>(text.size()));
        for (std::int64_t i = 0; i < inside; ++i) screen = text[i] == U'\t' ? (screen / tab_ + 1) * tab_ : screen + 1;
        return screen + (column - 1 - inside) + 1;
    }
    // The character under screen column `screen` (the tab that covers it); past the text one
    // column per screen column.
    std::int64_t columnAtScreen(std::int64_t line, std::int64_t screen) const {
        if (!hasLine(line) || screen < 1) return screen;
        const std::u32string& text = lines_[line - 1].text;
        std::int64_t at = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::int64_t next = text[i] == U'\t' ? (at / tab_ + 1) * tab_ : at + 1;
            if (screen - 1 < next) return static_cast<std::int64_t>(i) + 1;
            at = next;
        }
        return static_cast<std::int64_t>(text.size()) + (screen - 1 - at) + 1;
    }
    // What the plug-in records for screen column `screen` of `line`: the character under it; with
    // `end_column`, right of the line's end the end column (length + 1).
    std::int64_t recordedColumn(std::int64_t line, std::int64_t screen, bool end_column) const {
        const std::int64_t column = columnAtScreen(line, screen);
        if (end_column && hasLine(line)) return std::min(column, length(line) + 1);
        return column;
    }
    // The nearest non-blank line below `line`, or 0.
    std::int64_t nonBlankBelow(std::int64_t line) const {
        for (std::int64_t l = std::max<std::int64_t>(line + 1, 1); l <= lineCount(); ++l)
            if (!blank(l)) return l;
        return 0;
    }

private:
    struct Line {
        std::u32string text;
        bool blank = true;
        std::int64_t first = 0, last = -1;
    };
    std::vector<Line> lines_;
    std::int64_t tab_;
};

// The character column of the first non-whitespace character of `line` (from 1), 0 when the
// line is blank or missing.
inline std::int64_t firstCharacterColumn(const std::vector<std::string>& lines, std::int64_t line) {
    if (line < 1 || line > static_cast<std::int64_t>(lines.size())) return 0;
    const std::u32string text = utf8::decode(lines[static_cast<std::size_t>(line - 1)]);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == U'\n' || text[i] == U'\r') break;
        if (!isTokenWhitespace(text[i])) return static_cast<std::int64_t>(i) + 1;
    }
    return 0;
}

// How a code file is written: its indentation all tabs (otherwise spaces, with a tab-indented
// block now and then), and double-spaced (a blank line after every line of text, the file's
// other blank lines dropped, so about twice as many lines).
struct CodeStyle {
    bool tab_indent = false;
    bool double_spaced = false;
};

// A Java-like source file of about `lines` lines: classes of methods with indented statements,
// comments, blank lines, and a tab-indented block now and then.
inline std::string codeFile(int lines, std::uint64_t seed, CodeStyle style = {}) {
    std::mt19937_64 rng(seed);
    static const char* kNames[] = {"count", "total", "reader", "buffer", "index", "value", "result", "items", "name", "size"};
    static const char* kCalls[] = {"append", "read", "close", "get", "put", "parse", "format", "check"};
    const auto pick = [&](const auto& list) { return std::string(list[rng() % std::size(list)]); };
    std::string text = "package study;\n\nimport java.util.List;\n\npublic class Reader {\n";
    int n = 5;
    while (n < lines - 2) {
        const std::string member = style.tab_indent ? "\t" : "    ";
        text += "\n" + member + "// " + pick(kCalls) + " the " + pick(kNames) + " of the " + pick(kNames) + "\n";
        text += member + "public int " + pick(kCalls) + pick(kNames) + "(int " + pick(kNames) + ") {\n";
        n += 3;
        const int body = 3 + static_cast<int>(rng() % 8);
        const bool tabs = rng() % 5 == 0;
        for (int b = 0; b < body && n < lines - 2; ++b, ++n) {
            const std::string indent = tabs || style.tab_indent ? "\t\t" : "        ";
            switch (rng() % 6) {
                case 0: text += "\n"; break;
                case 1: text += indent + "if (" + pick(kNames) + " > " + std::to_string(rng() % 100) + ") {\n"; break;
                case 2: text += indent + pick(kNames) + "." + pick(kCalls) + "(" + pick(kNames) + ", " + pick(kNames) + ");\n"; break;
                case 3: text += indent + "int " + pick(kNames) + " = " + pick(kNames) + " + " + pick(kNames) + ";\n"; break;
                case 4: text += indent + "return " + pick(kNames) + ";\n"; break;
                default: text += indent + pick(kNames) + " += " + pick(kNames) + ".size();\n"; break;
            }
        }
        text += (style.tab_indent ? "\t}\n" : "    }\n");
        ++n;
    }
    text += "}\n";
    if (!style.double_spaced) return text;
    std::string spaced;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        if (!spaced.empty()) spaced += "\n";
        spaced += line + "\n";
    }
    return spaced;
}

// The unit of a source text as srcML holds it without markup: the text alone, escaped.
inline SrcmlUnit plainUnit(const std::string& filename, const std::string& text) { return {filename, xmlEscape(text)}; }

// Writes the study into `folder`: the archive "drift.xml" of `files` (file name, text) and the
// database. Sessions read one file at a time and switch now and then.
inline DriftStudy buildDriftStudy(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files,
                                  const DriftSettings& s) {
    DriftStudy study;
    study.db_folder = folder;
    study.archive = platform::joinPath(folder, "drift.xml");
    {
        std::vector<SrcmlUnit> units;
        for (const auto& [name, text] : files) units.push_back(plainUnit("src/study/" + name, text));
        std::string xml = archiveXml(units);
        const std::string eight = "pos:tabs=\"8\"", tabs = "pos:tabs=\"" + std::to_string(s.archive_tabs) + "\"";
        for (auto at = xml.find(eight); at != std::string::npos; at = xml.find(eight, at + tabs.size())) xml.replace(at, eight.size(), tabs);
        std::ofstream(study.archive, std::ios::binary) << xml;
    }
    std::ostringstream quiet;
    const SRCMLHandler archive(study.archive, quiet);
    struct File {
        std::string name, path;
        SRCMLHandler::Unit unit;
        std::vector<std::string> lines;
        EditorText text;
    };
    std::vector<File> units;
    for (const auto& [name, text] : files) {
        const auto unit = archive.findUnitByFilename("src/study/" + name);
        auto lines = SRCMLHandler::getUnitText(unit);
        EditorText unit_text(lines, s.editor_tab > 0 ? s.editor_tab : SRCMLHandler::tabStop(unit));
        study.texts[name] = lines;
        units.push_back({name, "/home/reader/project/src/study/" + name, unit, std::move(lines), std::move(unit_text)});
    }

    {
        VelmorDB db;
        db.create(folder, study.db_name);
        db.close();
    }
    sqlite::Connection conn(platform::joinPath(folder, study.db_name));
    conn.exec("BEGIN");
    sqlite::Statement session_row(conn, "INSERT INTO session (session_id, participant_id) VALUES (?, ?)");
    sqlite::Statement run_row(conn, "INSERT INTO fixation_run (fixation_run_id, session_id, date_time, filter) "
                                    "VALUES (?, ?, ?, 'IDT,125,10,gap=75')");
    sqlite::Statement gaze_row(conn, "INSERT INTO gaze (event_time, session_id, system_time, x, y, left_pupil_diameter, "
                                     "right_pupil_diameter, left_validation, right_validation) VALUES (?, ?, ?, ?, ?, 3.1, 3.2, 1, 1)");
    sqlite::Statement context_row(conn,
                                  "INSERT INTO ide_context (event_time, gaze_target, gaze_target_type, source_file_path, "
                                  "source_file_line, source_file_col, editor_line_height, editor_font_height, "
                                  "editor_line_base_x, editor_line_base_y) VALUES (?, ?, 'java', ?, ?, ?, ?, 13.0, 300.0, ?)");
    sqlite::Statement fixation_row(conn,
                                   "INSERT INTO fixation (fixation_id, fixation_run_id, fixation_start_event_time, "
                                   "fixation_order_number, x, y, fixation_target, source_file_line, source_file_col, token, "
                                   "syntactic_category, xpath, left_pupil_diameter, right_pupil_diameter, duration) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 3.1, 3.2, ?)");
    sqlite::Statement fixation_gaze_row(conn, "INSERT INTO fixation_gaze (fixation_id, event_time) VALUES (?, ?)");

    constexpr double kH = 18.0, kW = 8.0, kX0 = 300.0, kY0 = 100.0;
    constexpr std::int64_t kViewLines = 40;
    std::mt19937_64 rng(s.seed);
    std::normal_distribution<double> unit_normal(0.0, 1.0);
    const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

    // The mapping of a position of a file: (xpath, context) and the token.
    const auto mapped = [&](const File& f, std::int64_t line, std::int64_t column) {
        const auto strings = SRCMLHandler::syntacticStrings(f.unit, {{line, column}});
        const auto& [xpath, context] = strings.front();
        return std::tuple{xpath, context, SRCMLHandler::tokenAtPosition(f.lines, line, column, context)};
    };

    std::int64_t fixation_number = 0;
    for (int session = 1; session <= s.sessions; ++session) {
        const std::int64_t run_id = 5000 + session;
        study.runs.push_back(run_id);
        session_row.bind(1, std::int64_t{session});
        session_row.bind(2, "P" + std::to_string(session));
        session_row.run();
        run_row.bind(1, run_id);
        run_row.bind(2, std::int64_t{session});
        run_row.bind(3, run_id);
        run_row.run();

        std::int64_t event = 1'000'000'000'000LL * session;  // microseconds
        const std::int64_t first_event = event;
        std::size_t file = below(units.size());
        std::int64_t line = 1;
        std::int64_t top = 1;  // first line of the view
        std::int64_t order = 0;
        while (s.fixations > 0 ? order < s.fixations : static_cast<double>(event - first_event) / 1e6 < s.seconds) {
            const File& f = units[file];
            const std::int64_t n = f.text.lineCount();
            // Where the reader goes next: on along the line and down, now and then back or ahead.
            const auto step = below(100);
            if (step < 5) {
                file = below(units.size());
                line = 1 + static_cast<std::int64_t>(below(static_cast<std::size_t>(units[file].text.lineCount())));
            } else if (step < 60) {
                // the same line, another token
            } else if (step < 85) {
                ++line;
            } else if (step < 93) {
                line -= 1 + static_cast<std::int64_t>(below(10));
            } else {
                line += 2 + static_cast<std::int64_t>(below(12));
            }
            const File& g = units[file];
            line = std::clamp<std::int64_t>(line, 1, g.text.lineCount());
            (void)n;
            if (line < top + 3 || line > top + kViewLines - 4) top = std::max<std::int64_t>(1, line - kViewLines / 2);

            // The true place: on a token, between tokens, on a blank line or past the line's end.
            std::int64_t true_line = line;
            const auto kind = below(100);
            if (kind < 6 && !s.tokens_only) {
                // a blank line near by, where there is one
                for (const std::int64_t d : {1, -1, 2, -2}) {
                    if (g.text.blank(line + d)) {
                        true_line = line + d;
                        break;
                    }
                }
            } else if (g.text.blank(line)) {
                if (const auto next = g.text.nonBlankBelow(line)) true_line = next;
                line = true_line;
            }
            const auto [first, last] = g.text.textSpan(true_line);
            std::int64_t screen = 1 + static_cast<std::int64_t>(below(60));
            if (!g.text.blank(true_line) && last >= first) {
                if (kind >= 94 && !s.tokens_only) {
                    screen = last + 1 + static_cast<std::int64_t>(below(3));  // past the end
                } else {
                    // a character of the line's text; mostly a token's, sometimes a blank between
                    for (int attempt = 0; attempt < (s.tokens_only ? 200 : 20); ++attempt) {
                        screen = first + static_cast<std::int64_t>(below(static_cast<std::size_t>(last - first + 1)));
                        const std::int64_t col = g.text.columnAtScreen(true_line, screen);
                        const bool blank = std::get<2>(mapped(g, true_line, col)) == "WHITESPACE";
                        if (blank == (kind >= 84 && !s.tokens_only)) break;
                    }
                }
                // Into the indentation, or past the end of a short line.
                if (s.indent_share > 0 || s.past_short_end_share > 0) {
                    const double where = uniform(0, 1);
                    if (where < s.indent_share && first > 1)
                        screen = 1 + static_cast<std::int64_t>(std::sqrt(uniform(0, 1)) * static_cast<double>(first - 1));
                    else if (where >= s.indent_share && where < s.indent_share + s.past_short_end_share && last < s.short_line)
                        screen = last + 1 + static_cast<std::int64_t>(below(8));
                }
            }
            const std::int64_t true_col = g.text.columnAtScreen(true_line, screen);
            const auto [true_xpath, true_context, true_token] = mapped(g, true_line, true_col);

            const double minutes = static_cast<double>(event - first_event) / 6e7;
            const double drift = (s.constant_lines + s.growth_lines_per_minute * minutes) * kH;
            const double y_true = kY0 + static_cast<double>(true_line - top) * kH + kH / 2.0 +
                                  uniform(-kH * s.band_spread / 2, kH * s.band_spread / 2);
            const double x_true = kX0 + (static_cast<double>(screen) - 0.5) * kW;
            const double y_measured = y_true + drift + s.error_lines * kH * unit_normal(rng);
            const double x_measured = x_true + s.error_lines * kH * unit_normal(rng);  // the same error across

            // The samples, 60 Hz, and what the plug-in records for each.
            const std::int64_t duration = 150 + static_cast<std::int64_t>(below(250));
            const std::int64_t samples = s.samples > 0 ? s.samples : std::max<std::int64_t>(6, duration * 60 / 1000);
            const std::string fixation_id = "fix-" + std::to_string(++fixation_number);
            const bool no_height = s.no_height_share > 0 && uniform(0, 1) < s.no_height_share;
            std::map<std::pair<std::int64_t, std::int64_t>, int> votes;
            std::vector<std::pair<std::int64_t, std::int64_t>> first_met;
            double sx = 0, sy = 0;
            for (std::int64_t k = 0; k < samples; ++k) {
                const std::int64_t at = event + k * 16667;
                const double x = x_measured + s.sample_noise_px * unit_normal(rng);
                const double y = y_measured + s.sample_noise_px * unit_normal(rng);
                sx += x;
                sy += y;
                gaze_row.bind(1, at);
                gaze_row.bind(2, std::int64_t{session});
                gaze_row.bind(3, at / 1000);
                gaze_row.bind(4, x);
                gaze_row.bind(5, y);
                gaze_row.run();
                const std::int64_t rec_line = top + static_cast<std::int64_t>(std::floor((y - kY0) / kH));
                const std::int64_t rec_screen = static_cast<std::int64_t>(std::floor((x - kX0) / kW)) + 1;
                const bool on_text = rec_line >= 1 && rec_screen >= 1;
                const std::int64_t rec_col = on_text ? g.text.recordedColumn(rec_line, rec_screen, s.end_column) : -1;
                const double band_top = kY0 + static_cast<double>(rec_line - top) * kH;
                const double base = s.base == BaseY::Top ? band_top : s.base == BaseY::Bottom ? band_top + kH : kY0;
                context_row.bind(1, at);
                context_row.bind(2, g.name);
                context_row.bind(3, g.path);
                context_row.bind(4, on_text ? rec_line : -1);
                context_row.bind(5, rec_col);
                if (no_height)
                    context_row.bindNull(6);
                else
                    context_row.bind(6, kH);
                context_row.bind(7, base);
                context_row.run();
                fixation_gaze_row.bind(1, fixation_id);
                fixation_gaze_row.bind(2, at);
                fixation_gaze_row.run();
                const std::pair place{on_text ? rec_line : -1, rec_col};
                if (votes[place]++ == 0) first_met.push_back(place);
            }
            std::pair<std::int64_t, std::int64_t> place = first_met.front();
            for (const auto& p : first_met)
                if (votes[p] > votes[place]) place = p;

            fixation_row.bind(1, fixation_id);
            fixation_row.bind(2, run_id);
            fixation_row.bind(3, event);
            fixation_row.bind(4, ++order);
            fixation_row.bind(5, sx / static_cast<double>(samples));
            fixation_row.bind(6, sy / static_cast<double>(samples));
            fixation_row.bind(7, g.name);
            fixation_row.bind(8, place.first);
            fixation_row.bind(9, place.second);
            if (place.first >= 1) {
                const auto [xpath, context, token] = mapped(g, place.first, place.second);
                fixation_row.bind(10, token);
                fixation_row.bind(11, context);
                fixation_row.bind(12, xpath);
            } else {
                fixation_row.bind(10, "WHITESPACE");
                fixation_row.bind(11, "unit");
                fixation_row.bind(12, "//src:unit[@filename='src/study/" + g.name + "']");
            }
            fixation_row.bind(13, duration);
            fixation_row.run();
            study.truth[event] = {true_line, true_col, true_token, true_token != "WHITESPACE"};
            event += (duration + 30) * 1000;
        }
    }
    conn.exec("COMMIT");
    return study;
}

// The shares of a run's fixations whose line, and whose line and token, are the true ones.
struct Accuracy {
    double line = 0.0;
    double token = 0.0;
    std::size_t fixations = 0;
};

inline Accuracy accuracyOf(const DriftStudy& study, const std::vector<std::int64_t>& runs) {
    sqlite::Connection conn(platform::joinPath(study.db_folder, study.db_name), sqlite::Connection::Mode::ReadOnly);
    sqlite::Statement st(conn, "SELECT fixation_start_event_time, source_file_line, token FROM fixation WHERE fixation_run_id = ?");
    Accuracy a;
    std::size_t lines = 0, tokens = 0;
    for (const std::int64_t run : runs) {
        st.bind(1, run);
        while (st.step()) {
            const auto truth = study.truth.find(std::get<std::int64_t>(st.column(0)));
            if (truth == study.truth.end()) continue;
            ++a.fixations;
            const Value line = st.column(1);
            if (line == Value{truth->second.line}) {
                ++lines;
                if (st.column(2) == Value{truth->second.token}) ++tokens;
            }
        }
        st.reset();
    }
    if (a.fixations > 0) {
        a.line = static_cast<double>(lines) / static_cast<double>(a.fixations);
        a.token = static_cast<double>(tokens) / static_cast<double>(a.fixations);
    }
    return a;
}

// Three code files of the study's default reading.
inline std::vector<std::pair<std::string, std::string>> driftFiles(int lines = 160) {
    return {{"Reader.java", codeFile(lines, 1)}, {"Parser.java", codeFile(lines, 2)}, {"Writer.java", codeFile(lines, 3)}};
}

// The same three files indented with tabs, Parser.java double-spaced too (about twice as long).
inline std::vector<std::pair<std::string, std::string>> realisticFiles(int lines = 160) {
    return {{"Reader.java", codeFile(lines, 1, {true, false})},
            {"Parser.java", codeFile(lines, 2, {true, true})},
            {"Writer.java", codeFile(lines, 3, {true, false})}};
}

// Two double-spaced tab-indented files (about twice `lines` long), as one real recording reads.
inline std::vector<std::pair<std::string, std::string>> doubleSpacedFiles(int lines = 24) {
    return {{"Vehicle.java", codeFile(lines, 4, {true, true})}, {"Garage.java", codeFile(lines, 5, {true, true})}};
}

}  // namespace velmor::test
