// Conversion of one source's mono float signal to 16 kHz 16-bit samples by averaging the inputs that
// fall into each output period. The output count follows the phase rule exactly (16,000 outputs per
// second of input at any rate), which is what keeps a track on its timeline; no filter delay.
#pragma once

#include <cstdint>
#include <vector>

namespace quillnote::meeting_capture {

class Downsampler {
 public:
  explicit Downsampler(std::uint32_t input_rate) : input_rate_(input_rate == 0 ? 1 : input_rate) {}

  void push(float sample, std::vector<std::int16_t>& out);

  // Starts over at a new rate; inputs not yet emitted are dropped.
  void restart(std::uint32_t input_rate) { *this = Downsampler(input_rate); }

  std::uint32_t input_rate() const { return input_rate_; }

  // Mean of an output period as a sample: clamped to [-1, 1], scaled by 32767 and rounded half away
  // from zero; NaN gives 0.
  static std::int16_t quantize(float mean);

 private:
  std::uint64_t phase_accumulator_ = 0;
  std::uint32_t input_rate_;
  float pending_sum_ = 0;
  std::uint32_t pending_count_ = 0;
};

}  // namespace quillnote::meeting_capture
