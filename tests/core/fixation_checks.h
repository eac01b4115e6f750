// Checks shared by the filter tests: a filter's fixations against expected positions and
// gaze sets, the latter compared by identity with the entries of the gaze vector.
#pragma once

#include "fixation/fixation_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmor::test {

struct Expected {
    double x, y;
    std::vector<std::size_t> entries;  // gaze vector entries whose samples form the gaze set, in order
};

inline void expectFixations(const std::vector<Fixation>& got, const GazeVector& gazes,
                            const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t f = 0; f < want.size(); ++f) {
        SCOPED_TRACE("fixation " + std::to_string(f));
        EXPECT_EQ(got[f].x, want[f].x);
        EXPECT_EQ(got[f].y, want[f].y);
        GazeSet expected;
        for (std::size_t e : want[f].entries) expected.insert(gazes.at(e));
        ASSERT_EQ(got[f].gaze_set.size(), expected.size());
        EXPECT_TRUE(std::equal(got[f].gaze_set.begin(), got[f].gaze_set.end(), expected.begin()));
        // A filter sets only the position and the gaze set.
        EXPECT_EQ(got[f].duration, 0);
        EXPECT_EQ(got[f].fixation_event_time, 0);
        EXPECT_FALSE(got[f].target.has_value());
    }
}

// A filter's fixations against those of a plain version of it: the same positions, exactly,
// and the same samples (known by their event times, 1 for the first row) in the same order.
template <typename Found>
void expectLikeReference(const std::vector<Fixation>& got, const std::vector<Found>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t f = 0; f < got.size(); ++f) {
        EXPECT_EQ(got[f].x, want[f].x) << "fixation " << f;
        EXPECT_EQ(got[f].y, want[f].y) << "fixation " << f;
        std::vector<std::size_t> samples;
        for (const GazePtr& g : got[f].gaze_set) samples.push_back(static_cast<std::size_t>(*g->event_time - 1));
        EXPECT_EQ(samples, want[f].samples) << "fixation " << f;
    }
}

// The entries first, first + 1, ..., last - 1.
inline std::vector<std::size_t> indices(std::size_t first, std::size_t last) {
    std::vector<std::size_t> r;
    for (std::size_t i = first; i < last; ++i) r.push_back(i);
    return r;
}

}  // namespace velmor::test
