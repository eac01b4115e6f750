/*
 * Batches travel in a circle: take() gives the producer a cleared one, push() and pop() pass it
 * through the queue, and recycle() keeps it as a spare, so that its buffers are used again. One
 * mutex guards the queue and the spares, with a condition variable for each direction of waiting.
 * Attribute values lie end to end in one string and are found by offset, so the string may grow
 * while a batch fills.
 */
#include "import/session_batches.h"

#include <cstring>
#include <string_view>

namespace velmor::session::detail {

namespace {

// With kQueueDepth batches in the queue the memory stays small and flat.
constexpr std::size_t kBatchElements = 512;
constexpr std::size_t kBatchText = 256 * 1024;
constexpr std::size_t kQueueDepth = 4;

}  // namespace

void Batch::clear() {
    starts.clear();
    begin.clear();
    end.clear();
    text.clear();
    last = false;
    error = nullptr;
    digest.clear();
}

std::size_t Batch::addSlots(std::size_t count) {
    const std::size_t first = begin.size();
    begin.resize(first + count, kAbsentValue);
    end.resize(first + count, 0);
    return first;
}

void Batch::setValue(std::size_t slot, const char* b, const char* e) {
    begin[slot] = static_cast<std::uint32_t>(text.size());
    const char* amp = static_cast<const char*>(std::memchr(b, '&', static_cast<std::size_t>(e - b)));
    if (amp == nullptr) {
        text.append(b, static_cast<std::size_t>(e - b));
    } else {
        // Each match is consumed whole and its result not scanned again: "a&#38;#38;" becomes
        // "a&#38;".
        constexpr std::string_view kAmp = "&#38;";
        while (b < e) {
            if (static_cast<std::size_t>(e - b) >= kAmp.size() && std::string_view(b, kAmp.size()) == kAmp) {
                text.push_back('&');
                b += kAmp.size();
            } else {
                text.push_back(*b++);
            }
        }
    }
    end[slot] = static_cast<std::uint32_t>(text.size());
}

// Tested after an element has been added, so the text may pass the limit by that element's values.
bool Batch::full() const noexcept { return starts.size() >= kBatchElements || text.size() >= kBatchText; }

std::unique_ptr<Batch> Pipeline::take() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return std::make_unique<Batch>();
    auto b = std::move(spare_.back());
    spare_.pop_back();
    b->clear();
    return b;
}

bool Pipeline::push(std::unique_ptr<Batch> batch) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, [&] { return queue_.size() < kQueueDepth || cancelled_; });
    if (cancelled_) return false;
    queue_.push_back(std::move(batch));
    notEmpty_.notify_one();
    return true;
}

std::unique_ptr<Batch> Pipeline::pop() {
    std::unique_lock lock(mutex_);
    // Cancelling does not end this wait: the producer has to finish with a batch marked `last`.
    notEmpty_.wait(lock, [&] { return !queue_.empty(); });
    auto b = std::move(queue_.front());
    queue_.pop_front();
    notFull_.notify_one();
    return b;
}

void Pipeline::recycle(std::unique_ptr<Batch> batch) {
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(batch));
}

void Pipeline::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    flag_.store(true, std::memory_order_relaxed);
    notFull_.notify_all();
}

}  // namespace velmor::session::detail
