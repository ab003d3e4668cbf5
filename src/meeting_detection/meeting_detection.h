// Recognising a meeting application from the focused window's title, for get_meeting_context. Until
// this module is built, detection answers kNotAvailable.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"

namespace quillnote::meeting_detection {

inline constexpr char kNotAvailable[] = "Meeting detection is not available in this build.";

// JSON {provider, confidence}, keys in this order.
struct MeetingContext {
  std::string provider;    // "Zoom", "Microsoft Teams" or "Google Meet"
  std::string confidence;  // "possible"
};

// The meeting in front, none, or the code "accessibility_permission_required". Blocking: runs on the
// blocking pool.
inline Result<std::optional<MeetingContext>> detect() { return fail(kNotAvailable); }

}  // namespace quillnote::meeting_detection
