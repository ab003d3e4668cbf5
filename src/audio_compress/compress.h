// The Ogg/Opus compression engine: any audio file FFmpeg reads for us becomes one or more 16 kHz mono
// Ogg/Opus parts, each meant to stay within a byte budget. Decode → mix to mono → resample to 16 kHz →
// 20 ms frames → part files. Runs synchronously on the caller's thread.
//
// Parts are named prefix + ".part{N}.ogg" (N from 1) and written as prefix + ".part{N}.partial.ogg"
// until the whole run has succeeded. Part N carries the Ogg serial 0x514E0000 + N - 1. Every failure,
// "cancelled" included, removes all files of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio_compress/opus_part_writer.h"
#include "common/result.h"

namespace quillnote::audio_compress {

struct CompressionOptions {
  std::optional<std::string> extension_hint;  // the source's file extension, for the format probe
  double expected_duration_seconds = 0.0;     // the caller's estimate; 0 when it has none
  std::optional<double> part_seconds;         // length of one part; absent: no splitting by time
  std::uint64_t max_part_bytes = 0;           // byte budget of each part
};

// Called on the compressing thread after every source packet with the seconds of source decoded so far.
using ProgressCallback = std::function<void(double seconds)>;

// The parts in order, with their final paths, or one error sentence:
//   "Could not open the audio file: {}", the unsupported-format sentence (kCannotCompress),
//   "Could not read the audio file: {}", "Could not decode the audio file: {}",
//   "Could not prepare audio resampling: {}", "Audio resampling failed: {}", "cancelled",
//   the part writer's sentences, "The audio file contained no readable audio.", an I/O error text
//   when a finished part cannot take its final name, and
//   "The compressed audio is still too large to upload ({:.1} MB)." when a part exceeds the budget.
// `cancel` is read once before every packet; another thread may set it at any time.
Result<std::vector<CompressedPart>> compress_to_ogg_opus(const std::filesystem::path& source,
                                                         const std::filesystem::path& output_prefix,
                                                         const CompressionOptions& options,
                                                         const std::atomic<bool>& cancel,
                                                         const ProgressCallback& progress);

// A progress callback that passes a position on only once it has grown by `interval_seconds` since the
// last one passed on (the first at `interval_seconds`): the import's "audio-import-progress" rate.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(std::function<void(double)> emit, double interval_seconds = 5.0)
      : emit_(std::move(emit)), interval_(interval_seconds) {}

  void operator()(double seconds) {
    if (seconds - last_ >= interval_) {
      last_ = seconds;
      emit_(seconds);
    }
  }

 private:
  std::function<void(double)> emit_;
  double interval_;
  double last_ = 0.0;
};

}  // namespace quillnote::audio_compress
