// Plain versions of the three fixation filters for the tests to compare against: each step
// written out as the algorithm states it, pass by pass, on plain lists, sharing no code with
// the filters (no estimate, distance, median or gaze-vector helper of theirs). Slow on
// purpose: every merge pass recomputes every median, every window its whole dispersion.
#pragma once

#include "core/gaze_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace velmor::test::reference {

// One recorded sample: what a gaze row holds that a filter reads.
struct Sample {
    double x = 0, y = 0;
    std::int64_t millis = 0;
    bool valid = true;
};

// A fixation as the plain filters give it: its position and its distinct samples, as indices
// of the recording, in the order they entered it.
struct Found {
    double x, y;
    std::vector<std::size_t> samples;
};

// The gaze rows of a recording: event times 1, 2, ...; an invalid sample has both eyes unvalidated.
inline std::vector<Row> rowsOf(const std::vector<Sample>& recording) {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < recording.size(); ++i) {
        const Sample& s = recording[i];
        Row row = gazeRow(Value(static_cast<std::int64_t>(i + 1)), Value(s.x), Value(s.y), Value(s.millis));
        if (!s.valid) row[kLeftValidation] = row[kRightValidation] = Value(std::int64_t{0});
        rows.push_back(std::move(row));
    }
    return rows;
}

// The gaze vector as indices of the recording: invalid samples repeat the last valid one,
// leading invalid ones are dropped.
inline std::vector<std::size_t> gazeVector(const std::vector<Sample>& recording) {
    std::vector<std::size_t> entries;
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < recording.size(); ++i) {
        if (recording[i].valid) last = i;
        if (last) entries.push_back(*last);
    }
    return entries;
}

inline Found foundOf(const std::vector<std::size_t>& entries, std::size_t first, std::size_t last, double x,
                     double y) {
    Found f{x, y, {}};
    for (std::size_t e = first; e < last; ++e)
        if (std::find(f.samples.begin(), f.samples.end(), entries[e]) == f.samples.end())
            f.samples.push_back(entries[e]);
    return f;
}

// --- BASIC ---

inline std::vector<double> basicDifferences(const std::vector<Sample>& r, const std::vector<std::size_t>& v,
                                            std::size_t w) {
    std::vector<double> d;
    if (v.size() < 2 * w) return d;
    for (std::size_t i = w; i <= v.size() - w; ++i) {
        double bx = 0, by = 0, ax = 0, ay = 0;
        for (std::size_t j = i; j-- > i - w;) {  // i - 1 down to i - w
            bx += r[v[j]].x;
            by += r[v[j]].y;
        }
        for (std::size_t j = i; j < i + w; ++j) {
            ax += r[v[j]].x;
            ay += r[v[j]].y;
        }
        const double mbx = bx / static_cast<double>(w), mby = by / static_cast<double>(w);
        const double max = ax / static_cast<double>(w), may = ay / static_cast<double>(w);
        d.push_back(std::sqrt((mbx - max) * (mbx - max) + (mby - may) * (mby - may)));
    }
    return d;
}

inline std::vector<std::size_t> basicPeaks(const std::vector<double>& d, std::size_t w, double threshold) {
    std::vector<double> p(d.size(), 0.0);
    for (std::size_t k = 1; k + 1 < d.size(); ++k)
        if (d[k] > d[k - 1] && d[k] > d[k + 1]) p[k] = d[k];
    for (std::size_t i = w - 1; i < p.size(); ++i) {
        std::size_t s = i + 1 - w, e = i;
        while (s != e) {
            if (p[s] >= p[e])
                p[e--] = 0.0;
            else
                p[s++] = 0.0;
        }
    }
    std::vector<std::size_t> peaks;
    for (std::size_t k = 0; k < p.size(); ++k)
        if (p[k] >= threshold) peaks.push_back(k);
    return peaks;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

// Splits, places every segment at its medians, merges the closest pair below the radius, and
// starts over until no pair is that close. A radius of 0 or below leaves the first pass as it
// is. `peaks` keeps the split positions that remain.
inline std::vector<Found> basicMerge(const std::vector<Sample>& r, const std::vector<std::size_t>& v,
                                     std::vector<std::size_t>& peaks, double radius) {
    if (v.empty()) return {};
    for (;;) {
        std::vector<Found> estimates;
        std::vector<std::size_t> bounds = {0};
        bounds.insert(bounds.end(), peaks.begin(), peaks.end());
        bounds.push_back(v.size());
        for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
            std::vector<double> xs, ys;
            for (std::size_t e = bounds[s]; e < bounds[s + 1]; ++e) {
                xs.push_back(r[v[e]].x);
                ys.push_back(r[v[e]].y);
            }
            estimates.push_back(foundOf(v, bounds[s], bounds[s + 1], median(xs), median(ys)));
        }
        double shortest = std::numeric_limits<double>::infinity();
        std::size_t closest = 0;
        for (std::size_t j = 0; j + 1 < estimates.size(); ++j) {
            const double dx = estimates[j].x - estimates[j + 1].x, dy = estimates[j].y - estimates[j + 1].y;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < shortest) {
                shortest = d;
                closest = j;
            }
        }
        if (radius <= 0 || !(shortest < radius)) return estimates;
        peaks.erase(peaks.begin() + static_cast<std::ptrdiff_t>(closest));
    }
}

