#include "fixation/drift_correction.h"

#include "fixation/correction_geometry.h"
#include "mapping/srcml_handler.h"
#include "platform.h"
#include "utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace velmor::correction {

namespace {

constexpr const char* kSourceKey = ",source=";

// Whole bands in `distance`, held far inside the 64-bit range.
std::int64_t floorBands(double distance, double height) {
    return static_cast<std::int64_t>(std::clamp(std::floor(distance / height), -1e15, 1e15));
}

// a + b held to the 64-bit range.
std::int64_t addHeld(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::optional<std::int64_t> decimalNumber(std::string_view text) {
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

void parseOffset(std::string_view text, CorrectionSettings& settings) {
    const NumberReading reading = readNumberField(text, kOffsetField);
    if (!reading.read()) throw VelmorError("the vertical offset: " + reading.problem);
    if (reading.word == "auto")
        settings.offset.reset();
    else
        settings.offset = reading.number.value_or(0);  // none, like 0, takes no offset
}

void checkSnap(std::int64_t snap) {
    if (snap < 0 || snap > kMaxSnap)
        throw VelmorError("the snap distance " + platform::intToText(snap) + " is out of range (0 to " +
                          platform::intToText(kMaxSnap) + ")");
}

void checkTabWidth(std::int64_t tab_width) {
    if (tab_width < kMinTabWidth || tab_width > kMaxTabWidth)
        throw VelmorError("the tab width " + platform::intToText(tab_width) + " is out of range (" +
                          platform::intToText(kMinTabWidth) + " to " + platform::intToText(kMaxTabWidth) + ")");
}

std::optional<CorrectionText> readCorrectionText(std::string_view text) {
    const std::size_t source_at = text.rfind(kSourceKey);
    if (source_at == std::string_view::npos) return std::nullopt;
    CorrectionText out;
    // After the source: its run id, then ",archive=<8 hex>,tabs=<n>" where the archive is named.
    std::string_view rest = text.substr(source_at + std::char_traits<char>::length(kSourceKey));
    std::string_view id = rest.substr(0, rest.find(','));
    rest.remove_prefix(id.size());
    const auto source = decimalNumber(id);
    if (!source) return std::nullopt;
    out.source = *source;
    if (!rest.empty()) {
        constexpr std::string_view kArchive = ",archive=", kTabs = ",tabs=";
        if (rest.substr(0, kArchive.size()) != kArchive) return std::nullopt;
        rest.remove_prefix(kArchive.size());
        const std::string_view digest = rest.substr(0, 8);
        if (digest.size() != 8 || !std::all_of(digest.begin(), digest.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
            }))
            return std::nullopt;
        out.archive = digest;
        rest.remove_prefix(8);
        if (rest.substr(0, kTabs.size()) != kTabs) return std::nullopt;
        const auto tabs = decimalNumber(rest.substr(kTabs.size()));
        if (!tabs) return std::nullopt;
        out.tabs = *tabs;
    }
    // Before it: ",drift=<d>,snap=<n>".
    const std::string_view before = text.substr(0, source_at);
    const std::size_t snap_at = before.rfind(",snap=");
    const std::size_t drift_at = snap_at == std::string_view::npos ? std::string_view::npos : before.rfind(",drift=", snap_at);
    if (drift_at == std::string_view::npos) return std::nullopt;
    const auto snap = decimalNumber(before.substr(snap_at + 6));
    if (!snap) return std::nullopt;
    out.snap = *snap;
    out.drift = before.substr(drift_at + 7, snap_at - drift_at - 7);
    if (out.drift != "auto" && out.drift != "none" && !decimalNumber(out.drift)) return std::nullopt;
    out.source_settings = before.substr(0, drift_at);
    return out;
}

bool isCorrection(std::string_view settings_text) { return readCorrectionText(settings_text).has_value(); }

std::optional<std::int64_t> correctionSource(std::string_view settings_text) {
    const auto text = readCorrectionText(settings_text);
    return text ? std::optional(text->source) : std::nullopt;
}

std::string correctionSettingsText(std::string_view source_settings, const CorrectionSettings& settings,
                                   std::int64_t source_run, std::string_view archive_digest, std::int64_t tab_width) {
    const std::string drift =
        !settings.offset ? "auto" : *settings.offset == 0 ? "none" : platform::intToText(*settings.offset);
    return std::string(source_settings) + ",drift=" + drift + ",snap=" + platform::intToText(settings.snap) + kSourceKey +
           platform::intToText(source_run) + ",archive=" + std::string(archive_digest) +
           ",tabs=" + platform::intToText(tab_width);
}

std::string archiveDigest(const std::string& path) { return platform::sha1File(path).substr(0, 8); }

std::optional<std::pair<double, double>> bandBounds(std::int64_t line, double height,
                                                    const std::vector<BandSample>& samples) {
    if (!(height > 0.0)) return std::nullopt;
    const auto bounds = [&](bool same_line_only) {
        double lo = -std::numeric_limits<double>::infinity();
        double hi = std::numeric_limits<double>::infinity();
        for (const BandSample& s : samples) {
            if (same_line_only && s.line != line) continue;
            const double h = s.height > 0.0 ? s.height : height;
            const double shift = (static_cast<double>(s.line) - static_cast<double>(line)) * h;
            lo = std::max(lo, s.y - shift - h);
            hi = std::min(hi, s.y - shift);
        }
        return std::pair{lo, hi};
    };
    auto found = bounds(false);
    if (found.first > found.second) found = bounds(true);
    if (!(found.first <= found.second) || !std::isfinite(found.first) || !std::isfinite(found.second)) return std::nullopt;
    return found;
}

std::optional<double> gridPhase(const std::vector<std::pair<double, double>>& bounds, double height) {
    if (bounds.empty() || !(height > 0.0)) return std::nullopt;
    constexpr double kStep = 0.5;
    const auto steps = static_cast<std::size_t>(std::ceil(height / kStep));
    std::vector<std::size_t> admitted(steps, 0);
    for (std::size_t k = 0; k < steps; ++k) {
        const double phase = static_cast<double>(k) * kStep;
        for (const auto& b : bounds)
            if (gridAdmits(b, phase, height)) ++admitted[k];
    }
    const std::size_t best = *std::max_element(admitted.begin(), admitted.end());
    if (5 * best < 3 * bounds.size()) return std::nullopt;
    // The middle of the first stretch of phases that the most admit.
    std::size_t first = 0;
    while (admitted[first] != best) ++first;
    std::size_t last = first;
    while (last + 1 < steps && admitted[last + 1] == best) ++last;
    return (static_cast<double>(first) + static_cast<double>(last)) / 2.0 * kStep;
}

std::optional<Band> lineBand(std::int64_t line, double height, std::optional<double> base_y,
                             const std::vector<BandSample>& samples, std::optional<double> phase,
                             std::optional<double> base_place) {
    const auto bounds = bandBounds(line, height, samples);
    if (!bounds) return std::nullopt;
    const auto [lo, hi] = *bounds;
    const auto within = [&](double top) { return top >= lo - kPositionSlack && top <= hi + kPositionSlack; };
    if (base_y && base_place) {
        const double top = *base_y - *base_place * height;
        if (within(top)) return Band{top, height};
    } else if (base_y) {
        for (const double top : {*base_y, *base_y - height})
            if (within(top)) return Band{top, height};
    }
    const double middle = (lo + hi) / 2.0;
    if (phase) {
        const double top = *phase + height * std::round((middle - *phase) / height);
        if (within(top)) return Band{top, height};
    }
    return Band{middle, height};
}


UnitText::UnitText(const std::vector<std::string>& lines, std::int64_t tab_width)
    : tab_width_(std::clamp(tab_width, kMinTabWidth, kMaxTabWidth)) {
    lines_.reserve(lines.size());
    for (const std::string& raw : lines) {
        Line line;
        line.text = utf8::decode(lineWithoutEnd(raw));
        line.tabs = line.text.find(U'\t') != std::u32string::npos;
        for (std::size_t i = 0; i < line.text.size(); ++i) {
            if (isTokenWhitespace(line.text[i])) continue;
            const std::int64_t screen = screenColumnOf(line.text, static_cast<std::int64_t>(i) + 1, tab_width_);
            if (line.blank) line.first = screen;
            line.blank = false;
            line.last = screen;
        }
        lines_.push_back(std::move(line));
    }
    const auto n = static_cast<std::int64_t>(lines_.size());
    above_.assign(lines_.size() + 2, 0);
    below_.assign(lines_.size() + 2, 0);
    for (std::int64_t l = 2; l <= n; ++l) above_[l] = lines_[l - 2].blank ? above_[l - 1] : l - 1;
    for (std::int64_t l = n - 1; l >= 1; --l) below_[l] = lines_[l].blank ? below_[l + 1] : l + 1;
}

bool UnitText::blank(std::int64_t line) const { return hasLine(line) && lines_[line - 1].blank; }

std::u32string_view UnitText::text(std::int64_t line) const {
    return hasLine(line) ? std::u32string_view(lines_[line - 1].text) : std::u32string_view();
}

std::int64_t UnitText::endColumn(std::int64_t line) const { return static_cast<std::int64_t>(text(line).size()) + 1; }

std::int64_t screenColumnOf(std::u32string_view text, std::int64_t column, std::int64_t tab_width) {
    if (column < 1) return column;
    std::int64_t screen = 0;  // screen columns before the character
    const std::int64_t inside = std::min<std::int64_t>(column - 1, static_cast<std::int64_t>(text.size()));
    for (std::int64_t i = 0; i < inside; ++i) screen = text[i] == U'\t' ? (screen / tab_width + 1) * tab_width : screen + 1;
    return addHeld(column - inside, screen);
}

std::int64_t UnitText::screenColumn(std::int64_t line, std::int64_t column) const {
    if (!hasLine(line) || !lines_[line - 1].tabs) return column;
    return screenColumnOf(lines_[line - 1].text, column, tab_width_);
}

std::int64_t UnitText::columnAtScreen(std::int64_t line, std::int64_t screen) const {
    if (!hasLine(line) || screen < 1) return screen;
    const Line& l = lines_[line - 1];
    if (!l.tabs) return screen;
    std::int64_t at = 0;  // screen columns before character i
    for (std::size_t i = 0; i < l.text.size(); ++i) {
        const std::int64_t next = l.text[i] == U'\t' ? (at / tab_width_ + 1) * tab_width_ : at + 1;
        if (screen - 1 < next) return static_cast<std::int64_t>(i) + 1;
        at = next;
    }
    return addHeld(static_cast<std::int64_t>(l.text.size()) + 1, screen - 1 - at);
}

std::int64_t UnitText::columnAtCell(std::int64_t line, double cell) const {
    const auto screen = static_cast<std::int64_t>(std::floor(std::clamp(cell, 0.0, 1e15))) + 1;
    return std::min(columnAtScreen(line, screen), endColumn(line));
}

std::pair<std::int64_t, std::int64_t> UnitText::textSpan(std::int64_t line) const {
    if (!hasLine(line)) return {0, -1};
    return {lines_[line - 1].first, lines_[line - 1].last};
}

std::int64_t UnitText::nonBlankAbove(std::int64_t line) const { return hasLine(line) ? above_[line] : 0; }
std::int64_t UnitText::nonBlankBelow(std::int64_t line) const { return hasLine(line) ? below_[line] : 0; }

std::optional<std::int64_t> UnitText::nearestCharacter(std::int64_t line, double cell, std::int64_t snap) const {
    if (!hasLine(line) || lines_[line - 1].blank) return std::nullopt;
    const std::u32string& text = lines_[line - 1].text;
    std::optional<std::int64_t> best;
    double best_distance = static_cast<double>(snap) + 1e-9;
    std::int64_t at = 0;  // screen columns before character i
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::int64_t next = text[i] == U'\t' ? (at / tab_width_ + 1) * tab_width_ : at + 1;
        if (!isTokenWhitespace(text[i])) {
            const double distance = std::abs(cell - (static_cast<double>(at) + 0.5));
            // Left to right, so that the right one of two at the same distance wins.
            if (distance <= best_distance) {
                best = static_cast<std::int64_t>(i) + 1;
                best_distance = distance;
            }
        }
        at = next;
    }
    return best;
}

Placement placeFixation(const UnitText& text, const FixationPlace& place, double offset, std::int64_t snap) {
    Placement out{place.line, place.column, true};
    const double h = place.band.height;
    // A line far outside the text is left where it is (and its y with it).
    if (!(h > 0.0) || place.line < 1 || place.line - text.lineCount() > kMaxOffset) {
        out.moved_y = false;
        return out;
    }
    const double corrected_y = place.y - offset;
    const std::int64_t moved = floorBands(corrected_y - place.band.top, h) - floorBands(place.y - place.band.top, h);
    if (moved != 0 && std::abs(moved) <= 2 * kMaxOffset && text.hasLine(place.line + moved)) {
        out.line = place.line + moved;
    } else if (moved != 0) {
        out.moved_y = false;  // the move leaves the text: line and y stay as recorded
        return out;
    }
    if (snap > 0 && text.blank(out.line)) {
        const auto centre = [&](std::int64_t line) {
            return place.band.top + (static_cast<double>(line) - static_cast<double>(place.line)) * h + h / 2.0;
        };
        std::int64_t best = 0;
        double best_distance = h;
        // The upper line first, so that it keeps a tie.
        for (const std::int64_t candidate : {text.nonBlankAbove(out.line), text.nonBlankBelow(out.line)}) {
            if (candidate == 0) continue;
            const double d = std::abs(centre(candidate) - corrected_y);
            if (d < best_distance || (d == best_distance && best == 0)) {
                best = candidate;
                best_distance = d;
            }
        }
        if (best != 0) out.line = best;
    }
    if (!text.hasLine(out.line)) return out;

    // The column: the recorded one where it tells where the eye was, else from the eye's place.
    const bool changed_line = out.line != place.line;
    // At the line's end (where an editor puts the caret for any gaze right of the line) the
    // recorded column says only that the eye was right of the text; a column past it was
    // recorded from x itself and is kept.
    const bool at_end = text.hasLine(place.line) && place.column == text.endColumn(place.line);
    const bool from_cell = (changed_line || at_end) && place.cell && *place.cell >= 0.0;
    if (from_cell) {
        out.column = text.columnAtCell(out.line, *place.cell);
    } else if (changed_line && place.column >= 1) {
        out.column = std::min(text.columnAtScreen(out.line, text.screenColumn(place.line, place.column)),
                              text.endColumn(out.line));
    }
    if (snap > 0 && out.column >= 1) {
        const std::u32string_view line = text.text(out.line);
        const bool on_character = out.column <= static_cast<std::int64_t>(line.size()) &&
                                  !isTokenWhitespace(line[static_cast<std::size_t>(out.column - 1)]);
        if (!on_character) {
            // Where the eye was, in character widths on screen: from x where known, else the
            // middle of the column's cell.
            double cell = 0.0;
            if (place.cell && *place.cell >= 0.0 && (from_cell || !changed_line)) {
                cell = *place.cell;
            } else {
                const auto first = static_cast<double>(text.screenColumn(out.line, out.column));
                const double next = out.column <= static_cast<std::int64_t>(line.size())
                                        ? static_cast<double>(text.screenColumn(out.line, out.column + 1))
                                        : first + 1.0;
                cell = (first - 1.0 + next - 1.0) / 2.0;
            }
            if (const auto nearest = text.nearestCharacter(out.line, cell, snap)) out.column = *nearest;
        }
    }
    return out;
}

namespace {

// Fixations per window of the refinement: enough to outvote the error of single fixations,
// few enough to follow a drift that changes within a few minutes.
constexpr std::size_t kWindow = 80;
// The windows on either side whose offsets a window's offset is the median of.
constexpr std::size_t kSmooth = 2;
// How much better than the alternative an offset must fit, per fixation.
constexpr double kMargin = 0.03;
// The spread of the fit's Gaussian, in line heights: about the tracker's error per fixation.
constexpr double kSpread = 0.4;
// How far left of a line's first character a fixation may lie and still be reading it, in
// character widths: the eye lands in the indentation before the first token now and then.
constexpr double kLeftReach = 4.0;

// The score of every candidate offset -range..range for each fixation (row i holds fixation
// i's 2 * range + 1 scores): how near y - offset lies to the middle of a line the fixation can
// be on. A fixation off the text scores 0 everywhere.
class ScoreCurves {
public:
    ScoreCurves(const std::vector<const UnitText*>& texts, const std::vector<FixationPlace>& places, std::int64_t range)
        : range_(range), width_(static_cast<std::size_t>(2 * range + 1)), scores_(places.size() * width_, 0.0f) {
        std::vector<char> readable;
        for (std::size_t i = 0; i < places.size(); ++i) {
            const FixationPlace& p = places[i];
            const UnitText& text = *texts[i];
            const double h = p.band.height;
            if (!(h > 0.0) || p.line < 1 || p.line - text.lineCount() > kMaxOffset) continue;
            // Where the eye was across the text: from x, or else from the recorded column where
            // it lies inside its line (a column at a line's end says only that the eye was
            // right of it).
            std::optional<double> cell = p.cell;
            if (!cell && text.hasLine(p.line) && p.column >= 1 && p.column < text.endColumn(p.line))
                cell = static_cast<double>(text.screenColumn(p.line, p.column)) - 0.5;
            float* row = &scores_[i * width_];
            const std::int64_t home = floorBands(p.y - p.band.top, h);
            const auto lineAt = [&](double y) { return p.line + floorBands(y - p.band.top, h) - home; };
            const auto centre = [&](std::int64_t m) {
                return p.band.top + (static_cast<double>(m) - static_cast<double>(p.line)) * h + h / 2.0;
            };
            // Which lines within reach the fixation can be on, looked up once: a line of text
            // whose first character lies no more than kLeftReach widths right of the eye; right
            // of its end counts, so that no line wins by being longer.
            const std::int64_t low = lineAt(p.y - static_cast<double>(range)) - 1;
            const std::int64_t high = lineAt(p.y + static_cast<double>(range)) + 1;
            readable.assign(static_cast<std::size_t>(high - low + 1), 0);
            for (std::int64_t m = low; m <= high; ++m) {
                if (!text.hasLine(m) || text.blank(m)) continue;
                const double left = static_cast<double>(text.textSpan(m).first - 1);
                readable[static_cast<std::size_t>(m - low)] = !cell || *cell >= left - kLeftReach;
            }
            for (std::int64_t o = -range; o <= range; ++o) {
                const double y = p.y - static_cast<double>(o);
                const std::int64_t line = lineAt(y);
                double d = std::numeric_limits<double>::infinity();
                for (std::int64_t m = std::max(low, line - 1); m <= std::min(high, line + 1); ++m)
                    if (readable[static_cast<std::size_t>(m - low)]) d = std::min(d, std::abs(y - centre(m)));
                if (std::isfinite(d)) {
                    const double z = d / (kSpread * h);
                    row[o + range] = static_cast<float>(std::exp(-0.5 * z * z));
                }
            }
        }
    }

