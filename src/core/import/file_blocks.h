// Reads a session file in 1 MiB blocks on a thread of its own, a block ahead of the XML
// parser: each block passes the attribute guard and the SHA-1 digest on that thread, so
// that the parser's thread only parses, and the file is read once for both.
#pragma once

#include "import/attribute_guard.h"
#include "platform.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmor::session::detail {

class BlockReader {
public:
    static constexpr std::size_t kBlockSize = 1 << 20;

    // Starts reading `fd` (`total` bytes long, as far as is known); with `digest` the bytes
    // are digested.
    BlockReader(std::string path, const platform::FileDescriptor& fd, std::uint64_t total, bool digest);
    // Stops the reading thread and waits for it.
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // The next block, counted by the guard; empty at the end of the file. It stays valid
    // until the next call. Rethrows what stopped the reading: a read error, a refusal of
    // the guard.
    std::string_view next();

    // The SHA-1 of the whole file, once next() has returned the empty block.
    const std::string& digest() const noexcept { return digest_; }

private:
    struct Block {
        std::vector<char> bytes = std::vector<char>(kBlockSize);
        std::size_t size = 0;
    };

    void run() noexcept;
    std::size_t readBlock(Block& block);

    std::string path_;
    int fd_;
    std::uint64_t total_;
    AttributeGuard guard_;
    std::unique_ptr<platform::Sha1> sha1_;

    // Two blocks: the one the parser reads, and the one being read ahead.
    Block blocks_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    int filled_ = 0;        // blocks read ahead and not yet handed out (0 or 1 ... 2)
    int nextToFill_ = 0;    // index into blocks_ of the block the thread reads next
    int nextToHand_ = 0;    // index into blocks_ of the block next() hands out next
    int handedOut_ = -1;    // the block the parser holds, or -1
    bool ended_ = false;    // the thread has read up to the end or met `error_`
    bool stop_ = false;
    std::exception_ptr error_;
    std::string digest_;
    std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace velmor::session::detail
