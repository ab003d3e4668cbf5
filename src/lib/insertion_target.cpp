#include "lib/insertion_target.h"

namespace quillnote::lib {

bool remember_target(InsertionTarget& target, std::int32_t front_pid) {
  if (auto guard = target.pid.lock()) {
    **guard = front_pid > 0 ? std::optional<std::int32_t>(front_pid) : std::nullopt;
  }
  return front_pid > 0;
}

bool follow_target(InsertionTarget& target, std::int32_t front_pid, std::int32_t own_pid, bool reset) {
  auto guard = target.pid.lock();
  if (!guard) {
    return false;
  }
  if (front_pid > 0 && front_pid != own_pid) {
    **guard = front_pid;
    return true;
  }
  if (reset) {
    **guard = std::nullopt;
    return false;
  }
  return (**guard).has_value();
}

Result<std::optional<std::int32_t>> read_target(InsertionTarget& target) {
  auto guard = target.pid.lock();
  if (!guard) {
    return fail(kUnreadableTarget);
  }
  return **guard;
}

}  // namespace quillnote::lib