    std::int64_t range() const noexcept { return range_; }
    // Fixation i's score at offset o (held to the range).
    double at(std::size_t i, std::int64_t o) const noexcept {
        return scores_[i * width_ + static_cast<std::size_t>(std::clamp(o, -range_, range_) + range_)];
    }
    // The summed scores of fixations [first, last) at every offset.
    std::vector<double> window(std::size_t first, std::size_t last) const {
        std::vector<double> sum(width_, 0.0);
        for (std::size_t i = first; i < last; ++i)
            for (std::size_t k = 0; k < width_; ++k) sum[k] += scores_[i * width_ + k];
        return sum;
    }

private:
    std::int64_t range_;
    std::size_t width_;
    std::vector<float> scores_;
};

// The offset a window's scores choose: the middle of the best stretch of equal scores nearest
// to 0.
std::int64_t bestOffset(const std::vector<double>& scores, std::int64_t range) {
    const double best = *std::max_element(scores.begin(), scores.end());
    std::int64_t chosen = 0;
    std::int64_t chosen_distance = std::numeric_limits<std::int64_t>::max();
    for (std::int64_t o = -range; o <= range;) {
        if (scores[static_cast<std::size_t>(o + range)] != best) {
            ++o;
            continue;
        }
        std::int64_t end = o;
        while (end + 1 <= range && scores[static_cast<std::size_t>(end + 1 + range)] == best) ++end;
        const std::int64_t middle = (o + end) / 2;
        if (std::abs(middle) < chosen_distance) {
            chosen = middle;
            chosen_distance = std::abs(middle);
        }
        o = end + 1;
    }
    return chosen;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
    const double upper = values[half];
    if (values.size() % 2) return upper;
    return (*std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half)) + upper) / 2.0;
}

