// Starting and stopping a meeting recording, for start_meeting_capture and stop_meeting_capture. Until
// the capture session is built, both answer kSessionNotAvailable.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "meeting_capture/capture_manager.h"

namespace quillnote::shell {
class App;
}

namespace quillnote::meeting_capture {

inline constexpr char kSessionNotAvailable[] = "Recording meetings is not available in this build.";

// MeetingCaptureStarted as JSON. Waits in its task (at most 120 s) for the capture thread's report.
inline Result<nlohmann::ordered_json> start_meeting_capture(shell::App&, MeetingCaptureManager&,
                                                            const std::string& /*user_id*/,
                                                            const std::optional<std::string>& /*microphone_id*/,
                                                            const std::optional<std::string>& /*system_audio_id*/) {
  return fail(kSessionNotAvailable);
}

// MeetingCaptureResult as JSON. On the blocking pool.
inline Result<nlohmann::ordered_json> stop_meeting_capture(MeetingCaptureManager&) {
  return fail(kSessionNotAvailable);
}

}  // namespace quillnote::meeting_capture
