// Waiting on a blocking thread for work on the GTK main thread, for insertion's keystroke and clipboard.
#pragma once

#include <functional>
#include <utility>

#include "common/result.h"
#include "shell/main_thread.h"

namespace quillnote::lib {

// The answer when the main thread drops the work unanswered, as when the event loop is ending.
inline constexpr const char* kClosingBeforeInsertion =
    "QuillNote is closing and could not insert the text. Your dictation is saved in QuillNote.";

// Work on the main thread for insertion: a completion the main thread drops answers
// kClosingBeforeInsertion. Never call it on the main thread.
template <typename T>
Result<T> await_on_main(std::function<void(std::function<void(T)>)> start) {
  return shell::await_on_main<T>(std::move(start), kClosingBeforeInsertion);
}

// Runs `work` on the main thread and answers its result (the hop the Fn-key monitor will share).
inline Status run_on_main(std::function<Status()> work) {
  Result<Status> outcome = await_on_main<Status>(
      [work = std::move(work)](std::function<void(Status)> answer) { answer(work()); });
  return outcome ? std::move(outcome).value() : Status(Error{outcome.error()});
}

}  // namespace quillnote::lib
