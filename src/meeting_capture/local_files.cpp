#include "meeting_capture/local_files.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/file_io.h"
#include "common/io_error.h"
#include "common/utf8.h"
#include "meeting_capture/file_browser_dbus.h"
#include "meeting_capture/recovery_files.h"

namespace quillnote::meeting_capture {
namespace fs = std::filesystem;

namespace {

// The path with every symbolic link, "." and ".." resolved, as the operating system resolves it (an
// empty path is a missing file, not an invalid argument).
fs::path canonical_path(const fs::path& path, std::error_code& error) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    error.assign(errno, std::system_category());
    return {};
  }
  fs::path result(resolved);
  std::free(resolved);
  error.clear();
  return result;
}

// Removed after the named file, each appended to its stem.
constexpr std::array<const char*, 12> kSiblingSuffixes = {
    ".sources.json", ".sources.tmp",   ".json",
    ".json.tmp",     "-microphone.wav", "-system.wav",
    ".upload.mp4",   ".v2.upload.mp4", ".v2.upload.partial.mp4",
    ".v3.upload.ogg", ".v3.opus.part1.partial.ogg", ".v3.opus.part1.ogg"};

// A file name split at its last dot; a leading dot belongs to the stem (".upload.mp4" has the stem
// ".upload"), and ".." has neither.
struct NameParts {
  std::optional<std::string> stem;
  std::optional<std::string> extension;
};

NameParts name_parts(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") {
    return {};
  }
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return {name, std::nullopt};
  }
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool accepted_kind(const NameParts& parts) {
  if (parts.extension == "wav") {
    return true;
  }
  return (parts.extension == "mp4" || parts.extension == "ogg") && parts.stem && is_valid_utf8(*parts.stem) &&
         parts.stem->ends_with(".upload");
}

// Component by component, so "meeting-recovery-old" is not inside "meeting-recovery".
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) {
      return false;
    }
  }
  return p != path.end();
}

void remove_siblings(const fs::path& folder, const std::string& stem) {
  for (const char* suffix : kSiblingSuffixes) {
    remove_file(folder / (stem + suffix));
  }
}

// The path as the pages sent it, without a trailing separator.
fs::path received_path(std::string_view text) {
  fs::path path{std::string(text)};
  if (!path.empty() && !path.has_filename()) {
    path = path.parent_path();
  }
  return path;
}

// The recording is already gone: its siblings may still be cleared, but only directly in the folder.
Status delete_missing_recording(const fs::path& app_data_dir, const fs::path& path) {
  std::error_code error;
  const fs::path folder = canonical_path(recovery_folder(app_data_dir), error);
  if (error) {
    return fail(io_error_text(error));
  }
  if (path.empty() || path == path.root_path()) {
    return fail(kRefusedInvalidRecoveryPath);
  }
  const fs::path parent = canonical_path(path.parent_path(), error);
  if (error) {
    return fail(io_error_text(error));
  }
  const NameParts parts = name_parts(path);
  if (parent != folder || parts.extension != "wav") {
    return fail(kRefusedOutsideRecovery);
  }
  if (!parts.stem || !is_valid_utf8(*parts.stem)) {
    return {};
  }
  remove_siblings(folder, *parts.stem);
  return {};
}

}  // namespace

std::string local_audio_error(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) {
    return kRecordingMissing;
  }
  return io_error_text(error);
}

Result<fs::path> validate_local_audio_path(const fs::path& app_data_dir, std::string_view path) {
  std::error_code error;
  const fs::path folder = canonical_path(recovery_folder(app_data_dir), error);
  if (error) {
    return fail(local_audio_error(error));
  }
  const fs::path canonical = canonical_path(fs::path{std::string(path)}, error);
  if (error) {
    return fail(local_audio_error(error));
  }
  if (!accepted_kind(name_parts(canonical)) || !lies_inside(canonical, folder)) {
    return fail(kRefusedOutsideRecovery);
  }
  return canonical;
}

Status delete_meeting_audio(const fs::path& app_data_dir, std::string_view path_text) {
  const fs::path path = received_path(path_text);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return delete_missing_recording(app_data_dir, path);
  }
  auto canonical = validate_local_audio_path(app_data_dir, path_text);
  if (!canonical) {
    return fail(canonical.error());
  }
  if (canonical->parent_path().empty()) {
    return fail(kRefusedInvalidRecoveryPath);
  }
  const NameParts parts = name_parts(*canonical);
  if (!parts.stem || !is_valid_utf8(*parts.stem)) {
    return fail(kRefusedInvalidRecoveryFilename);
  }
  if (const std::error_code removed = remove_file(*canonical)) {
    return fail(io_error_text(removed));
  }
  remove_siblings(canonical->parent_path(), *parts.stem);
  return {};
}

Status reveal_meeting_audio(const fs::path& app_data_dir, std::string_view path) {
  auto canonical = validate_local_audio_path(app_data_dir, path);
  if (!canonical) {
    return fail(canonical.error());
  }
  return reveal_in_file_browser(*canonical);
}

}  // namespace quillnote::meeting_capture
