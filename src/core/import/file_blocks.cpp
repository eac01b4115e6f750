/*
 * A reading thread and the parser's thread take turns over two buffers. run() fills a free one,
 * passes it through the guard and the digest, then publishes it under the mutex; next() gives back
 * the block handed out before and waits for the following one. Both sides wait on the same
 * condition variable, each with its own predicate. Whatever stops the reading is stored and
 * rethrown by next().
 */
#include "import/file_blocks.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmor::session::detail {

// Keeps the bare descriptor number, so `fd` must stay open until the destructor has joined the
// thread.
BlockReader::BlockReader(std::string path, const platform::FileDescriptor& fd, std::uint64_t total, bool digest)
    : path_(std::move(path)),
      fd_(fd.get()),
      total_(total),
      guard_(path_),
      sha1_(digest ? std::make_unique<platform::Sha1>() : nullptr),
      thread_([this] { run(); }) {}

BlockReader::~BlockReader() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::size_t BlockReader::readBlock(Block& block) {
    ssize_t n;
    do {
        n = ::read(fd_, block.bytes.data(), block.bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw VelmorError("cannot read " + path_ + ": " + std::strerror(errno));
    return static_cast<std::size_t>(n);
}

void BlockReader::run() noexcept {
    std::uint64_t done = 0;
    for (;;) {
        int index;
        {
            std::unique_lock lock(mutex_);
            // A block is free when neither read ahead nor held by the parser.
            changed_.wait(lock, [&] { return stop_ || (filled_ < 2 && nextToFill_ != handedOut_); });
            if (stop_) return;
            index = nextToFill_;
        }
        // Filled without the lock: next() cannot hand this block out before filled_ counts it.
        Block& block = blocks_[index];
        std::exception_ptr error;
        std::string digest;
        try {
            block.size = readBlock(block);
            done += block.size;
            // The flag says whether more bytes are expected: with total_ at 1.5 MiB and full reads
            // it is true for the first block and false for the second.
            guard_.scan(block.bytes.data(), block.size, block.size > 0 && done < total_);
            if (sha1_) {
                sha1_->update(block.bytes.data(), block.size);
                if (block.size == 0) digest = sha1_->hex();
            }
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            if (error) {
                error_ = error;
                ended_ = true;
            } else if (block.size == 0) {
                digest_ = std::move(digest);
                ended_ = true;
            } else {
                ++filled_;
                nextToFill_ = 1 - nextToFill_;
            }
        }
        changed_.notify_all();
        if (error || block.size == 0) return;
    }
}

std::string_view BlockReader::next() {
    std::unique_lock lock(mutex_);
    handedOut_ = -1;  // the parser is done with the block it held
    changed_.notify_all();
    changed_.wait(lock, [&] { return filled_ > 0 || ended_; });
    // Blocks read before a failure are handed out first; the error surfaces once none is left.
    if (filled_ == 0) {
        if (error_) std::rethrow_exception(error_);
        return {};
    }
    --filled_;
    handedOut_ = nextToHand_;
    nextToHand_ = 1 - nextToHand_;
    const Block& block = blocks_[handedOut_];
    return std::string_view(block.bytes.data(), block.size);
}

}  // namespace velmor::session::detail
