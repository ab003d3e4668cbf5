// The main window's web view and the microphone: the gates that hold back a microphone start while the
// window is hidden or unfocused, and the bracket that lets a hidden main window start it.
// Until this module is built, the setup step does nothing and the bracket answers kNotAvailable.
#pragma once

#include "common/result.h"

namespace quillnote::shell {
class App;
}

namespace quillnote::mac_webview {

inline constexpr char kNotAvailable[] =
    "Starting the microphone while the main window is hidden is not available in this build.";

// Setup routine, main thread: switches the main web view's gates off. Never fails the setup.
inline void allow_background_capture(shell::App&) {}

// begin_mic_start / end_mic_start for the window "main"; from a task, they wait for the main thread.
inline Result<bool> mac_begin_mic_start(shell::App&) { return fail(kNotAvailable); }
inline Status mac_end_mic_start(shell::App&) { return fail(kNotAvailable); }

}  // namespace quillnote::mac_webview