inline std::vector<Found> basic(const std::vector<Sample>& r, std::size_t w, double radius, double peak) {
    const auto v = gazeVector(r);
    auto peaks = basicPeaks(basicDifferences(r, v, w), w, peak);
    return basicMerge(r, v, peaks, radius);
}

// --- I-DT ---

inline std::vector<Found> idt(const std::vector<Sample>& r, double threshold, std::size_t w) {
    const auto v = gazeVector(r);
    const std::size_t n = v.size();
    const auto dispersion = [&](std::size_t first, std::size_t last) {
        double minX = r[v[first]].x, maxX = minX, minY = r[v[first]].y, maxY = minY;
        for (std::size_t e = first; e < last; ++e) {
            minX = std::min(minX, r[v[e]].x);
            maxX = std::max(maxX, r[v[e]].x);
            minY = std::min(minY, r[v[e]].y);
            maxY = std::max(maxY, r[v[e]].y);
        }
        return maxX - minX + maxY - minY;
    };
    std::vector<Found> found;
    std::size_t start = 0, i = std::min(w, n);  // the window is [start, i)
    while (i < n) {
        if (i - start >= w && dispersion(start, i) <= threshold) {
            while (dispersion(start, i) <= threshold && i < n - 1) ++i;
            double sx = 0, sy = 0;
            for (std::size_t e = start; e < i; ++e) {
                sx += r[v[e]].x;
                sy += r[v[e]].y;
            }
            const auto count = static_cast<double>(i - start);
            found.push_back(foundOf(v, start, i, sx / count, sy / count));
            start = i++;
        } else if (i - start < w) {
            ++i;
        } else {
            ++start;
            ++i;
        }
    }
    return found;
}

// --- I-VT ---

__extension__ using Wide = __int128;  // a span of system times beyond 64 bits

inline std::vector<Found> ivt(const std::vector<Sample>& r, double threshold, std::int64_t duration) {
    const auto v = gazeVector(r);
    std::vector<std::size_t> list;  // group list: entries of v
    std::vector<std::int64_t> group;
    std::int64_t number = 1;
    bool saccade = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        double velocity = 0;
        if (i > 0) {
            const double dx = r[v[i - 1]].x - r[v[i]].x, dy = r[v[i - 1]].y - r[v[i]].y;
            velocity = std::sqrt(dx * dx + dy * dy);
        }
        if (velocity <= threshold) {
            list.push_back(i);
            group.push_back(number);
            saccade = false;
        } else if (!saccade) {
            saccade = true;
            ++number;
        }
    }
    std::vector<Found> found;
    std::vector<std::size_t> collection;  // positions in the group list
    for (std::size_t i = 1; i + 1 < list.size(); ++i) {
        if (group[i] == group[i + 1]) {
            collection.push_back(i);
        } else if (group[i] == group[i - 1]) {
            collection.push_back(i);
            const auto span = static_cast<Wide>(r[v[list[collection.back()]]].millis) -
                              static_cast<Wide>(r[v[list[collection.front()]]].millis);
            if (collection.size() > 1 && span >= duration) {
                double sx = 0, sy = 0;
                Found f{0, 0, {}};
                for (std::size_t c : collection) {
                    sx += r[v[list[c]]].x;
                    sy += r[v[list[c]]].y;
                    if (std::find(f.samples.begin(), f.samples.end(), v[list[c]]) == f.samples.end())
                        f.samples.push_back(v[list[c]]);
                }
                f.x = sx / static_cast<double>(collection.size());
                f.y = sy / static_cast<double>(collection.size());
                found.push_back(std::move(f));
            }
            collection.clear();
        }
    }
    return found;
}

// --- Recordings ---

// Dwells of a few samples with small integer jitter, jumps between them (some of them short),
// lost samples now and then, and system times `step` apart.
inline std::vector<Sample> randomRecording(std::mt19937_64& rng, std::size_t count, int jitter, int step) {
    std::vector<Sample> r;
    double cx = 100, cy = 100;
    for (std::size_t i = 0; i < count; ++i) {
        if (rng() % 9 == 0) {
            const bool shortJump = rng() % 3 == 0;
            cx = shortJump ? cx + static_cast<double>(rng() % 21) : static_cast<double>(rng() % 400);
            cy = shortJump ? cy + static_cast<double>(rng() % 21) : static_cast<double>(rng() % 300);
        }
        Sample s;
        s.x = cx + static_cast<double>(rng() % static_cast<unsigned>(jitter + 1));
        s.y = cy + static_cast<double>(rng() % static_cast<unsigned>(jitter + 1));
        s.millis = static_cast<std::int64_t>(i) * step;
        s.valid = rng() % 10 != 0;
        r.push_back(s);
    }
    return r;
}

}  // namespace velmor::test::reference
