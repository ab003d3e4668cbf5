// The overlay window's watchdog state: which visibility the pages asked for and the overlay page's
// heartbeat. Until this module is built, init does nothing and the commands answer kNotAvailable.
#pragma once

#include <cstdint>

#include "common/result.h"

namespace quillnote::shell {
class App;
}

namespace quillnote::overlay_watchdog {

inline constexpr char kNotAvailable[] = "Showing and hiding the microphone window is not available in this build.";

// Setup routine, main thread: registers the managed state OverlayWatchdog and starts the screen observer.
inline void init(shell::App&) {}

// overlay_set_visible: whether the window had to be shown (or, for false, was visible and is now hidden).
inline Result<bool> overlay_set_visible(shell::App&, bool /*visible*/) { return fail(kNotAvailable); }

// overlay_pong: the overlay page's answer to heartbeat `seq`.
inline Status overlay_pong(shell::App&, std::uint64_t /*seq*/) { return fail(kNotAvailable); }

}  // namespace quillnote::overlay_watchdog
