// Process-wide state of meeting capture: how many capture threads live, the running capture's handle,
// and whether the application is exiting (new recordings are refused from then on).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "common/poison_mutex.h"

namespace quillnote::meeting_capture {

// What the manager keeps of a running capture: a way to ask it to stop. Stopping is asynchronous;
// the capture thread's ActiveCapture guard reports when it has ended.
struct CaptureHandle {
  std::function<void()> request_stop;
};

class MeetingCaptureManager {
 public:
  std::atomic<std::uint32_t> active_captures{0};
  PoisonMutex<std::optional<CaptureHandle>> slot;
  std::atomic<bool> exit_requested{false};

  // Sends the stop signal to the running capture (none when the slot's lock is poisoned), then waits,
  // polling every 50 ms, until no capture thread is alive. Returns false when `limit` passed first:
  // the recording then stays recoverable from its tracks.
  bool finish_shutdown(std::chrono::milliseconds limit);
};

// Held by a capture thread for its whole life, so exit handling can wait for it.
class ActiveCapture {
 public:
  explicit ActiveCapture(MeetingCaptureManager& manager) : manager_(manager) {
    manager_.active_captures.fetch_add(1, std::memory_order_acq_rel);
  }
  ~ActiveCapture() { manager_.active_captures.fetch_sub(1, std::memory_order_acq_rel); }
  ActiveCapture(const ActiveCapture&) = delete;
  ActiveCapture& operator=(const ActiveCapture&) = delete;

 private:
  MeetingCaptureManager& manager_;
};

}  // namespace quillnote::meeting_capture
