// One compressed part: an Ogg Opus stream (RFC 7845 in RFC 3533 pages) of 16 kHz mono audio in 20 ms
// frames. The engine picks the path, bitrate and serial; the writer knows nothing of budgets or names.
//
// Once a call fails, the error sticks: every later call answers it again. A writer dropped without
// finish() closes its file and leaves whatever it held; the engine removes such files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "common/result.h"

namespace quillnote::audio_compress {

struct CompressedPart {
  std::filesystem::path path;
  std::uint64_t bytes = 0;        // size on disk after the file was closed
  double duration_seconds = 0.0;  // real samples written / 16,000 (padding not counted)
};

inline constexpr std::uint32_t kPartSampleRate = 16000;
inline constexpr std::size_t kFrameSamples = 320;       // 20 ms at 16 kHz
inline constexpr std::uint64_t kGranulePerFrame = 960;  // the same 20 ms at 48 kHz
inline constexpr std::uint64_t kPacketsPerPage = 50;    // one second of audio per Ogg page

class OpusPartWriter {
 public:
  // Creates the encoder and the file and writes both header pages.
  static Result<OpusPartWriter> create(const std::filesystem::path& path, std::uint32_t bitrate,
                                       std::uint32_t serial);

  OpusPartWriter(OpusPartWriter&&) noexcept;
  OpusPartWriter& operator=(OpusPartWriter&&) noexcept;
  ~OpusPartWriter();

  // Appends 16 kHz mono samples (nominally -1..1), encoding a packet for every 320 buffered.
  Status write_samples(std::span<const float> samples);

  // Pads the last frame with silence, adds silent frames until the packets cover the end granule, marks
  // the last page end-of-stream, flushes and closes. The writer is spent afterwards.
  Result<CompressedPart> finish() &&;

  // Real samples appended so far.
  std::uint64_t samples() const;

 private:
  struct State;
  explicit OpusPartWriter(std::unique_ptr<State> state);
  Status encode_frame(bool end_of_stream, std::optional<std::uint64_t> granule);

  std::unique_ptr<State> state_;
};

}  // namespace quillnote::audio_compress
