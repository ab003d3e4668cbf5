// Where the 16 kHz stream of one run goes: the open part, the parts finished so far and the carry.
// A part counts as full at max_part_samples, but closes only once more than two seconds of audio follow
// it, so a short remainder at the end joins the last part instead of becoming a part of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "audio_compress/opus_part_writer.h"
#include "common/result.h"

namespace quillnote::audio_compress {

inline constexpr std::uint32_t kFirstPartSerial = 0x514E0000;
inline constexpr std::size_t kTailSamples = 32000;  // 2 s at 16 kHz

class PartSink {
 public:
  PartSink(std::filesystem::path prefix, std::uint32_t bitrate, std::uint64_t max_part_samples);
  PartSink(const PartSink&) = delete;
  PartSink& operator=(const PartSink&) = delete;
  ~PartSink() = default;

  // Takes one run of 16 kHz samples; opens, fills and closes parts as they come.
  Status accept(std::span<const float> samples);

  // At the end of the source: the carry joins the open part, which is finished (or, if it never got a
  // sample, removed).
  Status end_of_stream();

  // After a successful run: gives every part its final name and checks the budget. Any failure removes
  // every file of the run. `decoded_anything` is false when the source yielded no frame at all.
  Result<std::vector<CompressedPart>> publish(std::uint64_t max_part_bytes, bool decoded_anything);

  // Closes the open part and removes every file the run wrote.
  void discard();

  static std::filesystem::path partial_path(const std::filesystem::path& prefix, std::uint32_t index);
  static std::filesystem::path final_path(const std::filesystem::path& prefix, std::uint32_t index);

 private:
  Status open_part();
  Status close_full_part();

  std::filesystem::path prefix_;
  std::uint32_t bitrate_;
  std::uint64_t max_part_samples_;
  std::optional<OpusPartWriter> writer_;
  std::uint32_t index_ = 0;  // of the open or next part, from 0
  std::vector<float> carry_;
  std::vector<CompressedPart> finished_;
};

}  // namespace quillnote::audio_compress
