// Recording paths that come back from the pages. The pages name a recording by the path a meeting
// command gave them; before anything touches it, the path is resolved (symbolic links, "." and "..")
// and must name a recording, track or compressed upload file inside the recovery folder.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/result.h"

namespace quillnote::meeting_capture {

inline constexpr char kRefusedOutsideRecovery[] = "QuillNote refused an audio path outside its recovery folder.";
inline constexpr char kRefusedInvalidRecoveryPath[] = "QuillNote refused an invalid recovery path.";
inline constexpr char kRefusedInvalidRecoveryFilename[] = "QuillNote refused an invalid recovery filename.";
inline constexpr char kRecordingMissing[] =
    "The local recording file is missing. You can delete this recovery card.";

// The sentence the pages show for a failure to reach a recording: the missing-file sentence for "not
// found", otherwise the error's own text.
std::string local_audio_error(const std::error_code& error);

// The canonical path of a meeting file inside the recovery folder of `app_data_dir` (at any depth):
// a ".wav", or an ".mp4"/".ogg" whose stem ends with ".upload". Callers use the returned path, never
// the text they were given.
Result<std::filesystem::path> validate_local_audio_path(const std::filesystem::path& app_data_dir,
                                                        std::string_view path);

// The command delete_meeting_audio: removes the recording and every file of its family. A recording
// that is already gone still has its siblings cleared, when it was named directly in the folder.
Status delete_meeting_audio(const std::filesystem::path& app_data_dir, std::string_view path);

// The command reveal_meeting_audio: shows the recording in the desktop's file browser, without
// waiting for it.
Status reveal_meeting_audio(const std::filesystem::path& app_data_dir, std::string_view path);

}  // namespace quillnote::meeting_capture
