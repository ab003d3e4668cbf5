// The insertion gate: one insertion at a time, from taking the gate until its clipboard is given back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace quillnote::lib {

class InsertionGate;

// The right to insert. Exactly one exists while the gate is busy; dropping it frees the gate and wakes
// every waiter, so every path that drops it (a failure, the restore thread's end, a restore thread that
// never started) lets the next insertion in.
class InsertionTurn {
 public:
  InsertionTurn(InsertionTurn&& other) noexcept;
  InsertionTurn& operator=(InsertionTurn&&) = delete;
  InsertionTurn(const InsertionTurn&) = delete;
  ~InsertionTurn();

 private:
  friend class InsertionGate;
  explicit InsertionTurn(InsertionGate* gate) : gate_(gate) {}
  InsertionGate* gate_;
};

class InsertionGate {
 public:
  // The one gate of the process (INSERTION_GATE).
  static InsertionGate& global();

  // Waits until the gate is free or `deadline` passes; nothing when it stayed busy.
  std::optional<InsertionTurn> acquire(std::chrono::steady_clock::time_point deadline);

 private:
  friend class InsertionTurn;
  void release();

  // Held only to read or change `busy_`, never during an insertion; nothing that can fail runs under it.
  std::mutex mutex_;
  std::condition_variable freed_;
  bool busy_ = false;
};

}  // namespace quillnote::lib