// Windows of about kWindow fixations: [bounds[b], bounds[b + 1]).
std::vector<std::size_t> windowBounds(std::size_t n) {
    const std::size_t blocks = std::max<std::size_t>(1, (n + kWindow / 2) / kWindow);
    std::vector<std::size_t> bounds(blocks + 1);
    for (std::size_t b = 0; b <= blocks; ++b) bounds[b] = b * n / blocks;
    return bounds;
}

// Per window values, each the median of it and kSmooth windows either side, taken to change
// evenly between window centres: one value per fixation.
std::vector<double> smoothAcross(const std::vector<double>& values, const std::vector<std::size_t>& bounds) {
    const std::size_t blocks = values.size();
    const std::size_t n = bounds.back();
    std::vector<double> smooth(blocks), centres(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t from = b < kSmooth ? 0 : b - kSmooth;
        const std::size_t to = std::min(blocks - 1, b + kSmooth);
        smooth[b] = median(std::vector<double>(values.begin() + static_cast<std::ptrdiff_t>(from),
                                               values.begin() + static_cast<std::ptrdiff_t>(to + 1)));
        centres[b] = (static_cast<double>(bounds[b]) + static_cast<double>(bounds[b + 1] - 1)) / 2.0;
    }
    std::vector<double> out(n);
    std::size_t b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double at = static_cast<double>(i);
        while (b + 1 < blocks && centres[b + 1] <= at) ++b;
        double value = smooth[b];
        if (b + 1 < blocks && at > centres[b]) {
            const double t = (at - centres[b]) / (centres[b + 1] - centres[b]);
            value = smooth[b] + t * (smooth[b + 1] - smooth[b]);
        }
        out[i] = value;
    }
    return out;
}

