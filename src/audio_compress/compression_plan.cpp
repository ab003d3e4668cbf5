#include "audio_compress/compression_plan.h"

#include <algorithm>
#include <cmath>

namespace quillnote::audio_compress {

CompressionPlan plan_compression(const CompressionOptions& options, double track_duration_seconds) {
  // The longer of the two estimates; a NaN counts as absent.
  double duration = 0.0;
  for (double estimate : {options.expected_duration_seconds, track_duration_seconds}) {
    if (!std::isnan(estimate)) duration = std::max(duration, estimate);
  }

  CompressionPlan plan;
  const bool has_part_length = options.part_seconds && *options.part_seconds > 0.0;
  double part_length = has_part_length ? *options.part_seconds : 0.0;
  if (has_part_length) {
    const double samples = std::floor(static_cast<double>(kPartSampleRate) * part_length);
    // 2^64 as a double: anything at or above it saturates.
    plan.max_part_samples = samples >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                               : static_cast<std::uint64_t>(samples);
  }
  const bool split_expected =
      has_part_length && duration > part_length && std::ceil(duration / part_length) >= 2.0;

  // The length one part is expected to hold decides its bitrate.
  const double expected_part = std::max(split_expected ? part_length : duration, 1.0);
  if (std::isinf(expected_part)) {
    plan.bitrate = kMaxBitrate;
  } else {
    const double bits = std::floor(static_cast<double>(options.max_part_bytes) * 8.0 * 0.9 / expected_part);
    plan.bitrate = static_cast<std::uint32_t>(std::clamp(bits, double{kMinBitrate}, double{kMaxBitrate}));
  }
  return plan;
}

}  // namespace quillnote::audio_compress
