/*
 * Checks that samples appended to numbered buckets come back per bucket, in the order they were
 * added. The same steps run with a limit of 3 held samples and with one of 1000, which 50 samples
 * do not reach, so the temporary file must not change the result. The second argument of read
 * releases the bucket: after false the read can be repeated, after true the bucket is empty but
 * still takes new samples.
 */
#include "fixation/gaze_buckets.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmor;

namespace {

// x is half the event time, which lets eventTimes notice a sample whose fields were mixed up.
GazeSample sampleAt(std::int64_t event_time) {
    GazeSample s;
    s.event_time = event_time;
    s.x = static_cast<double>(event_time) / 2;
    s.source_token = static_cast<std::uint32_t>(event_time % 7);
    return s;
}

std::vector<std::int64_t> eventTimes(const std::vector<GazeSample>& samples) {
    std::vector<std::int64_t> times;
    for (const auto& s : samples) {
        EXPECT_EQ(s.x, static_cast<double>(s.event_time) / 2);
        times.push_back(s.event_time);
    }
    return times;
}

TEST(GazeBuckets, GiveBackEachBucketInOrderWhetherHeldOrMovedToTheFile) {
    // Three samples in memory at most: most of them go through the temporary file.
    for (const std::size_t held : {std::size_t{3}, std::size_t{1000}}) {
        SCOPED_TRACE(held);
        GazeBuckets buckets(held);
        std::vector<std::vector<std::int64_t>> expected(4);
        for (int b = 0; b < 4; ++b) EXPECT_EQ(buckets.addBucket(), static_cast<std::size_t>(b));
        for (std::int64_t t = 0; t < 50; ++t) {
            // The remainder is 0 for multiples of 3 and 1 otherwise: bucket 0 gets 17 samples and
            // bucket 1 gets 33, interleaved.
            const std::size_t b = static_cast<std::size_t>((t * t) % 3);  // bucket 3 stays empty
            buckets.append(b, sampleAt(t));
            expected[b].push_back(t);
        }
        EXPECT_EQ(eventTimes(buckets.read(1, false)), expected[1]);
        EXPECT_EQ(eventTimes(buckets.read(1, true)), expected[1]) << "a read that keeps the bucket keeps it whole";
        EXPECT_TRUE(buckets.read(1, false).empty()) << "released";
        EXPECT_TRUE(buckets.read(3, true).empty());
        // Appending after a release still works, and other buckets are untouched.
        buckets.append(1, sampleAt(99));
        EXPECT_EQ(eventTimes(buckets.read(1, true)), std::vector<std::int64_t>{99});
        EXPECT_EQ(eventTimes(buckets.read(0, true)), expected[0]);
        EXPECT_EQ(eventTimes(buckets.read(2, true)), expected[2]);
    }
}

}  // namespace
