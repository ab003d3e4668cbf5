// The Fn key monitor behind register_fn_shortcut and unregister_fn_shortcut. Until this module is built,
// switching it answers kNotAvailable.
#pragma once

#include "common/result.h"

namespace quillnote::shell {
class App;
}

namespace quillnote::mac_shortcut {

inline constexpr char kNotAvailable[] = "The Fn key shortcut is not available in this build.";

// Installs (true) or removes (false) the Fn key monitor; runs on a blocking-pool thread and waits for the
// main thread.
inline Status set_enabled(shell::App&, bool /*enabled*/) { return fail(kNotAvailable); }

}  // namespace quillnote::mac_shortcut
