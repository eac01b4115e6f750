#include "fixation/drift_correction.h"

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

// Line-end characters, which unitTextLines leaves at the end of each line.
bool isLineEnd(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

std::int64_t floorBands(double distance, double height) { return static_cast<std::int64_t>(std::floor(distance / height)); }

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
    if (snap < 0) throw VelmorError("the snap distance must be at least 0, not " + platform::intToText(snap));
}

std::string correctionKey(const CorrectionSettings& settings) {
    std::string drift = !settings.offset ? "auto" : *settings.offset == 0 ? "none" : platform::intToText(*settings.offset);
    return "drift=" + drift + ",snap=" + platform::intToText(settings.snap);
}

std::string correctionSettingsSuffix(const CorrectionSettings& settings, std::int64_t source_run) {
    return "," + correctionKey(settings) + kSourceKey + platform::intToText(source_run);
}

bool isCorrection(std::string_view settings_text) { return settings_text.find(kSourceKey) != std::string_view::npos; }

std::optional<std::int64_t> correctionSource(std::string_view settings_text) {
    const std::size_t at = settings_text.rfind(kSourceKey);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view digits = settings_text.substr(at + std::char_traits<char>::length(kSourceKey));
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

std::string correctionKey(std::string_view settings_text) {
    const std::size_t source = settings_text.rfind(kSourceKey);
    if (source == std::string_view::npos) return {};
    const std::size_t drift = settings_text.rfind(",drift=", source);
    if (drift == std::string_view::npos) return {};
    return std::string(settings_text.substr(drift + 1, source - drift - 1));
}

namespace {
constexpr double kSlack = 0.5;  // pixels: rounding of the recorded positions
}

std::optional<std::pair<double, double>> bandBounds(std::int64_t line, double height,
                                                    const std::vector<BandSample>& samples) {
    if (!(height > 0.0)) return std::nullopt;
    const auto bounds = [&](bool same_line_only) {
        double lo = -std::numeric_limits<double>::infinity();
        double hi = std::numeric_limits<double>::infinity();
        for (const BandSample& s : samples) {
            if (same_line_only && s.line != line) continue;
            const double h = s.height > 0.0 ? s.height : height;
            const double shift = static_cast<double>(s.line - line) * h;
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
        for (const auto& [lo, hi] : bounds) {
            // The least top of this phase at or above lo - slack.
            const double top = phase + height * std::ceil((lo - kSlack - phase) / height);
            if (top <= hi + kSlack) ++admitted[k];
        }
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
                             const std::vector<BandSample>& samples, std::optional<double> phase) {
    const auto bounds = bandBounds(line, height, samples);
    if (!bounds) return std::nullopt;
    const auto [lo, hi] = *bounds;
    const auto within = [&](double top) { return top >= lo - kSlack && top <= hi + kSlack; };
    if (base_y) {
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

UnitText::UnitText(const std::vector<std::string>& lines, std::int64_t tab_stop) : tab_stop_(std::max<std::int64_t>(1, tab_stop)) {
    lines_.reserve(lines.size());
    std::int64_t n = 0;
    for (const std::string& raw : lines) {
        Line line;
        line.text = utf8::decode(raw);
        while (!line.text.empty() && isLineEnd(line.text.back())) line.text.pop_back();
        line.tabs = line.text.find(U'\t') != std::u32string::npos;
        lines_.push_back(std::move(line));
        ++n;
        Line& l = lines_.back();
        for (std::size_t i = 0; i < l.text.size(); ++i) {
            if (isTokenWhitespace(l.text[i])) continue;
            const std::int64_t screen = screenColumn(n, static_cast<std::int64_t>(i) + 1);
            if (l.blank) l.first = screen;
            l.blank = false;
            l.last = screen;
        }
    }
    above_.assign(lines_.size() + 2, 0);
    below_.assign(lines_.size() + 2, 0);
    for (std::int64_t l = 2; l <= n; ++l) above_[l] = lines_[l - 2].blank ? above_[l - 1] : l - 1;
    for (std::int64_t l = n - 1; l >= 1; --l) below_[l] = lines_[l].blank ? below_[l + 1] : l + 1;
}

bool UnitText::blank(std::int64_t line) const { return hasLine(line) && lines_[line - 1].blank; }

std::int64_t UnitText::screenColumn(std::int64_t line, std::int64_t column) const {
    if (!hasLine(line) || column < 1) return column;
    const Line& l = lines_[line - 1];
    if (!l.tabs) return column;
    std::int64_t screen = 0;  // screen columns before the character
    const std::int64_t inside = std::min<std::int64_t>(column - 1, static_cast<std::int64_t>(l.text.size()));
    for (std::int64_t i = 0; i < inside; ++i) screen = l.text[i] == U'\t' ? (screen / tab_stop_ + 1) * tab_stop_ : screen + 1;
    return screen + (column - 1 - inside) + 1;
}

std::int64_t UnitText::columnAtScreen(std::int64_t line, std::int64_t screen) const {
    if (!hasLine(line) || screen < 1) return screen;
    const Line& l = lines_[line - 1];
    if (!l.tabs) return screen;
    std::int64_t at = 0;  // screen columns before character i
    for (std::size_t i = 0; i < l.text.size(); ++i) {
        const std::int64_t next = l.text[i] == U'\t' ? (at / tab_stop_ + 1) * tab_stop_ : at + 1;
        if (screen - 1 < next) return static_cast<std::int64_t>(i) + 1;
        at = next;
    }
    return static_cast<std::int64_t>(l.text.size()) + (screen - 1 - at) + 1;
}

std::int64_t UnitText::carryColumn(std::int64_t from, std::int64_t column, std::int64_t to) const {
    if (from == to) return column;
    return columnAtScreen(to, screenColumn(from, column));
}

std::int64_t UnitText::snapColumn(std::int64_t line, std::int64_t column, std::int64_t snap) const {
    if (!hasLine(line)) return column;
    const std::u32string& text = lines_[line - 1].text;
    const auto size = static_cast<std::int64_t>(text.size());
    const auto character = [&](std::int64_t index) { return index >= 0 && index < size && !isTokenWhitespace(text[index]); };
    const std::int64_t index = column - 1;
    if (character(index)) return column;
    for (std::int64_t d = 1; d <= snap; ++d) {
        if (character(index + d)) return index + d + 1;
        if (character(index - d)) return index - d + 1;
    }
    return column;
}

bool UnitText::textNear(std::int64_t line, std::int64_t column, std::int64_t snap) const {
    if (!hasLine(line)) return false;
    const std::u32string& text = lines_[line - 1].text;
    const auto size = static_cast<std::int64_t>(text.size());
    for (std::int64_t i = std::max<std::int64_t>(0, column - 1 - snap); i <= column - 1 + snap && i < size; ++i)
        if (!isTokenWhitespace(text[i])) return true;
    return false;
}

std::pair<std::int64_t, std::int64_t> UnitText::textSpan(std::int64_t line) const {
    if (!hasLine(line)) return {0, -1};
    return {lines_[line - 1].first, lines_[line - 1].last};
}

std::int64_t UnitText::nonBlankAbove(std::int64_t line) const { return hasLine(line) ? above_[line] : 0; }
std::int64_t UnitText::nonBlankBelow(std::int64_t line) const { return hasLine(line) ? below_[line] : 0; }

Placement placeFixation(const UnitText& text, const FixationPlace& place, double offset, std::int64_t snap) {
    Placement out{place.line, place.column};
    const double h = place.band.height;
    if (!(h > 0.0) || place.line < 1) return out;
    const double corrected_y = place.y - offset;
    const std::int64_t moved = floorBands(corrected_y - place.band.top, h) - floorBands(place.y - place.band.top, h);
    if (text.hasLine(place.line + moved)) out.line = place.line + moved;
    if (snap > 0 && text.blank(out.line)) {
        const auto centre = [&](std::int64_t line) {
            return place.band.top + static_cast<double>(line - place.line) * h + h / 2.0;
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
    out.column = text.carryColumn(place.line, place.column, out.line);
    if (snap > 0) out.column = text.snapColumn(out.line, out.column, snap);
    return out;
}

const char* offsetMethodName(OffsetMethod method) {
    switch (method) {
        case OffsetMethod::TextHits: return "text hits";
        case OffsetMethod::CharacterHits: return "character hits";
        case OffsetMethod::LineFit: return "line fit";
        case OffsetMethod::TextFit: return "text fit";
        case OffsetMethod::DriftLine: return "drift line";
    }
    return "";
}

namespace {

// Fixations per window of the offset search: enough to outvote the error of single fixations,
// few enough to follow a drift that grows by a line in a few minutes (bench_correct compared 40
// to 120).
constexpr std::size_t kWindow = 80;
// The windows on either side whose offsets a window's offset is the median of.
constexpr std::size_t kSmooth = 2;
// How much better than no offset a window's offset must fit, per fixation of the window.
constexpr double kMargin = 0.03;
// The spread of the text fit's Gaussian, in line heights: about the tracker's error per fixation.
constexpr double kSpread = 0.4;

// The score of every candidate offset -range..range for each fixation, fixation by fixation
// (row i holds fixation i's 2 * range + 1 scores): higher is better. A fixation off the text
// scores 0 everywhere.
class ScoreCurves {
public:
    ScoreCurves(const std::vector<const UnitText*>& texts, const std::vector<FixationPlace>& places,
                const std::vector<std::int64_t>& screen, std::int64_t range, std::int64_t snap, OffsetMethod method)
        : range_(range), width_(static_cast<std::size_t>(2 * range + 1)), scores_(places.size() * width_, 0.0f) {
        std::vector<char> near;
        for (std::size_t i = 0; i < places.size(); ++i) {
            const FixationPlace& p = places[i];
            const UnitText& text = *texts[i];
            const double h = p.band.height;
            if (!(h > 0.0) || p.line < 1) continue;
            float* row = &scores_[i * width_];
            const std::int64_t home = floorBands(p.y - p.band.top, h);
            const auto lineAt = [&](double y) { return p.line + floorBands(y - p.band.top, h) - home; };
            const auto centre = [&](std::int64_t m) { return p.band.top + static_cast<double>(m - p.line) * h + h / 2.0; };
            if (method == OffsetMethod::TextFit || method == OffsetMethod::DriftLine) {
                // Which lines within reach have text at the fixation's screen column, looked up once.
                const std::int64_t low = lineAt(p.y - static_cast<double>(range)) - 1;
                const std::int64_t high = lineAt(p.y + static_cast<double>(range)) + 1;
                near.assign(static_cast<std::size_t>(high - low + 1), 0);
                for (std::int64_t m = low; m <= high; ++m)
                    near[static_cast<std::size_t>(m - low)] = text.textNear(m, text.columnAtScreen(m, screen[i]), snap);
                for (std::int64_t o = -range; o <= range; ++o) {
                    const double y = p.y - static_cast<double>(o);
                    const std::int64_t line = lineAt(y);
                    double d = std::numeric_limits<double>::infinity();
                    for (std::int64_t m = std::max(low, line - 1); m <= std::min(high, line + 1); ++m)
                        if (near[static_cast<std::size_t>(m - low)]) d = std::min(d, std::abs(y - centre(m)));
                    if (std::isfinite(d)) {
                        const double z = d / (kSpread * h);
                        row[o + range] = static_cast<float>(std::exp(-0.5 * z * z));
                    }
                }
                continue;
            }
            for (std::int64_t o = -range; o <= range; ++o) {
                const double y = p.y - static_cast<double>(o);
                const std::int64_t line = lineAt(y);
                float& score = row[o + range];
                if (method == OffsetMethod::TextHits) {
                    if (!text.hasLine(line) || text.blank(line)) continue;
                    const auto [lo, hi] = text.textSpan(line);
                    if (screen[i] >= lo - snap && screen[i] <= hi + snap) score = 1.0f;
                } else if (method == OffsetMethod::CharacterHits) {
                    if (text.textNear(line, text.columnAtScreen(line, screen[i]), snap)) score = 1.0f;
                } else {
                    double d = h;
                    if (text.hasLine(line) && !text.blank(line)) {
                        d = std::abs(y - centre(line));
                    } else if (text.hasLine(line)) {
                        if (const auto up = text.nonBlankAbove(line)) d = std::min(d, std::abs(y - centre(up)));
                        if (const auto down = text.nonBlankBelow(line)) d = std::min(d, std::abs(y - centre(down)));
                    }
                    d = std::min(d, h) / h;
                    score = static_cast<float>(1.0 - d * d);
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
// to 0, or 0 itself where that scores within `margin` of the best.
std::int64_t chooseOffset(const std::vector<double>& scores, std::int64_t range, double margin) {
    const double best = *std::max_element(scores.begin(), scores.end());
    if (scores[static_cast<std::size_t>(range)] >= best - margin) return 0;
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
    std::nth_element(values.begin(), values.begin() + half, values.end());
    const double upper = values[half];
    if (values.size() % 2) return upper;
    return (*std::max_element(values.begin(), values.begin() + half) + upper) / 2.0;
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

// The windowed estimate: each window's best offset (0 unless clearly better), smoothed.
std::vector<double> windowOffsets(const ScoreCurves& curves, std::size_t n) {
    const auto bounds = windowBounds(n);
    std::vector<double> offsets(bounds.size() - 1);
    for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
        // Moving off 0 must win clearly: a study without drift keeps its lines.
        const double margin = kMargin * static_cast<double>(bounds[b + 1] - bounds[b]);
        offsets[b] = static_cast<double>(chooseOffset(curves.window(bounds[b], bounds[b + 1]), curves.range(), margin));
    }
    auto out = smoothAcross(offsets, bounds);
    for (double& o : out) o = std::round(o);
    return out;
}

// The drift as a line along the run: offset = start + growth * u, u running from 0 at the
// run's first fixation to 1 at its last (by time where the fixations have times, by order
// otherwise), start and growth in pixels. The line is the one that scores best over the whole
// run, searched from a robust line (Theil-Sen) through the windows' own best offsets; it is
// then refined window by window only where a window fits clearly better off the line. The
// run keeps 0 unless the result fits clearly better than no offset.
std::vector<double> driftLineOffsets(const ScoreCurves& curves, const std::vector<FixationPlace>& places) {
    const std::size_t n = places.size();
    const std::int64_t range = curves.range();
    std::vector<double> u(n, 0.0);
    const auto [tmin, tmax] = std::minmax_element(places.begin(), places.end(),
                                                  [](const FixationPlace& a, const FixationPlace& b) { return a.time < b.time; });
    const bool timed = tmax->time > tmin->time;
    for (std::size_t i = 0; i < n; ++i)
        u[i] = timed ? (places[i].time - tmin->time) / (tmax->time - tmin->time)
                     : n > 1 ? static_cast<double>(i) / static_cast<double>(n - 1) : 0.0;

    const auto offsetAt = [&](double start, double growth, std::size_t i) {
        return static_cast<std::int64_t>(std::lround(start + growth * u[i]));
    };
    const auto runScore = [&](double start, double growth) {
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += curves.at(i, offsetAt(start, growth, i));
        return sum;
    };

    // The windows' best offsets (no margin) and a robust line through them.
    const auto bounds = windowBounds(n);
    const std::size_t blocks = bounds.size() - 1;
    std::vector<double> best(blocks), at(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        best[b] = static_cast<double>(chooseOffset(curves.window(bounds[b], bounds[b + 1]), range, 0.0));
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
    double start = 0.0, growth = 0.0, score = runScore(0.0, 0.0);
    const double zero_score = score;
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

    // Windows that fit clearly better a little off the line (within a line either way) keep
    // their own offset; a window alone does not move it (the median of it and its neighbours).
    std::vector<double> line(n);
    for (std::size_t i = 0; i < n; ++i) line[i] = static_cast<double>(offsetAt(start, growth, i));
    std::vector<double> residual(blocks, 0.0);
    const std::int64_t reach = std::max<std::int64_t>(1, range / 4);  // a line
    for (std::size_t b = 0; b < blocks; ++b) {
        const double margin = kMargin * static_cast<double>(bounds[b + 1] - bounds[b]);
        double on_line = 0.0;
        for (std::size_t i = bounds[b]; i < bounds[b + 1]; ++i) on_line += curves.at(i, static_cast<std::int64_t>(line[i]));
        double best_gain = margin;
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
    std::vector<double> out(n);
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = std::clamp(std::round(line[i] + refined[i]), static_cast<double>(-range), static_cast<double>(range));
        total += curves.at(i, static_cast<std::int64_t>(out[i]));
    }
    // Moving off 0 must win clearly: a study without drift keeps its lines.
    if (total - zero_score <= kMargin * static_cast<double>(n)) std::fill(out.begin(), out.end(), 0.0);
    return out;
}

}  // namespace

std::vector<double> estimateOffsets(const std::vector<FixationPlace>& places, const std::vector<const UnitText*>& texts,
                                    std::int64_t snap, OffsetMethod method) {
    const std::size_t n = places.size();
    if (n == 0) return {};
    std::vector<double> heights;
    std::vector<std::int64_t> screen(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (places[i].band.height > 0.0) heights.push_back(places[i].band.height);
        screen[i] = texts[i]->screenColumn(places[i].line, places[i].column);
    }
    if (heights.empty()) return std::vector<double>(n, 0.0);
    // Offsets of up to four lines either way.
    const auto range = std::min<std::int64_t>(400, static_cast<std::int64_t>(std::lround(4.0 * median(heights))));
    const ScoreCurves curves(texts, places, screen, range, snap, method);
    if (method == OffsetMethod::DriftLine) return driftLineOffsets(curves, places);
    return windowOffsets(curves, n);
}

}  // namespace velmor::correction
