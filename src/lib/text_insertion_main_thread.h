// Waiting on a blocking thread for work on the GTK main thread, for insertion's keystroke and clipboard.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.h"
#include "shell/main_thread.h"

namespace quillnote::lib {

// The answer when the main thread drops the work unanswered, as when the event loop is ending.
inline constexpr const char* kClosingBeforeInsertion =
    "QuillNote is closing and could not insert the text. Your dictation is saved in QuillNote.";

// Posts `start` to the main thread and blocks until `start`, or something it handed its completion to,
// answers. The window shell's refusal to post answers the shell's own sentence; a completion dropped
// without an answer answers kClosingBeforeInsertion. Never call it on the main thread.
template <typename T>
Result<T> await_on_main(std::function<void(std::function<void(T)>)> start) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Result<T>> result;
    void set(Result<T> value) {
      {
        std::lock_guard lock(mutex);
        if (result) {
          return;
        }
        result.emplace(std::move(value));
      }
      answered.notify_all();
    }
  };
  // Lives as long as anyone could still answer; its end answers for the ones that never will.
  struct Guard {
    std::shared_ptr<Slot> slot;
    ~Guard() {
      if (slot) {
        slot->set(Result<T>(Error{kClosingBeforeInsertion}));
      }
    }
  };
  auto slot = std::make_shared<Slot>();
  auto guard = std::make_shared<Guard>();
  guard->slot = slot;
  const bool posted = shell::post_to_main([guard, start = std::move(start)]() mutable {
    start([guard](T value) { guard->slot->set(Result<T>(std::move(value))); });
  });
  if (!posted) {
    guard->slot.reset();
    return Result<T>(Error{shell::kEventLoopStopped});
  }
  guard.reset();
  std::unique_lock lock(slot->mutex);
  slot->answered.wait(lock, [&] { return slot->result.has_value(); });
  return std::move(*slot->result);
}

// mac_shortcut::run_on_main of the design: runs `work` on the main thread and answers its result.
inline Status run_on_main(std::function<Status()> work) {
  Result<Status> outcome = await_on_main<Status>(
      [work = std::move(work)](std::function<void(Status)> answer) { answer(work()); });
  return outcome ? std::move(outcome).value() : Status(Error{outcome.error()});
}

}  // namespace quillnote::lib
