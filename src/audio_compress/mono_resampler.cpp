/*
 * Brings mono audio to the part rate while holding the output to a length computed from the input
 * count. Samples pushed in go either straight to the emitting step or through the converter loop
 * first; both ways end in the same capped emit. The input and output counters are the shared state
 * behind that cap, so they must be current before anything is emitted. A flush is needed once,
 * after the last push.
 */
#include "audio_compress/mono_resampler.h"

#include <soxr.h>

#include <algorithm>
#include <string>
#include <utility>

#include "audio_compress/opus_part_writer.h"

namespace quillnote::audio_compress {
namespace {
constexpr std::size_t kOutputBlock = 4096;
}

Result<MonoResampler> MonoResampler::create(std::uint32_t input_rate) {
  if (input_rate == 0) return fail("Could not prepare audio resampling: invalid input sample rate");
  // A null converter is the mark of a source already at the part rate; push and flush both test
  // for it.
  if (input_rate == kPartSampleRate) return MonoResampler(input_rate, nullptr);
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_t converter = soxr_create(input_rate, kPartSampleRate, 1, &error, &io, &quality, nullptr);
  if (error != nullptr || converter == nullptr) {
    soxr_delete(converter);
    return fail("Could not prepare audio resampling: " + std::string(error != nullptr ? error : "out of memory"));
  }
  return MonoResampler(input_rate, converter);
}

MonoResampler::MonoResampler(std::uint32_t input_rate, soxr_t converter)
    : input_rate_(input_rate), converter_(converter) {
  if (converter_ != nullptr) output_.resize(kOutputBlock);
}

// Taking the pointer out of the source leaves one owner to delete the converter. A moved-from
// object looks like a pass-through one, so it should only be destroyed or assigned to.
MonoResampler::MonoResampler(MonoResampler&& other) noexcept
    : input_rate_(other.input_rate_), converter_(std::exchange(other.converter_, nullptr)),
      input_frames_(other.input_frames_), output_frames_(other.output_frames_), output_(std::move(other.output_)) {}

MonoResampler& MonoResampler::operator=(MonoResampler&& other) noexcept {
  // Without this test a self-assignment would delete the converter it is about to keep.
  if (this != &other) {
    soxr_delete(converter_);
    input_rate_ = other.input_rate_;
    converter_ = std::exchange(other.converter_, nullptr);
    input_frames_ = other.input_frames_;
    output_frames_ = other.output_frames_;
    output_ = std::move(other.output_);
  }
  return *this;
}

MonoResampler::~MonoResampler() { soxr_delete(converter_); }

std::uint64_t MonoResampler::target_frames() const {
  // Whole seconds of input and the remainder apart, so nothing overflows before the final sum.
  const std::uint64_t whole = input_frames_ / input_rate_;
  const std::uint64_t rest = input_frames_ % input_rate_;
  // Doubling both sides lets the added input_rate_ act as one half, which rounds to nearest. For
  // 44,102 frames at 44,100 Hz the remainder is 2: (64,000 + 44,100) / 88,200 gives 1, so the
  // target is 16,001.
  const std::uint64_t rounded_rest = (rest * kPartSampleRate * 2 + input_rate_) / (2 * std::uint64_t{input_rate_});
  std::uint64_t target = 0;
  if (__builtin_mul_overflow(whole, std::uint64_t{kPartSampleRate}, &target) ||
      __builtin_add_overflow(target, rounded_rest, &target)) {
    // Saturates, which in effect lifts the cap instead of wrapping it to a small number.
    return UINT64_MAX;
  }
  return target;
}

Status MonoResampler::push(std::span<const float> samples, const SampleSink& sink) {
  // Has to happen before any output, because emit() derives its limit from this count. At 16 kHz
  // the limit grows by exactly the samples pushed, so none are cut.
  input_frames_ += samples.size();
  if (converter_ == nullptr) return emit(samples, sink);
  return convert(samples.data(), samples.size(), sink);
}

Status MonoResampler::flush(const SampleSink& sink) {
  if (converter_ == nullptr) return {};
  // A null input tells the converter the source has ended; it then releases what its filter holds.
  if (Status s = convert(nullptr, 0, sink); !s) return s;
  const std::uint64_t target = target_frames();
  if (output_frames_ < target) {
    std::fill(output_.begin(), output_.end(), 0.0f);
    while (output_frames_ < target) {
      // Silence goes out in blocks of at most one buffer: a gap of 5,000 samples takes 4,096 and
      // then 904. emit() advances output_frames_, which ends the loop.
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(target - output_frames_, output_.size()));
      if (Status s = emit({output_.data(), count}, sink); !s) return s;
    }
  }
  return {};
}

// Calls the converter until it has taken the input and has no full buffer left to give. When
// draining, a partly filled buffer is not enough to stop; the loop goes on until a call produces
// nothing.
Status MonoResampler::convert(const float* input, std::size_t count, const SampleSink& sink) {
  for (;;) {
    std::size_t used = 0;
    std::size_t produced = 0;
    if (soxr_error_t error = soxr_process(converter_, input, count, &used, output_.data(), output_.size(), &produced)) {
      return fail("Audio resampling failed: " + std::string(error));
    }
    // While draining, the pointer must stay null, since that is what signals the end of the
    // source.
    if (input != nullptr) {
      input += used;
      count -= used;
    }
    if (produced > 0) {
      if (Status s = emit({output_.data(), produced}, sink); !s) return s;
    } else if (used == 0 && count > 0) {
      // Neither input taken nor output made means the next call would get the same arguments, so
      // the loop could spin forever.
      return fail("Audio resampling failed: the converter took no input");
    }
    // Done once the input is used up and the converter had no more output than room for it.
    if (count == 0 && produced < output_.size() && (input != nullptr || produced == 0)) return {};
  }
}

// Cuts the run at the target length and drops the excess. With a target of 16,001 and 15,900
// already out, a run of 200 is shortened to 101. The sink is not called for an empty run.
Status MonoResampler::emit(std::span<const float> samples, const SampleSink& sink) {
  const std::uint64_t target = target_frames();
  const std::uint64_t allowed = target > output_frames_ ? target - output_frames_ : 0;
  if (samples.size() > allowed) samples = samples.first(static_cast<std::size_t>(allowed));
  if (samples.empty()) return {};
  output_frames_ += samples.size();
  return sink(samples);
}

}  // namespace quillnote::audio_compress
