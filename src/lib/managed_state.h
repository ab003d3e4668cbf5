// Managed state registered at start-up, shared by the command handlers and the lifecycle handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/poison_mutex.h"

namespace quillnote::lib {

// The process that receives inserted text: remembered when dictation starts, read when it is inserted.
struct InsertionTarget {
  PoisonMutex<std::optional<std::int32_t>> pid;
};

// One entry of the tray menu, in the order open, show_overlay, quit, hands_free.
struct TrayMenuItem {
  std::string id;
  std::string label;
};

struct TrayMenuItems {
  PoisonMutex<std::optional<std::array<TrayMenuItem, 4>>> items;
};

}  // namespace quillnote::lib
