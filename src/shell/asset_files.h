// The local-asset scheme: files directly inside the playback folder, nothing else, with byte ranges so
// media elements can seek.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillnote::shell {

struct LocalAssetResponse {
  unsigned status = 404;
  std::string bytes;
  std::string content_type = "text/plain";
  std::string content_range;  // set for 206 and 416
};

// `uri` is "asset://localhost/<percent-encoded absolute path>"; `range` the request's Range header or "".
LocalAssetResponse read_local_asset(const std::filesystem::path& playback_folder, std::string_view uri,
                                    std::string_view range);

// The file a local-asset URI names, when it lies directly in `folder` and is a regular file.
std::optional<std::filesystem::path> local_asset_path(const std::filesystem::path& folder, std::string_view uri);

}  // namespace quillnote::shell
