// The hand-over of element starts from the thread that parses a session file to the
// thread that handles them: batches of element starts with their attribute values,
// copied out of the parser's buffers, passed through a short bounded queue, so that
// only a few batches are held at a time whatever the file's size.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmor::session::detail {

struct Batch {
    static constexpr std::uint32_t kAbsentValue = std::numeric_limits<std::uint32_t>::max();

    struct Start {
        int kind;
        int line;
        std::uint32_t firstValue;  // index into begin/end of its first listed attribute
    };
    std::vector<Start> starts;
    std::vector<std::uint32_t> begin;  // offset into text, or kAbsentValue
    std::vector<std::uint32_t> end;
    std::string text;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesTotal = 0;
    bool last = false;         // nothing follows: the end of the file, or `error`
    std::exception_ptr error;  // why the parse stopped
    std::string digest;        // of the whole file, in the last batch of a complete read

    void clear();
    // Room for the `count` listed attributes of a new element start, all absent; returns
    // the index of the first.
    std::size_t addSlots(std::size_t count);
    // Sets a listed attribute's value, resolving the "&#38;" that libxml2 leaves for an
    // ampersand when it does not substitute entities (every other predefined entity and
    // character reference arrives resolved).
    void setValue(std::size_t slot, const char* b, const char* e);
    // A batch is handed over at this many elements or this much attribute text.
    bool full() const noexcept;
};

// A bounded queue of batches between one producer (the parsing thread) and one consumer.
class Pipeline {
public:
    // A cleared batch to fill.
    std::unique_ptr<Batch> take();
    // Queues a batch, waiting while the queue is full. False once the consumer has left.
    bool push(std::unique_ptr<Batch> batch);
    std::unique_ptr<Batch> pop();
    // Gives a batch the consumer is done with back for refilling.
    void recycle(std::unique_ptr<Batch> batch);
    // The consumer leaves: the producer stops at its next element or block.
    void cancel();
    bool cancelled() const noexcept { return flag_.load(std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::deque<std::unique_ptr<Batch>> queue_;
    std::vector<std::unique_ptr<Batch>> spare_;
    bool cancelled_ = false;
    std::atomic<bool> flag_{false};
};

}  // namespace velmor::session::detail
