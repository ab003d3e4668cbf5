#include "audio_compress/mono_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quillnote::audio_compress {
namespace {

// Pushes `input` in uneven blocks, flushes, and returns everything the sink received.
std::vector<float> resample(std::uint32_t rate, const std::vector<float>& input) {
  auto resampler = MonoResampler::create(rate);
  EXPECT_TRUE(resampler) << resampler.error();
  std::vector<float> output;
  const SampleSink sink = [&output](std::span<const float> run) {
    output.insert(output.end(), run.begin(), run.end());
    return Status{};
  };
  const std::size_t blocks[] = {1, 1023, 1024, 4097, 333};
  std::size_t at = 0;
  for (std::size_t i = 0; at < input.size(); ++i) {
    const std::size_t count = std::min(blocks[i % 5], input.size() - at);
    EXPECT_TRUE(resampler->push(std::span(input).subspan(at, count), sink));
    at += count;
  }
  EXPECT_TRUE(resampler->flush(sink));
  EXPECT_EQ(resampler->output_frames(), output.size());
  return output;
}

std::size_t expected_length(std::size_t n, std::uint32_t rate) {
  return static_cast<std::size_t>(std::llround(static_cast<double>(n) * 16000.0 / rate));
}

TEST(MonoResampler, SixteenKilohertzPassesThroughUntouched) {
  std::vector<float> input(5000);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::sin(static_cast<float>(i)) * 0.9f;
  EXPECT_EQ(resample(16000, input), input);
}

// Output sample j stands for input time j / 16,000 s: an impulse comes out where its time says, with the
// converter's delay already removed.
TEST(MonoResampler, ImpulsesComeOutAtTheirTime) {
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 11025u}) {
    for (double seconds : {0.5, 0.0275, 1.2}) {
      SCOPED_TRACE("rate " + std::to_string(rate) + " impulse at " + std::to_string(seconds));
      const std::size_t n = rate * 2;
      std::vector<float> input(n, 0.0f);
      const auto at = static_cast<std::size_t>(std::llround(seconds * rate));
      input[at] = 1.0f;
      const std::vector<float> output = resample(rate, input);
      ASSERT_EQ(output.size(), expected_length(n, rate));
      std::size_t peak = 0;
      for (std::size_t j = 0; j < output.size(); ++j) {
        if (std::fabs(output[j]) > std::fabs(output[peak])) peak = j;
      }
      const double expected = static_cast<double>(at) * 16000.0 / rate;
      EXPECT_LE(std::fabs(static_cast<double>(peak) - expected), 0.5);
    }
  }
}

TEST(MonoResampler, OutputLengthIsExactlyTheRoundedDuration) {
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u, 7350u}) {
    for (std::size_t n : {1u, 2u, 1023u, 1024u, 1025u, 44101u, 123457u}) {
      SCOPED_TRACE("rate " + std::to_string(rate) + " n " + std::to_string(n));
      EXPECT_EQ(resample(rate, std::vector<float>(n, 0.25f)).size(), expected_length(n, rate));
    }
  }
}

TEST(MonoResampler, KeepsTheLevelOfAToneInBand) {
  const std::uint32_t rate = 44100;
  std::vector<float> input(rate);
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * i / rate);
  const std::vector<float> output = resample(rate, input);
  double energy = 0.0;
  for (std::size_t j = 1000; j < 15000; ++j) energy += output[j] * output[j];
  EXPECT_NEAR(std::sqrt(energy / 14000.0), 0.5 / std::sqrt(2.0), 0.01);
}

TEST(MonoResampler, SinkErrorStopsThePush) {
  auto resampler = MonoResampler::create(16000);
  ASSERT_TRUE(resampler);
  const SampleSink failing = [](std::span<const float>) -> Status { return fail("disk full"); };
  const std::vector<float> input(100, 0.0f);
  Status pushed = resampler->push(input, failing);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), "disk full");
}

}  // namespace
}  // namespace quillnote::audio_compress
