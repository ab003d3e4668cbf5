// Importing an audio file from the pages: the copy in chunks, its compression into Ogg/Opus parts and
// its removal. Until this module is built, every step answers kNotAvailable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quillnote::shell {
class App;
}

namespace quillnote::audio_import {

inline constexpr char kNotAvailable[] = "Importing audio files is not available in this build.";

struct CompressRequest {
  std::string id;
  double expected_duration_seconds = 0.0;
  std::optional<double> part_seconds;
  std::optional<std::uint64_t> max_part_bytes;
};

// begin_audio_import: the new import's id.
inline Result<std::string> begin_audio_import(shell::App&, const std::string& /*extension*/) {
  return fail(kNotAvailable);
}
// append_audio_import_chunk: the copy's new length.
inline Result<std::uint64_t> append_audio_import_chunk(shell::App&, const std::string& /*id*/,
                                                       std::uint64_t /*offset*/, const std::string& /*data*/) {
  return fail(kNotAvailable);
}
// compress_audio_import, on the blocking pool: the parts as an array of CompressedAudioPart.
inline Result<nlohmann::ordered_json> compress_audio_import(shell::App&, const CompressRequest&) {
  return fail(kNotAvailable);
}
// discard_audio_import: waits between its removal attempts in its own task.
inline Status discard_audio_import(shell::App&, const std::string& /*id*/) { return fail(kNotAvailable); }

}  // namespace quillnote::audio_import
