// Hopping to the GTK main thread. Posted work runs on the default main context; a caller that needs the
// answer blocks on it. Once the event loop has stopped, posts are refused and waiting callers are
// answered with an error instead of waiting forever.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"

namespace quillnote::shell {

inline constexpr const char* kEventLoopStopped = "QuillNote is closing.";

// Marks the calling thread as the main thread; called once by the shell before the loop runs.
void mark_main_thread();
bool on_main_thread();

// Queues `work` on the main thread. False (and `work` dropped unrun) once the loop has stopped.
bool post_to_main(std::function<void()> work);

// Stops accepting posts and drops the queued ones, whose waiting callers get kEventLoopStopped.
void close_main_thread_queue();

// Runs `work` on the main thread and waits for its result. On the main thread it runs inline.
template <typename T>
Result<T> call_on_main(std::function<Result<T>()> work) {
  if (on_main_thread()) {
    return work();
  }
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> result;
    void set(Result<T> value) {
      std::lock_guard lock(mutex);
      if (!result) {
        result.emplace(std::move(value));
      }
      done.notify_all();
    }
  };
  auto slot = std::make_shared<Slot>();
  // The guard answers the caller even when the queued closure is destroyed without running.
  struct Answer {
    std::shared_ptr<Slot> slot;
    ~Answer() {
      if (slot) {
        slot->set(Result<T>(Error{kEventLoopStopped}));
      }
    }
  };
  auto answer = std::make_shared<Answer>();
  answer->slot = slot;
  const bool posted = post_to_main([answer, work = std::move(work)]() mutable {
    answer->slot->set(work());
  });
  if (!posted) {
    return Result<T>(Error{kEventLoopStopped});
  }
  answer.reset();
  std::unique_lock lock(slot->mutex);
  slot->done.wait(lock, [&] { return slot->result.has_value(); });
  return std::move(*slot->result);
}

}  // namespace quillnote::shell
