#include "fixation/correction_geometry.h"

#include <algorithm>
#include <cmath>

namespace velmor::correction {

namespace {

// A sample whose column lies inside its line, with what x needs: its line's text.
std::u32string_view textOf(const GeometrySample& s) {
    if (!s.text || !s.x || !s.base_x || !std::isfinite(*s.x) || !std::isfinite(*s.base_x)) return {};
    if (!s.text->hasLine(s.line) || s.column < 1 || s.column >= s.text->endColumn(s.line)) return {};
    return s.text->text(s.line);
}

bool hasTabBefore(std::u32string_view text, std::int64_t column) {
    return text.substr(0, static_cast<std::size_t>(column - 1)).find(U'\t') != std::u32string_view::npos;
}

// True when x lies in the cell of screen column `screen` (from 1), give or take `slack`.
bool inCell(const GeometrySample& s, std::int64_t screen, double width, double slack) {
    const double left = *s.base_x + static_cast<double>(screen - 1) * width;
    return *s.x >= left - slack && *s.x <= left + width + slack;
}

}  // namespace

bool gridAdmits(const std::pair<double, double>& bounds, double phase, double height) {
    // The least top of this phase at or above the bounds' low end.
    const double top = phase + height * std::ceil((bounds.first - kPositionSlack - phase) / height);
    return top <= bounds.second + kPositionSlack;
}

std::optional<double> basePlace(const std::vector<GeometrySample>& samples) {
    // Places from -1 to 2 line heights in steps of 1/64: each sample admits a stretch of them,
    // added up by a difference array.
    constexpr int kSteps = 64;
    constexpr int kLow = -kSteps, kBins = 3 * kSteps + 1;
    std::vector<long> change(kBins + 1, 0);
    long with_base = 0;
    for (const GeometrySample& s : samples) {
        if (!s.base_y || !std::isfinite(*s.base_y) || !(s.height > 0.0)) continue;
        ++with_base;
        // y in [top, top + h) with top = base - place * h: place in [(base - y) / h, (base - y) / h + 1).
        const double from = (*s.base_y - s.y - kPositionSlack) / s.height, to = (*s.base_y - s.y + kPositionSlack) / s.height + 1.0;
        const double first = std::ceil(from * kSteps), last = std::floor(to * kSteps);
        if (!(first <= last) || last < kLow || first > kLow + kBins - 1) continue;
        const auto a = static_cast<int>(std::max<double>(first, kLow)) - kLow;
        const auto b = static_cast<int>(std::min<double>(last, kLow + kBins - 1)) - kLow;
        ++change[static_cast<std::size_t>(a)];
        --change[static_cast<std::size_t>(b + 1)];
    }
    if (with_base == 0) return std::nullopt;
    long running = 0, best = 0;
    int best_first = 0, best_last = 0;
    for (int k = 0; k < kBins; ++k) {
        running += change[static_cast<std::size_t>(k)];
        if (running > best) {
            best = running;
            best_first = best_last = k;
        } else if (running == best && best_last == k - 1) {
            best_last = k;
        }
    }
    if (10 * best < 9 * with_base) return std::nullopt;
    // The admitted stretch of the top or the bottom convention holds 0 or 1: take it exactly.
    const double first = static_cast<double>(best_first + kLow) / kSteps, last = static_cast<double>(best_last + kLow) / kSteps;
    for (const double exact : {0.0, 1.0})
        if (first <= exact && exact <= last) return exact;
    return (first + last) / 2.0;
}

std::optional<CharacterGrid> characterGrid(const std::vector<GeometrySample>& samples,
                                           std::optional<std::int64_t> tab_width) {
    std::vector<const GeometrySample*> used;
    bool tabs_before = false;
    for (const GeometrySample& s : samples) {
        const std::u32string_view text = textOf(s);
        // A tab under the gaze spans several cells: its column says little of x.
        if (text.empty() || text[static_cast<std::size_t>(s.column - 1)] == U'\t') continue;
        used.push_back(&s);
        tabs_before = tabs_before || hasTabBefore(text, s.column);
    }
    if (used.size() < 5) return std::nullopt;
    // At most 4,096 of them, taken evenly: enough to tell the widths apart.
    const std::size_t stride = (used.size() + 4095) / 4096;
    std::vector<const GeometrySample*> taken;
    for (std::size_t k = 0; k < used.size(); k += stride) taken.push_back(used[k]);

    struct Fit {
        double width = 0.0;
        std::size_t agree = 0;
    };
    const auto fit = [&](std::int64_t tabs) {
        std::vector<double> widths;
        std::vector<std::int64_t> screen;
        for (const GeometrySample* s : taken) {
            screen.push_back(screenColumnOf(s->text->text(s->line), s->column, tabs));
            widths.push_back((*s->x - *s->base_x) / (static_cast<double>(screen.back()) - 0.5));
        }
        const std::size_t half = widths.size() / 2;
        std::nth_element(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(half), widths.end());
        Fit f;
        f.width = widths[half];
        if (!(f.width >= 1.0 && f.width <= 200.0)) return f;
        for (std::size_t k = 0; k < taken.size(); ++k)
            if (inCell(*taken[k], screen[k], f.width, kPositionSlack + f.width / 8.0)) ++f.agree;
        return f;
    };
    CharacterGrid grid;
    Fit best;
    if (tab_width || !tabs_before) {
        best = fit(tab_width.value_or(kDefaultTabWidth));
    } else {
        std::int64_t best_tabs = kDefaultTabWidth;
        best = fit(kDefaultTabWidth);
        for (std::int64_t t = kMinTabWidth; t <= kMaxTabWidth; ++t) {
            const Fit f = fit(t);
            if (f.agree > best.agree) {
                best = f;
                best_tabs = t;
            }
        }
        grid.tab_width = best_tabs;
    }
    if (best.agree == 0 || 5 * best.agree < 4 * taken.size()) return std::nullopt;
    grid.width = best.width;
    return grid;
}

}  // namespace velmor::correction
