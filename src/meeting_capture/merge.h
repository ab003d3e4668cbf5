// Merging a recording's two tracks into the one recording that is compressed, uploaded and kept, with
// its source activity worked out in the same single pass.
#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace quillnote::meeting_capture {

inline constexpr char kNoAudioCaptured[] = "QuillNote captured no microphone or computer audio.";

struct MergedRecording {
  double duration_seconds = 0;  // frames written / 16,000
  std::uint64_t bytes = 0;      // the recording's size on disk
};

// Mixes the microphone track (the "m" source) and the computer-audio track into `output` (created or
// truncated): 0.72 of each while both play, the remaining track at unity once the other has ended.
// Writes <output stem>.sources.json when there is activity; a failure to write it is not an error.
// Deletes nothing: the caller removes the tracks after success and keeps them after a failure.
Result<MergedRecording> merge_tracks(const std::filesystem::path& microphone_track,
                                     const std::filesystem::path& system_track, const std::filesystem::path& output);

}  // namespace quillnote::meeting_capture
