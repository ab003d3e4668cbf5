// The tray icon and its menu, exported as a StatusNotifierItem with a D-Bus menu (libayatana-appindicator).
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/app.h"

namespace quillnote::lib {

// The setup routine's first step: makes the items and the menu, stores the items in TrayMenuItems and
// builds the tray icon "quillnote-tray", whose image is written into a private runtime folder.
Status build_tray(shell::App& app);

// A choice in the tray menu, by item id: "quit" asks for an exit with code 0 (held while a recording
// finishes), "hands_free" and "show_overlay" tell the main window, "open" brings it forward.
void handle_tray_menu_event(shell::App& app, std::string_view id);

// Sets the tooltip of the tray icon `id`; empty when no such icon exists.
std::function<Status(const std::string&)> tray_tooltip_setter(std::string_view id);

}  // namespace quillnote::lib
