#include "lib/text_insertion_gate.h"

#include <utility>

namespace quillnote::lib {

InsertionTurn::InsertionTurn(InsertionTurn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}

InsertionTurn::~InsertionTurn() {
  if (gate_ != nullptr) {
    gate_->release();
  }
}

InsertionGate& InsertionGate::global() {
  static InsertionGate gate;
  return gate;
}

std::optional<InsertionTurn> InsertionGate::acquire(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Every waiter is woken on release and tests the flag again, so exactly one of them wins.
  if (!freed_.wait_until(lock, deadline, [this] { return !busy_; })) {
    return std::nullopt;
  }
  busy_ = true;
  return InsertionTurn(this);
}

void InsertionGate::release() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  freed_.notify_all();
}

}  // namespace quillnote::lib
