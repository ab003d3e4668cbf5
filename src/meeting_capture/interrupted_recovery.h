// Rebuilding recordings that were cut short, for recover_interrupted_meetings. Until it is built, it
// answers kRecoveryNotAvailable.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quillnote::shell {
class App;
}

namespace quillnote::meeting_capture {

inline constexpr char kRecoveryNotAvailable[] = "Recovering interrupted meetings is not available in this build.";

// An array of RecoveredMeetingCapture, newest first. On the blocking pool.
inline Result<nlohmann::ordered_json> recover_interrupted_meetings(shell::App&, const std::string& /*user_id*/) {
  return fail(kRecoveryNotAvailable);
}

}  // namespace quillnote::meeting_capture
