// How a run is shaped before any audio is decoded: how many samples a part holds and the bitrate that
// should keep one part within the byte budget.
#pragma once

#include <cstdint>
#include <limits>

#include "audio_compress/compress.h"

namespace quillnote::audio_compress {

inline constexpr std::uint32_t kMinBitrate = 8000;
inline constexpr std::uint32_t kMaxBitrate = 24000;

struct CompressionPlan {
  std::uint32_t bitrate = kMaxBitrate;
  std::uint64_t max_part_samples = std::numeric_limits<std::uint64_t>::max();  // unlimited
};

// `track_duration_seconds` is what the container states (0 when nothing).
CompressionPlan plan_compression(const CompressionOptions& options, double track_duration_seconds);

}  // namespace quillnote::audio_compress