// Where each place lies along the run, from 0 at its first to 1 at its last: by start time;
// a place without one takes the value of its neighbours in run order (between them evenly).
// By run order alone where fewer than two places have distinct times.
std::vector<double> runPositions(const std::vector<FixationPlace>& places) {
    const std::size_t n = places.size();
    std::vector<double> u(n, 0.0);
    double tmin = std::numeric_limits<double>::infinity(), tmax = -tmin;
    for (const FixationPlace& p : places) {
        if (!p.time) continue;
        tmin = std::min(tmin, *p.time);
        tmax = std::max(tmax, *p.time);
    }
    if (!(tmax > tmin)) {
        for (std::size_t i = 0; i < n; ++i) u[i] = n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;
        return u;
    }
    std::vector<std::size_t> timed;
    for (std::size_t i = 0; i < n; ++i) {
        if (!places[i].time) continue;
        u[i] = (*places[i].time - tmin) / (tmax - tmin);
        timed.push_back(i);
    }
    std::size_t next = 0;  // the first timed place after i
    for (std::size_t i = 0; i < n; ++i) {
        while (next < timed.size() && timed[next] <= i) ++next;
        if (places[i].time) continue;
        if (next == 0) {
            u[i] = u[timed.front()];
        } else if (next == timed.size()) {
            u[i] = u[timed.back()];
        } else {
            const std::size_t a = timed[next - 1], b = timed[next];
            u[i] = u[a] + (u[b] - u[a]) * static_cast<double>(i - a) / static_cast<double>(b - a);
        }
    }
    return u;
}

}  // namespace

