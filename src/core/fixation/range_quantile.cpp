/*
 * Turns a fixed list into its ranks and answers order-statistic queries by walking the bits of
 * those ranks. The constructor sorts once, then stores one bit per entry for each rank bit,
 * highest first, reordering the entries between levels. A query follows a range through the same
 * reorderings and collects the rank bits, which finally index the sorted values.
 */
#include "fixation/range_quantile.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <utility>

namespace velmor {

std::size_t RangeQuantile::Level::ones(std::size_t end) const {
    const std::size_t word = end / 64;
    const unsigned offset = static_cast<unsigned>(end % 64);
    // A shift by 64 is undefined, so offset 0 is handled apart; end = 70 keeps the low 6 bits of
    // word 1.
    const std::uint64_t below = offset == 0 ? 0 : (bits[word] & (~std::uint64_t{0} >> (64 - offset)));
    return onesBefore[word] + static_cast<std::size_t>(std::popcount(below));
}

RangeQuantile::RangeQuantile(const std::vector<double>& values) {
    const std::size_t n = values.size();
    if (n >= std::numeric_limits<std::uint32_t>::max()) throw std::length_error("RangeQuantile: too many values");

    // Rank of each entry: its place in the order by value, equal values by position.
    std::vector<std::pair<double, std::uint32_t>> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = {values[i], static_cast<std::uint32_t>(i)};
    std::sort(order.begin(), order.end());
    sorted_.resize(n);
    std::vector<std::uint32_t> current(n);
    for (std::size_t r = 0; r < n; ++r) {
        sorted_[r] = order[r].first;
        current[order[r].second] = static_cast<std::uint32_t>(r);
    }
    order.clear();
    order.shrink_to_fit();

    // Enough bits for the largest rank, n - 1: five values have ranks up to 4 and need 3 levels.
    const int width = n <= 1 ? 1 : static_cast<int>(std::bit_width(n - 1));
    std::vector<std::uint32_t> next(n);
    for (int bit = width - 1; bit >= 0; --bit) {
        Level level;
        // The extra word lets ones(n) read a valid index when n is a multiple of 64.
        const std::size_t words = n / 64 + 1;
        level.bits.assign(words, 0);
        level.onesBefore.assign(words, 0);
        for (std::size_t i = 0; i < n; ++i)
            if ((current[i] >> bit) & 1u) level.bits[i / 64] |= std::uint64_t{1} << (i % 64);
        std::uint32_t running = 0;
        for (std::size_t w = 0; w < words; ++w) {
            level.onesBefore[w] = running;
            running += static_cast<std::uint32_t>(std::popcount(level.bits[w]));
        }
        level.zeros = n - running;
        // Stable split: entries with the bit clear first, then those with it set.
        std::size_t z = 0;
        // Keeping the order inside both halves leaves a range contiguous in each, which kth relies
        // on.
        std::size_t o = level.zeros;
        for (std::size_t i = 0; i < n; ++i) {
            if ((current[i] >> bit) & 1u)
                next[o++] = current[i];
            else
                next[z++] = current[i];
        }
        current.swap(next);
        levels_.push_back(std::move(level));
    }
}

double RangeQuantile::kth(std::size_t first, std::size_t last, std::size_t k) const {
    if (first >= last || last > size() || k >= last - first) throw std::out_of_range("RangeQuantile::kth: bad range");
    std::size_t rank = 0;
    for (const Level& level : levels_) {
        const std::size_t onesFirst = level.ones(first);
        const std::size_t onesLast = level.ones(last);
        const std::size_t zerosFirst = first - onesFirst;
        const std::size_t zerosLast = last - onesLast;
        // For {5, 1, 3}, kth(0, 2, 1) finds one clear bit on the first level, so k drops to 0 and
        // the rank starts with 1; the next level adds 0, giving rank 2 and the value 5.
        rank <<= 1;
        if (k < zerosLast - zerosFirst) {
            first = zerosFirst;
            last = zerosLast;
        } else {
            k -= zerosLast - zerosFirst;
            first = level.zeros + onesFirst;
            last = level.zeros + onesLast;
            rank |= 1;
        }
    }
    return sorted_[rank];
}

double RangeQuantile::median(std::size_t first, std::size_t last) const {
    const std::size_t count = last - first;
    const std::size_t m = count / 2;
    if (count % 2 == 1) return kth(first, last, m);
    return (kth(first, last, m - 1) + kth(first, last, m)) / 2.0;
}

}  // namespace velmor
