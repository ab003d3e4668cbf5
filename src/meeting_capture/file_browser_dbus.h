// Showing a file in the desktop's file browser through the freedesktop FileManager1 D-Bus interface.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace quillnote::meeting_capture {

inline constexpr char kNoFileBrowser[] = "QuillNote could not find a file browser to show the recording.";

// Asks the file browser to select `path` in its folder and returns without waiting for it. Fails with
// a sentence, after at most a couple of seconds, when the session has no bus or no file browser.
Status reveal_in_file_browser(const std::filesystem::path& path);

}  // namespace quillnote::meeting_capture
