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
    if (b.held.empty() || b.held.back().size() == b.held.back().capacity()) {
        const std::size_t size = std::min(kFirstChunk << std::min<std::size_t>(b.held.size(), 16), kLargestChunk);
        if (size == kLargestChunk && !spare_.empty()) {
            b.held.push_back(std::move(spare_.back()));
            spare_.pop_back();
        } else {
            b.held.emplace_back();
            b.held.back().reserve(size);
        }
    }
    b.held.back().push_back(sample);
    ++b.heldCount;
    ++b.total;
    if (++held_ >= budget_) moveHeldToFile();
}

void GazeBuckets::moveHeldToFile() {
    if (fd_ < 0) fd_ = makeTemporaryFile();
    for (Bucket& b : buckets_) {
        if (b.heldCount == 0) continue;
        for (const auto& chunk : b.held) {
            const std::size_t bytes = chunk.size() * sizeof(GazeSample);
            writeAll(fd_, chunk.data(), bytes, end_);
            // A chunk that follows the bucket's last block in the file extends it.
            if (!b.moved.empty() && b.moved.back().offset + b.moved.back().count * sizeof(GazeSample) == end_)
                b.moved.back().count += chunk.size();
            else
                b.moved.push_back({end_, chunk.size()});
            end_ += bytes;
        }
        for (auto& chunk : b.held) {
            if (chunk.capacity() != kLargestChunk) continue;
            chunk.clear();
            spare_.push_back(std::move(chunk));
        }
        b.held.clear();
        b.heldCount = 0;
    }
    held_ = 0;
}

std::vector<GazeSample> GazeBuckets::read(std::size_t bucket, bool release) {
    // Reading begins once the appending is over: the spare chunks are of no more use.
    std::vector<std::vector<GazeSample>>().swap(spare_);
    Bucket& b = buckets_.at(bucket);
    std::vector<GazeSample> samples(b.total);
    std::size_t at = 0;
    for (const Block& block : b.moved) {
        readAll(fd_, samples.data() + at, block.count * sizeof(GazeSample), block.offset);
        at += block.count;
    }
    for (const auto& chunk : b.held) {
        std::copy(chunk.begin(), chunk.end(), samples.begin() + static_cast<std::ptrdiff_t>(at));
        at += chunk.size();
    }
    if (release) {
        held_ -= b.heldCount;
        b = Bucket{};
    }
    return samples;
}

}  // namespace velmor
