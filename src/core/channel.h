// An unbounded channel: many senders, one receiver, closed when either side is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tovik::core {

namespace channel_detail {
template <typename T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace channel_detail

// The sending half. Copies are further senders; the channel is disconnected for the receiver once every
// sender is gone and the queue is empty. Any thread.
template <typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) { attach(); }
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() { detach(); }

    // Queues the value; never waits. False when the receiver is gone (or this sender is empty).
    bool send(T value) const {
        if (!shared_) return false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return false;
            shared_->queue.push_back(std::move(value));
        }
        shared_->ready.notify_one();
        return true;
    }
    explicit operator bool() const { return shared_ != nullptr; }

private:
    void attach() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
    void detach() {
        if (!shared_) return;
        {
            std::lock_guard lock(shared_->mutex);
            --shared_->senders;
        }
        shared_->ready.notify_all();
        shared_.reset();
    }
    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

enum class RecvStatus { Value, Timeout, Disconnected };

// The receiving half; one owner. Dropping it makes later sends fail.
template <typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        shared_ = std::move(other.shared_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Waits without a time limit; none when every sender is gone and nothing is queued.
    std::optional<T> recv() {
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return pop(lock);
    }

    // Waits until `deadline` (steady clock) at most.
    RecvStatus recv_until(std::chrono::steady_clock::time_point deadline, T& out) {
        std::unique_lock lock(shared_->mutex);
        bool woke =
            shared_->ready.wait_until(lock, deadline, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        if (!woke) return RecvStatus::Timeout;
        auto value = pop(lock);
        if (!value) return RecvStatus::Disconnected;
        out = std::move(*value);
        return RecvStatus::Value;
    }

    // The next queued value without waiting.
    std::optional<T> try_recv() {
        std::unique_lock lock(shared_->mutex);
        return pop(lock);
    }

private:
    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (shared_->queue.empty()) return std::nullopt;
        T value = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return value;
    }
    void close() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_alive = false;
        shared_->queue.clear();
    }
    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace tovik::core
