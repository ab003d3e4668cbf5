// The AAC encoder on a recording long enough to be cut into stretches encoded side by side: the file is
// the one the backend expects, and the joined stretches decode like one encoder's work — the same
// length, no frame lost, doubled or shifted, no click where two stretches meet.
#include "meeting_upload/aac_encoder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "meeting_upload/support.h"

namespace quillnote::meeting_upload {
namespace {

using namespace testing;

constexpr int kRate = 16000;
constexpr int kSeconds = 72;
constexpr std::size_t kBlock = 1024;

// Speech-like sound that never falls silent: voiced syllables on a gliding pitch, short noise bursts,
// and clicks that make the encoder switch to short windows at many places, joins included.
std::vector<std::int16_t> speech_like() {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(kRate) * kSeconds);
  double phase = 0.0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    phase += 2.0 * M_PI * (150.0 + 60.0 * std::sin(2.0 * M_PI * 0.3 * t)) / kRate;
    const double syllable = 0.25 + 0.75 * std::pow(std::sin(M_PI * 4.0 * t), 2);
    double value = 0.0;
    for (int harmonic = 1; harmonic <= 12; ++harmonic) value += std::sin(harmonic * phase) / harmonic;
    value *= 5000.0 * syllable;
    if (std::fmod(t, 0.31) < 0.03) value += 4000.0 * noise(random);
    if (i % 27'211 == 0) value += 20000.0;
    samples[i] = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
  }
  return samples;
}

std::string run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[65536];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::vector<std::int16_t> decoded(const fs::path& file) {
  const std::string bytes = run("ffmpeg -v error -i '" + file.string() + "' -f s16le -ac 1 -");
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
  return samples;
}

struct Fidelity {
  double overall_db;
  double worst_block_db;  // of every 1024 samples
  std::size_t worst_block;
};

Fidelity fidelity(const std::vector<std::int16_t>& source, const std::vector<std::int16_t>& copy) {
  double signal = 0.0, error = 0.0, worst = 1e9;
  std::size_t worst_block = 0;
  for (std::size_t start = 0; start + kBlock <= source.size(); start += kBlock) {
    double block_signal = 0.0, block_error = 0.0;
    for (std::size_t i = start; i < start + kBlock; ++i) {
      block_signal += double(source[i]) * source[i];
      block_error += std::pow(double(copy[i]) - source[i], 2);
    }
    signal += block_signal;
    error += block_error;
    const double block_db = 10.0 * std::log10(block_signal / (block_error + 1.0));
    if (block_db < worst) {
      worst = block_db;
      worst_block = start / kBlock;
    }
  }
  return {10.0 * std::log10(signal / error), worst, worst_block};
}

TEST(AacEncoder, StretchesEncodedSideBySideJoinIntoOneCleanStream) {
  TempDir dir;
  const auto source = speech_like();
  const fs::path wav = dir.path() / "recording.wav";
  write_wav(wav, source);

  struct Run {
    unsigned encoders;
    fs::path file;
    Fidelity fidelity{};
  };
  std::vector<Run> runs = {{1, dir.path() / "one.mp4"}, {3, dir.path() / "three.mp4"}, {4, dir.path() / "four.mp4"}};
  for (auto& r : runs) {
    SCOPED_TRACE(r.encoders);
    const auto joined = encode_to_m4a_with_encoders(wav, r.file, r.encoders);
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(*joined, r.encoders) << "every stretch found its join";
    const auto info = nlohmann::json::parse(run("ffprobe -v error -show_entries format=format_name,duration,bit_rate "
                                                "-show_entries stream=codec_name,sample_rate,channels -of json '" +
                                                r.file.string() + "'"));
    EXPECT_NE(info["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
    EXPECT_EQ(info["streams"][0]["codec_name"], "aac");
    EXPECT_EQ(info["streams"][0]["sample_rate"], "16000");
    EXPECT_EQ(info["streams"][0]["channels"], 1);
    EXPECT_NEAR(std::stod(info["format"]["duration"].get<std::string>()), kSeconds, 0.05);
    EXPECT_NEAR(std::stod(info["format"]["bit_rate"].get<std::string>()), 32000, 4000);
    const auto copy = decoded(r.file);
    ASSERT_EQ(copy.size(), source.size()) << "the priming and the end are trimmed to the recording's own length";
    r.fidelity = fidelity(source, copy);
  }

  const Fidelity& one = runs[0].fidelity;
  EXPECT_GT(one.overall_db, 10.0) << "the single encoder's copy is the yardstick and must itself be sound";
  for (std::size_t i = 1; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].encoders);
    // A lost, doubled or shifted frame after a join ruins everything after it; a window that does not
    // fit its neighbour clicks in one block.
    EXPECT_GT(runs[i].fidelity.overall_db, one.overall_db - 0.5);
    EXPECT_GT(runs[i].fidelity.worst_block_db, one.worst_block_db - 3.0)
        << "block " << runs[i].fidelity.worst_block << " (the one encoder's worst: " << one.worst_block << ")";
  }
}

}  // namespace
}  // namespace quillnote::meeting_upload
