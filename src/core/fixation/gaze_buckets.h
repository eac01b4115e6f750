// The gaze samples of a whole study, gathered in one pass into buckets (one per session and
// gaze target) and handed out bucket by bucket. The buckets are held in memory up to a budget;
// beyond it they move in blocks to an unnamed temporary file, so that memory follows the
// largest bucket rather than the study (bench_fixation_command, 20 sessions: 82 MiB against
// 260 MiB with every bucket held, for about the same time).
#pragma once

#include "fixation/gaze_samples.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

class GazeBuckets {
public:
    // About 64 MiB of samples in memory before they move to the file.
    static constexpr std::size_t kDefaultHeldSamples = (std::size_t{64} << 20) / sizeof(GazeSample);

    explicit GazeBuckets(std::size_t held_samples = kDefaultHeldSamples) : budget_(held_samples) {}
    ~GazeBuckets();
    GazeBuckets(const GazeBuckets&) = delete;
    GazeBuckets& operator=(const GazeBuckets&) = delete;

    // A new empty bucket; buckets are numbered from 0 in the order they are made.
    std::size_t addBucket();
    std::size_t bucketCount() const noexcept { return buckets_.size(); }
    // Appends a sample to a bucket; may move held samples to the file. Throws VelmorError when
    // the temporary file cannot be made or written.
    void append(std::size_t bucket, const GazeSample& sample);
    // The samples of a bucket in the order they were appended. With `release` the bucket is
    // emptied and its memory freed; without it, it keeps its samples for another read.
    std::vector<GazeSample> read(std::size_t bucket, bool release);

private:
    struct Block {
        std::uint64_t offset;
        std::size_t count;
    };
    struct Bucket {
        std::vector<GazeSample> held;
        std::vector<Block> moved;
        std::size_t total = 0;
    };

    void moveHeldToFile();

    std::vector<Bucket> buckets_;
    std::size_t budget_;
    std::size_t held_ = 0;
    int fd_ = -1;  // the temporary file, made when first needed
    std::uint64_t end_ = 0;
};

}  // namespace velmor
