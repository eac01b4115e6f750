// A value of the window whose every write runs its observers: the status text, the file
// list and the selected fixation filter show themselves wherever the write comes from.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace velmor::gui {

template <typename T>
class Observable {
public:
    explicit Observable(T initial = T()) : value_(std::move(initial)) {}

    // Runs `observer` after every later write, even one that leaves the value as it was.
    void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    void set(T value) {
        value_ = std::move(value);
        for (const auto& observer : observers_) observer();
    }

    const T& get() const noexcept { return value_; }

private:
    T value_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace velmor::gui
