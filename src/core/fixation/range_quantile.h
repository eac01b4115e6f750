// Order statistics of any stretch of a fixed list of numbers: the k-th smallest of
// entries [first, last) in O(log n), after an O(n log n) build (a wavelet matrix over
// the ranks of the values). The BASIC filter uses it to place large merged segments at
// their medians without sorting them again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmor {

class RangeQuantile {
public:
    // NaN has no place in the order: the values must not hold it.
    explicit RangeQuantile(const std::vector<double>& values);

    std::size_t size() const noexcept { return sorted_.size(); }
    // The value at place k (from 0) of the entries [first, last) sorted ascending; k < last - first.
    double kth(std::size_t first, std::size_t last, std::size_t k) const;
    // The middle value of entries [first, last), or the mean of the two middle values when
    // their count is even: (lower + upper) / 2. The range must not be empty.
    double median(std::size_t first, std::size_t last) const;

private:
    struct Level {
        std::vector<std::uint64_t> bits;
        std::vector<std::uint32_t> onesBefore;  // set bits in the words before each word
        std::size_t zeros = 0;

        std::size_t ones(std::size_t end) const;  // set bits among the first `end`
    };

    std::vector<double> sorted_;
    std::vector<Level> levels_;  // from the highest bit of a rank down
};

}  // namespace velmor
