// Preparing a recording for upload and uploading it, for prepare_meeting_upload and
// upload_meeting_audio. Until they are built, both answer kUploadNotAvailable.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quillnote::shell {
class App;
}

namespace quillnote::meeting_capture {

inline constexpr char kUploadNotAvailable[] = "Uploading meeting recordings is not available in this build.";

struct UploadRequest {
  std::string path;
  std::string upload_url;
  std::string completion_url;
  std::string completion_token;
  std::string job_id;
  std::string mime_type;
  std::optional<std::string> upload_token;
  std::optional<std::string> storage_path;
};

// PreparedMeetingUpload as JSON. On the blocking pool.
inline Result<nlohmann::ordered_json> prepare_meeting_upload(shell::App&, const std::string& /*path*/) {
  return fail(kUploadNotAvailable);
}

// Uploads the file and starts its transcription. In its own task.
inline Status upload_meeting_audio(shell::App&, const UploadRequest&) { return fail(kUploadNotAvailable); }

}  // namespace quillnote::meeting_capture
