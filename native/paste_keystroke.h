// The paste keystroke: Control+V posted as XTest key events on the bridge's X connection.
#pragma once

#include <chrono>

#include "common/result.h"

namespace quillnote::native {

// Waits up to `limit` while the user still holds Shift, Alt, Super or AltGr, which would turn the paste
// into another shortcut (X servers drop synthetic releases of keys a physical keyboard holds, so waiting
// is the one sure way). Not on the main thread.
void wait_for_modifier_release(std::chrono::milliseconds limit);

// Control down, V click, Control up; Control is released also when the click fails. Modifiers still held
// through synthetic input are released first. Where the active layout has no "v", an unused key code is
// lent the keysym for this keystroke and given back a little later. Main thread.
// Errors are the keyboard's own sentences.
Status send_paste_keystroke();

}  // namespace quillnote::native