OffsetEstimate estimateOffsets(const std::vector<FixationPlace>& places, const std::vector<const UnitText*>& texts) {
    const std::size_t n = places.size();
    OffsetEstimate out;
    out.offsets.assign(n, 0.0);
    if (n == 0) return out;
    std::vector<double> heights;
    for (const FixationPlace& p : places)
        if (p.band.height > 0.0) heights.push_back(p.band.height);
    if (heights.size() < kMinFixationsToEstimate) {
        out.kept_because = platform::counted(static_cast<std::int64_t>(heights.size()), "fixation", "fixations") +
                           " on code, too few to estimate";
        return out;
    }
    const double height = median(heights);
    // Offsets of up to four lines either way.
    const auto range = std::clamp<std::int64_t>(std::lround(4.0 * height), 1, 400);
    const ScoreCurves curves(texts, places, range);
    const std::vector<double> u = runPositions(places);

    const auto offsetAt = [&](double start, double growth, std::size_t i) {
        return static_cast<std::int64_t>(std::lround(start + growth * u[i]));
    };
    const auto runScore = [&](double start, double growth) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += curves.at(i, offsetAt(start, growth, i));
        return sum;
    };

    // The windows' best offsets and a robust line (Theil-Sen) through them.
    const auto bounds = windowBounds(n);
    const std::size_t blocks = bounds.size() - 1;
    std::vector<double> best(blocks), at(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        best[b] = static_cast<double>(bestOffset(curves.window(bounds[b], bounds[b + 1]), range));
        double sum = 0.0;
        for (std::size_t i = bounds[b]; i < bounds[b + 1]; ++i) sum += u[i];
        at[b] = sum / static_cast<double>(bounds[b + 1] - bounds[b]);
    }
    // Over at most 256 windows taken evenly, so that a long run does not make millions of pairs.
    const std::size_t stride = (blocks + 255) / 256;
    std::vector<double> slopes;
    for (std::size_t a = 0; a < blocks; a += stride)
        for (std::size_t b = a + stride; b < blocks; b += stride)
            if (at[b] > at[a]) slopes.push_back((best[b] - best[a]) / (at[b] - at[a]));
    const double sen_growth = slopes.empty() ? 0.0 : median(slopes);
    std::vector<double> starts(blocks);
    for (std::size_t b = 0; b < blocks; ++b) starts[b] = best[b] - sen_growth * at[b];
    const double sen_start = median(starts);

    // Pattern search of the run's score from the robust line, from the median window and from 0.
    const double zero_score = runScore(0.0, 0.0);
    double start = 0.0, growth = 0.0, score = zero_score;
    for (const auto& [s0, g0] : {std::pair{sen_start, sen_growth}, std::pair{median(best), 0.0}, std::pair{0.0, 0.0}}) {
        double s = std::round(s0), g = std::round(g0), here = runScore(s, g);
        for (double step = 16.0; step >= 1.0; step /= 2.0) {
            for (bool moved = true; moved;) {
                moved = false;
                for (const double ds : {-step, 0.0, step}) {
                    for (const double dg : {-step, 0.0, step}) {
                        if (ds == 0.0 && dg == 0.0) continue;
                        const double v = runScore(s + ds, g + dg);
                        if (v > here) {
                            here = v;
                            s += ds;
                            g += dg;
                            moved = true;
                        }
                    }
                }
            }
        }
        if (here > score) {
            score = here;
            start = s;
            growth = g;
        }
    }
    const double margin = kMargin * static_cast<double>(n);
    // Code that repeats its shape line after line (double-spaced, evenly filled) fits shifts of
    // whole lines about equally: of those that fit about as well, the one nearest 0.
    for (int k = -4; k <= 4; ++k) {
        const double s = start + std::round(static_cast<double>(k) * height);
        if (k == 0 || std::abs(s + growth / 2.0) >= std::abs(start + growth / 2.0)) continue;
        if (const double here = runScore(s, growth); here >= score - margin) {
            score = here;
            start = s;
        }
    }
    // Why 0 is kept: code whose lines repeat their shape fits shifts of whole lines about as
    // well as none, and a drift of whole lines cannot be told from it.
    const auto keptBecause = [&] {
        for (int k = -4; k <= 4; ++k)
            if (k != 0 && runScore(std::round(static_cast<double>(k) * height), 0.0) >= zero_score - margin)
                return "a shift of whole lines fits about as well as none";
        return "no offset fits clearly better than none";
    };
    if (score - zero_score <= margin) {
        out.kept_because = keptBecause();
        return out;
    }

    // Windows that fit clearly better a little off the line (within a line either way) keep
    // their own offset; a window alone does not move it (the median of it and its neighbours).
    std::vector<double> line(n);
    for (std::size_t i = 0; i < n; ++i) line[i] = static_cast<double>(offsetAt(start, growth, i));
    std::vector<double> residual(blocks, 0.0);
    const std::int64_t reach = std::max<std::int64_t>(1, range / 4);  // a line
    for (std::size_t b = 0; b < blocks; ++b) {
        const double window_margin = kMargin * static_cast<double>(bounds[b + 1] - bounds[b]);
        double on_line = 0.0;
        for (std::size_t i = bounds[b]; i < bounds[b + 1]; ++i) on_line += curves.at(i, static_cast<std::int64_t>(line[i]));
        double best_gain = window_margin;
        for (std::int64_t r = -reach; r <= reach; ++r) {
            if (r == 0) continue;
            double sum = 0.0;
            for (std::size_t i = bounds[b]; i < bounds[b + 1]; ++i) sum += curves.at(i, static_cast<std::int64_t>(line[i]) + r);
            if (sum - on_line > best_gain) {
                best_gain = sum - on_line;
                residual[b] = static_cast<double>(r);
            }
        }
    }
    const auto refined = smoothAcross(residual, bounds);
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        out.offsets[i] =
            std::clamp(std::round(line[i] + refined[i]), static_cast<double>(-range), static_cast<double>(range));
        total += curves.at(i, static_cast<std::int64_t>(out.offsets[i]));
    }
    if (total - zero_score <= margin) {
        std::fill(out.offsets.begin(), out.offsets.end(), 0.0);
        out.kept_because = keptBecause();
    }
    return out;
}

}  // namespace velmor::correction
