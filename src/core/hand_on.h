#pragma once
// Batches handed from one helper to the next, in order; the giver closes it
// on every way out, and the taker then takes what is left and stops.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace moravel {

template <class Batch>
class HandOn {
public:
    void put(Batch batch) {
        std::lock_guard lock(mutex_);
        batches_.push_back(std::move(batch));
        moved_.notify_one();
    }
    std::optional<Batch> take() {
        std::unique_lock lock(mutex_);
        moved_.wait(lock, [&] { return closed_ || !batches_.empty(); });
        if (batches_.empty()) return std::nullopt;
        Batch batch = std::move(batches_.front());
        batches_.pop_front();
        return batch;
    }
    auto closer() {
        struct Closer {
            HandOn& hand;
            ~Closer() {
                std::lock_guard lock(hand.mutex_);
                hand.closed_ = true;
                hand.moved_.notify_one();
            }
        };
        return Closer{*this};
    }

private:
    std::mutex mutex_;
    std::condition_variable moved_;
    std::deque<Batch> batches_;
    bool closed_ = false;
};

}  // namespace moravel
