// Browser sign-in for web_auth. Until this module is built, it answers kNotAvailable (the pages then
// open the sign-in address in the system browser).
#pragma once

#include <string>

#include "common/result.h"

namespace quillnote::shell {
class App;
}

namespace quillnote::mac_web_auth {

inline constexpr char kNotAvailable[] = "In-app sign-in is not available in this build.";

// The callback URL the sign-in ended at, or "canceled", or a failure sentence. Runs on a blocking-pool
// thread and waits for the main thread.
inline Result<std::string> authenticate(shell::App&, const std::string& /*url*/) { return fail(kNotAvailable); }

}  // namespace quillnote::mac_web_auth
