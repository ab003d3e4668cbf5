// Converts the mono source stream to 16 kHz. A 16 kHz source passes through untouched. Other rates go
// through libsoxr, whose output is already time-aligned (output sample j is input time j / 16,000 s,
// its filter delay removed internally); the resampler caps the total at round(N × 16,000 / rate) output
// samples for N input samples and pads the end with silence should the converter ever come up short.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/result.h"

typedef struct soxr* soxr_t;

namespace quillnote::audio_compress {

// Receives runs of 16 kHz samples; its error stops the run.
using SampleSink = std::function<Status(std::span<const float>)>;

class MonoResampler {
 public:
  // "Could not prepare audio resampling: {}" when the converter cannot be built.
  static Result<MonoResampler> create(std::uint32_t input_rate);

  MonoResampler(MonoResampler&& other) noexcept;
  MonoResampler& operator=(MonoResampler&& other) noexcept;
  MonoResampler(const MonoResampler&) = delete;
  MonoResampler& operator=(const MonoResampler&) = delete;
  ~MonoResampler();

  // Hands source samples in; converted output goes to `sink`.
  Status push(std::span<const float> samples, const SampleSink& sink);
  // At the end of the source: drains the converter so the output reaches its exact length.
  Status flush(const SampleSink& sink);

  std::uint64_t input_frames() const { return input_frames_; }
  std::uint64_t output_frames() const { return output_frames_; }

 private:
  explicit MonoResampler(std::uint32_t input_rate, soxr_t converter);
  // round(input_frames × 16,000 / input_rate), halves away from zero.
  std::uint64_t target_frames() const;
  Status emit(std::span<const float> samples, const SampleSink& sink);
  Status convert(const float* input, std::size_t count, const SampleSink& sink);

  std::uint32_t input_rate_;
  soxr_t converter_ = nullptr;
  std::uint64_t input_frames_ = 0;
  std::uint64_t output_frames_ = 0;
  std::vector<float> output_;
};

}  // namespace quillnote::audio_compress
