// Managed state registered at start-up, shared by the command handlers and the lifecycle handlers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/poison_mutex.h"
#include "common/result.h"

namespace quillnote::lib {

// The process that receives inserted text: remembered when dictation starts, read when it is inserted.
struct InsertionTarget {
  PoisonMutex<std::optional<std::int32_t>> pid;
};

// One item of the tray menu. The menu shows the same item, so changing its text here relabels the menu.
struct TrayMenuItem {
  std::string id;
  std::function<Status(const std::string& text)> set_text;  // main thread only
};

// The tray menu's items in the order open, show_overlay, quit, hands_free; empty until the setup routine
// has built the tray.
struct TrayMenuItems {
  PoisonMutex<std::optional<std::array<TrayMenuItem, 4>>> items;
};

}  // namespace quillnote::lib
