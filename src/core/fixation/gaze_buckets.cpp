/*
 * Gathers samples into numbered buckets in memory and, once the samples held over all buckets
 * reach the budget, writes them to one temporary file, one block per bucket that holds samples. A
 * bucket is then its blocks in the order written, followed by what it still holds, and read joins
 * the two in that order. held_ counts the samples in memory over all buckets, and end_ is where
 * the next block goes in the file.
 */
#include "fixation/gaze_buckets.h"

#include "platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <type_traits>

namespace velmor {

static_assert(std::is_trivially_copyable_v<GazeSample>, "samples are written to the file as they lie in memory");

namespace {

[[noreturn]] void fileError(const std::string& what) {
    throw VelmorError("Cannot " + what + " the temporary file of the fixation run: " + std::strerror(errno));
}

// A file of its own in the temporary folder, removed from the folder at once: the system frees
// it when it is closed, also when the program ends in a crash.
int makeTemporaryFile() {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    std::string name = (folder / "velmor-fixation-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) fileError("make " + name + " for");
    ::unlink(name.c_str());
    return fd;
}

void writeAll(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fileError("write");
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

void readAll(int fd, void* data, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fileError("read");
        }
        if (n == 0) {
            // pread returns 0 at the end of the file without setting errno, so a code is set here
            // for fileError to report.
            errno = EIO;
            fileError("read");
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

}  // namespace

GazeBuckets::~GazeBuckets() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t GazeBuckets::addBucket() {
    buckets_.emplace_back();
    return buckets_.size() - 1;
}

void GazeBuckets::append(std::size_t bucket, const GazeSample& sample) {
    Bucket& b = buckets_.at(bucket);
    b.held.push_back(sample);
    ++b.total;
    // The budget is shared: with a budget of 3, appends to buckets 0, 1 and 0 move all three
    // samples, as a block of two and a block of one.
    if (++held_ >= budget_) moveHeldToFile();
}

void GazeBuckets::moveHeldToFile() {
    if (fd_ < 0) fd_ = makeTemporaryFile();
    for (Bucket& b : buckets_) {
        if (b.held.empty()) continue;
        const std::size_t bytes = b.held.size() * sizeof(GazeSample);
        writeAll(fd_, b.held.data(), bytes, end_);
        b.moved.push_back({end_, b.held.size()});
        end_ += bytes;
        // The swap gives the memory back; clear() would keep the capacity.
        std::vector<GazeSample>().swap(b.held);
    }
    held_ = 0;
}

std::vector<GazeSample> GazeBuckets::read(std::size_t bucket, bool release) {
    Bucket& b = buckets_.at(bucket);
    std::vector<GazeSample> samples(b.total);
    std::size_t at = 0;
    for (const Block& block : b.moved) {
        readAll(fd_, samples.data() + at, block.count * sizeof(GazeSample), block.offset);
        at += block.count;
    }
    std::copy(b.held.begin(), b.held.end(), samples.begin() + static_cast<std::ptrdiff_t>(at));
    if (release) {
        // The count must be taken off before the bucket is reset. Its blocks stay in the file, as
        // end_ never goes back.
        held_ -= b.held.size();
        b = Bucket{};
    }
    return samples;
}

}  // namespace velmor
