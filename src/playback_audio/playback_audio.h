// Recordings kept for playback in the "playback" folder. Until this module is built, every operation
// answers kNotAvailable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace quillnote::shell {
class App;
}

namespace quillnote::playback_audio {

inline constexpr char kNotAvailable[] = "Keeping recordings for playback is not available in this build.";

// retain_meeting_audio: the kept file's path.
inline Result<std::string> retain_meeting_audio(shell::App&, const std::string& /*path*/,
                                                const std::string& /*transcription_id*/) {
  return fail(kNotAvailable);
}
inline Result<bool> playback_audio_exists(shell::App&, const std::string& /*path*/) { return fail(kNotAvailable); }
// prune_playback_audio: how many files were removed.
inline Result<std::uint64_t> prune_playback_audio(shell::App&, const std::vector<std::string>& /*keep*/) {
  return fail(kNotAvailable);
}
inline Status delete_playback_audio(shell::App&, const std::string& /*path*/) { return fail(kNotAvailable); }

}  // namespace quillnote::playback_audio
