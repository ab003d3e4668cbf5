#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "audio_compress/compression_plan.h"
#include "audio_compress/mono_mix.h"

namespace quillnote::audio_compress {
namespace {

// Mixes frames given as doubles after storing them in `format`, packed or one plane per channel.
template <typename T>
std::vector<float> mix(AVSampleFormat format, const std::vector<std::vector<double>>& frames, double scale = 1.0,
                       double offset = 0.0) {
  const int channels = static_cast<int>(frames.front().size());
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  std::vector<std::vector<T>> planes(planar ? channels : 1);
  for (const auto& frame : frames) {
    for (int c = 0; c < channels; ++c) planes[planar ? c : 0].push_back(static_cast<T>(frame[c] * scale + offset));
  }
  std::vector<const std::uint8_t*> pointers;
  for (const auto& plane : planes) pointers.push_back(reinterpret_cast<const std::uint8_t*>(plane.data()));
  std::vector<float> out;
  EXPECT_TRUE(mix_to_mono(pointers.data(), format, channels, static_cast<int>(frames.size()), out));
  return out;
}

TEST(MixToMono, ChannelMeanClampedInEveryLayout) {
  const std::vector<std::vector<double>> stereo = {{0.8, 0.4}, {-0.5, 0.25}, {0.0, 0.0}};
  const std::vector<float> expected = {0.6f, -0.125f, 0.0f};
  EXPECT_EQ(mix<float>(AV_SAMPLE_FMT_FLT, stereo), expected);
  EXPECT_EQ(mix<float>(AV_SAMPLE_FMT_FLTP, stereo), expected);
  EXPECT_EQ(mix<double>(AV_SAMPLE_FMT_DBLP, stereo), expected);
  const auto s16 = mix<std::int16_t>(AV_SAMPLE_FMT_S16, stereo, 32768.0);
  const auto s16p = mix<std::int16_t>(AV_SAMPLE_FMT_S16P, stereo, 32768.0);
  const auto s32 = mix<std::int32_t>(AV_SAMPLE_FMT_S32, stereo, 2147483648.0);
  const auto u8 = mix<std::uint8_t>(AV_SAMPLE_FMT_U8, stereo, 128.0, 128.0);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(s16[i], expected[i], 1e-4);
    EXPECT_EQ(s16p[i], s16[i]);
    EXPECT_NEAR(s32[i], expected[i], 1e-6);
    EXPECT_NEAR(u8[i], expected[i], 1e-2);
  }

  EXPECT_EQ(mix<float>(AV_SAMPLE_FMT_FLT, {{1.0, 1.0, 1.0}}), std::vector<float>{1.0f});
  EXPECT_EQ(mix<float>(AV_SAMPLE_FMT_FLTP, {{1.5, 1.0}, {-3.0, -1.0}}), (std::vector<float>{1.0f, -1.0f}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(mix<float>(AV_SAMPLE_FMT_FLT, {{nan, 0.5}, {inf, 0.0}}), (std::vector<float>{0.0f, 1.0f}));
  // Six channels, as in a 5.1 file.
  EXPECT_EQ(mix<float>(AV_SAMPLE_FMT_FLTP, {{0.6, 0.6, 0.0, 0.0, 0.0, 0.0}}), std::vector<float>{0.2f});
}

TEST(CompressionPlan, PartLengthAndBitrate) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    double expected;
    double track;
    std::optional<double> part_seconds;
    std::uint64_t budget;
    std::uint32_t bitrate;
    std::uint64_t max_part_samples;
  };
  const Case cases[] = {
      // A split is expected: the bitrate comes from one part's length.
      {"1300 s in 600 s parts", 1300, 0, 600, 45'000'000, 24000, 9'600'000},
      {"600 s parts, small budget", 0, 1300, 600, 1'000'000, 12000, 9'600'000},
      // No split expected: the whole length counts.
      {"500 s in 600 s parts", 500, 0, 600, 1'000'000, 14400, 9'600'000},
      {"meeting of 4 h", 14400, 0, std::nullopt, 45'000'000, 22500, kUnlimited},
      {"track states the longer length", 100, 30000, std::nullopt, 45'000'000, 10800, kUnlimited},
      {"very long meeting", 200000, 0, std::nullopt, 45'000'000, 8000, kUnlimited},
      {"no estimate at all", 0, 0, std::nullopt, 3334, 24000, kUnlimited},
      {"no estimate, budget just short", 0, 0, std::nullopt, 3333, 23997, kUnlimited},
      {"empty budget", 0, 0, std::nullopt, 0, 8000, kUnlimited},
      {"NaN estimate counts as absent", nan, 50, std::nullopt, 100'000, 14400, kUnlimited},
      {"infinite estimate", inf, 0, std::nullopt, 1000, 24000, kUnlimited},
      {"zero part length ignored", 1000, 0, 0.0, 1'000'000, 8000, kUnlimited},
      {"fractional part length", 0, 10, 2.00001, 2'000, 8000, 32000},
      {"huge part length saturates", 10, 0, 1e300, 1'000'000, 24000, kUnlimited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompressionOptions options;
    options.expected_duration_seconds = c.expected;
    options.part_seconds = c.part_seconds;
    options.max_part_bytes = c.budget;
    const CompressionPlan plan = plan_compression(options, c.track);
    EXPECT_EQ(plan.bitrate, c.bitrate);
    EXPECT_EQ(plan.max_part_samples, c.max_part_samples);
  }
}

}  // namespace
}  // namespace quillnote::audio_compress
