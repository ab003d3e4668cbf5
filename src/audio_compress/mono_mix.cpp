/*
 * Reduces a decoded frame to one float per time step. The sample format picks an instance of one
 * mixing template, whose element type selects the matching scaling overload and whose flag selects
 * the memory layout. No state is kept between calls; the caller's vector is reused as the output
 * buffer.
 */
#include "audio_compress/mono_mix.h"

#include <algorithm>
#include <cmath>

namespace quillnote::audio_compress {
namespace {

// Unsigned 8-bit audio has its zero at 128: 0 becomes -1, 128 becomes 0 and 255 becomes about
// 0.992.
float to_float(std::uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; }
float to_float(std::int16_t v) { return static_cast<float>(v) / 32768.0f; }
float to_float(std::int32_t v) { return static_cast<float>(v) / 2147483648.0f; }
float to_float(std::int64_t v) { return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0); }
float to_float(float v) { return v; }
float to_float(double v) { return static_cast<float>(v); }

template <typename T, bool kPlanar>
void mix(const std::uint8_t* const* planes, int channels, int frames, float* out) {
  const float count = static_cast<float>(channels);
  for (int i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (int c = 0; c < channels; ++c) {
      // Planar data has a plane per channel, indexed by frame; interleaved data sits in plane 0.
      // In interleaved stereo, frame 3 of channel 1 is element 3 * 2 + 1 = 7.
      const T* plane = reinterpret_cast<const T*>(planes[kPlanar ? c : 0]);
      sum += to_float(plane[kPlanar ? i : static_cast<std::ptrdiff_t>(i) * channels + c]);
    }
    const float mean = sum / count;
    // NaN has to be caught before the clamp, since it compares false with both bounds and would
    // pass through.
    out[i] = std::isnan(mean) ? 0.0f : std::clamp(mean, -1.0f, 1.0f);
  }
}

}  // namespace

bool mix_to_mono(const std::uint8_t* const* planes, AVSampleFormat format, int channels, int frames,
                 std::vector<float>& out) {
  out.resize(static_cast<std::size_t>(std::max(frames, 0)));
  // An empty frame succeeds with an empty output before its format is looked at.
  if (frames <= 0) return true;
  // Keeps the divisor of the mean at 1 or more.
  channels = std::max(channels, 1);
  float* target = out.data();
  switch (format) {
    case AV_SAMPLE_FMT_U8: mix<std::uint8_t, false>(planes, channels, frames, target); return true;
    case AV_SAMPLE_FMT_U8P: mix<std::uint8_t, true>(planes, channels, frames, target); return true;
    case AV_SAMPLE_FMT_S16: mix<std::int16_t, false>(planes, channels, frames, target); return true;
    case AV_SAMPLE_FMT_S16P: mix<std::int16_t, true>(planes, channels, frames, target); return true;
    case AV_SAMPLE_FMT_S32: mix<std::int32_t, false>(planes, channels, frames, target); return true;
    case AV_SAMPLE_FMT_S32P: mix<std::int32_t, true>(planes, channels, frames, target); return true;
    case AV_SAMPLE_FMT_S64: mix<std::int64_t, false>(planes, channels, frames, target); return true;
    case AV_SAMPLE_FMT_S64P: mix<std::int64_t, true>(planes, channels, frames, target); return true;
    case AV_SAMPLE_FMT_FLT: mix<float, false>(planes, channels, frames, target); return true;
    case AV_SAMPLE_FMT_FLTP: mix<float, true>(planes, channels, frames, target); return true;
    case AV_SAMPLE_FMT_DBL: mix<double, false>(planes, channels, frames, target); return true;
    case AV_SAMPLE_FMT_DBLP: mix<double, true>(planes, channels, frames, target); return true;
    // The vector was already resized, so it is emptied to leave no stale samples from an earlier
    // frame.
    default: out.clear(); return false;
  }
}

}  // namespace quillnote::audio_compress
