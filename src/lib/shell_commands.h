// The bodies of the commands whose work is the shell's own (the dispatcher reads their arguments and
// runs them where their rows say).
#pragma once

#include <string>

#include "common/result.h"
#include "lib/command_args.h"
#include "lib/managed_state.h"
#include "shell/invoke.h"

namespace quillnote::lib {

inline constexpr char kSettingsDidNotOpen[] = "System Settings did not open.";

// {platform, globalShortcut, textInjection, microphone, systemAudio}.
shell::Json runtime_capabilities();

// copy_text: the text on the clipboard as plain text. Main thread.
Status copy_text(const std::string& text);

// open_mac_accessibility_settings. X11 grants synthetic input to every client of the display, so no
// settings pane governs it: the command answers that none opened instead of showing an unrelated one.
Status open_accessibility_settings();

// set_tray_labels and set_tray_hands_free. Main thread.
Status set_tray_labels(TrayMenuItems& items, const TrayLabels& labels);
Status set_tray_hands_free(TrayMenuItems& items, const std::string& label);

// get_meeting_context: {provider, confidence}, null, or the detection's code. Blocking pool.
Result<shell::Json> meeting_context();

}  // namespace quillnote::lib
