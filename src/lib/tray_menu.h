// The tray menu's contract without GTK: its items, their order, what choosing each does, and relabelling
// them through TrayMenuItems.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "lib/command_args.h"
#include "lib/managed_state.h"

namespace quillnote::lib {

inline constexpr char kTrayId[] = "quillnote-tray";
inline constexpr char kTrayTooltip[] = "QuillNote";
inline constexpr char kPoisonedLock[] = "poisoned lock: another task failed inside";

struct TrayItemDefinition {
  std::string_view id;
  std::string_view default_label;
};

// In the order the items are made, which is also their order in TrayMenuItems except for hands_free.
inline constexpr std::array<TrayItemDefinition, 4> kTrayItems = {{
    {"open", "Open QuillNote"},
    {"show_overlay", "Show microphone icon"},
    {"hands_free", "Start hands-free dictation"},
    {"quit", "Quit QuillNote"},
}};

// Top to bottom in the menu.
inline constexpr std::array<std::string_view, 4> kTrayMenuOrder = {"hands_free", "open", "show_overlay", "quit"};

// In TrayMenuItems.
inline constexpr std::array<std::string_view, 4> kTrayStoredOrder = {"open", "show_overlay", "quit", "hands_free"};

enum class TrayAction { None, Quit, HandsFree, ShowOverlay, Open };

// The exact, case-sensitive item id; anything else does nothing.
TrayAction tray_action(std::string_view id);

// set_tray_labels: relabels open, show_overlay and quit (the first failure stops it), releases the lock,
// then sets the tooltip through `set_tooltip` when a tray icon exists (null otherwise). Each text is cut
// to 80 code points.
Status relabel_tray(TrayMenuItems& items, const TrayLabels& labels,
                    const std::function<Status(const std::string&)>& set_tooltip);

// set_tray_hands_free: relabels hands_free only.
Status relabel_hands_free(TrayMenuItems& items, std::string_view label);

}  // namespace quillnote::lib
