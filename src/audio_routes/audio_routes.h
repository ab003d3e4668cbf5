// Audio input routes and the device watch. Until this module is built, the watch does nothing and the
// route report answers kNotAvailable.
#pragma once

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quillnote::shell {
class App;
}

namespace quillnote::audio_routes::mac {

inline constexpr char kNotAvailable[] = "The audio input route report is not available in this build.";

// Setup routine: starts watching audio devices so "quillnote://audio-devices-changed" reaches the pages.
inline void watch(shell::App&) {}

// input_routes: {defaultInput, defaultIsContinuity, continuity, fallback}.
inline Result<nlohmann::ordered_json> routes() { return fail(kNotAvailable); }

}  // namespace quillnote::audio_routes::mac
