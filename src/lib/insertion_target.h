// The remembered insertion target: which process receives inserted text. The front process's id comes
// from the platform bridge; these functions only decide what to keep. GTK-free.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "lib/managed_state.h"

namespace quillnote::lib {

inline constexpr char kUnreadableTarget[] = "Could not read the saved text cursor.";

// remember_insertion_target: stores the front process (none when front_pid is not positive) and answers
// whether there was one. A poisoned lock stores nothing; the answer is the same.
bool remember_target(InsertionTarget& target, std::int32_t front_pid);

// follow_insertion_target: another process in front (positive, not `own_pid`) becomes the target;
// otherwise `reset` clears the target and false keeps it. Answers whether a target is stored afterwards;
// false, changing nothing, on a poisoned lock.
bool follow_target(InsertionTarget& target, std::int32_t front_pid, std::int32_t own_pid, bool reset);

// inject_text's copy of the target, taken and released at once so no insertion runs under the lock.
Result<std::optional<std::int32_t>> read_target(InsertionTarget& target);

}  // namespace quillnote::lib
