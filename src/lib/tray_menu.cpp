#include "lib/tray_menu.h"

namespace quillnote::lib {

TrayAction tray_action(std::string_view id) {
  if (id == "quit") return TrayAction::Quit;
  if (id == "hands_free") return TrayAction::HandsFree;
  if (id == "show_overlay") return TrayAction::ShowOverlay;
  if (id == "open") return TrayAction::Open;
  return TrayAction::None;
}

Status relabel_tray(TrayMenuItems& items, const TrayLabels& labels,
                    const std::function<Status(const std::string&)>& set_tooltip) {
  {
    auto guard = items.items.lock();
    if (!guard) {
      return fail(kPoisonedLock);
    }
    if (auto& stored = **guard) {
      // Stored order: open, show_overlay, quit, hands_free.
      const std::array<const std::string*, 3> texts = {&labels.open, &labels.show_overlay, &labels.quit};
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (Status status = (*stored)[i].set_text(cut_label(*texts[i])); !status) {
          return status;
        }
      }
    }
  }
  // The tooltip is set without holding the lock.
  if (set_tooltip) {
    return set_tooltip(cut_label(labels.tooltip));
  }
  return {};
}

Status relabel_hands_free(TrayMenuItems& items, std::string_view label) {
  auto guard = items.items.lock();
  if (!guard) {
    return fail(kPoisonedLock);
  }
  if (auto& stored = **guard) {
    return (*stored)[3].set_text(cut_label(label));
  }
  return {};
}

}  // namespace quillnote::lib
