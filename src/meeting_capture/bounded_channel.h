// A bounded hand-off from audio callbacks to a writer thread. Senders can offer without waiting (a full
// or abandoned channel is reported, never waited on) or, off the audio path, send with waiting. The
// receiver sees the end once every sender is gone and the queue is drained; senders see the end once
// the receiver is gone. The lock is held only to move one item in or out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillnote::meeting_capture {

enum class Offer { accepted, full, disconnected };

template <typename T>
class BoundedChannel {
  struct Shared {
    explicit Shared(std::size_t capacity) : capacity(capacity) {}
    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> queue;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender(const Sender& other) : shared_(other.shared_) {
      if (shared_) {
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
      }
    }
    Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() { release(); }

    Offer try_send(T&& item) {
      if (!shared_) {
        return Offer::disconnected;
      }
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) {
        return Offer::disconnected;
      }
      if (shared_->queue.size() >= shared_->capacity) {
        return Offer::full;
      }
      shared_->queue.push_back(std::move(item));
      shared_->readable.notify_one();
      return Offer::accepted;
    }

    // Waits for room; false when the receiver is gone.
    bool send(T&& item) {
      if (!shared_) {
        return false;
      }
      std::unique_lock lock(shared_->mutex);
      shared_->writable.wait(lock, [&] { return !shared_->receiver_alive || shared_->queue.size() < shared_->capacity; });
      if (!shared_->receiver_alive) {
        return false;
      }
      shared_->queue.push_back(std::move(item));
      shared_->readable.notify_one();
      return true;
    }

    // Drops this sending end now rather than at destruction.
    void release() {
      if (!shared_) {
        return;
      }
      {
        std::lock_guard lock(shared_->mutex);
        if (--shared_->senders == 0) {
          shared_->readable.notify_all();
        }
      }
      shared_.reset();
    }

   private:
    friend class BoundedChannel;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)) {}
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
      if (!shared_) {
        return;
      }
      std::deque<T> dropped;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_alive = false;
        dropped.swap(shared_->queue);
        shared_->writable.notify_all();
      }
    }

    // The next item, waiting as long as needed; nothing once every sender is gone and the queue is empty.
    std::optional<T> receive() {
      std::unique_lock lock(shared_->mutex);
      shared_->readable.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
      if (shared_->queue.empty()) {
        return std::nullopt;
      }
      T item = std::move(shared_->queue.front());
      shared_->queue.pop_front();
      shared_->writable.notify_one();
      return item;
    }

   private:
    friend class BoundedChannel;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> create(std::size_t capacity) {
    auto shared = std::make_shared<Shared>(capacity);
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace quillnote::meeting_capture
