// Merging two tracks into the recording and judging, per half second, who was speaking.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "meeting_capture/merge.h"
#include "meeting_capture/source_activity.h"
#include "test_support.h"

namespace quillnote::meeting_capture {
namespace {

using testing::read_bytes;
using testing::read_track;
using testing::TempDir;
using testing::write_bytes;
using testing::write_track;
using Samples = std::vector<std::int16_t>;

constexpr std::size_t kWindow = 8000;

Samples tone(double hz, double rms, std::size_t frames) {
  Samples out(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    const double v = rms * std::numbers::sqrt2 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / 16000);
    out[n] = static_cast<std::int16_t>(std::lround(v * 32767));
  }
  return out;
}

Samples level(std::int16_t value, std::size_t frames) { return Samples(frames, value); }

void append(Samples& to, const Samples& more) { to.insert(to.end(), more.begin(), more.end()); }

struct Merged {
  Result<MergedRecording> result;
  Samples recording;
  std::optional<source_activity::SourceActivity> activity;
};

// Merges two tracks written from `microphone` and `system` in a fresh folder.
Merged merge(const TempDir& dir, const Samples& microphone, const Samples& system) {
  write_track(dir / "rec-microphone.wav", microphone);
  write_track(dir / "rec-system.wav", system);
  auto result = merge_tracks(dir / "rec-microphone.wav", dir / "rec-system.wav", dir / "rec.wav");
  Merged merged{std::move(result), {}, std::nullopt};
  if (merged.result) {
    merged.recording = read_track(dir / "rec.wav");
    merged.activity = source_activity::read(dir / "rec.wav", merged.result->duration_seconds);
  }
  return merged;
}

TEST(Merge, MixesBothTracksAtSeventyTwoPercentAndClipsAtFullScale) {
  TempDir dir;
  const Samples microphone = {32767, -32768, 1000, 1000, -1001, 5000, 0, 12345};
  const Samples system = {32767, -32768, 0, 1000, 0, -5000, 0, -12345};
  const Merged merged = merge(dir, microphone, system);
  ASSERT_TRUE(merged.result) << merged.result.error();
  EXPECT_EQ(merged.recording, (Samples{32767, -32767, 720, 1440, -721, 0, 0, 0}));
  EXPECT_EQ(merged.result->duration_seconds, 8.0 / 16000);
  EXPECT_EQ(merged.result->bytes, 44u + 16u);
}

TEST(Merge, TheLongerTrackPassesAtUnityOnceTheOtherEnds) {
  for (const bool microphone_longer : {true, false}) {
    TempDir dir;
    const Samples longer = {1000, 2000, 3000, -32768, 32767, -7};
    const Samples shorter = {1000, 1000};
    const Merged merged = microphone_longer ? merge(dir, longer, shorter) : merge(dir, shorter, longer);
    ASSERT_TRUE(merged.result);
    EXPECT_EQ(merged.recording, (Samples{1440, 2160, 3000, -32767, 32767, -7})) << microphone_longer;
  }
  TempDir dir;
  const Merged only_system = merge(dir, {}, {5, -5, 32767});
  ASSERT_TRUE(only_system.result);
  EXPECT_EQ(only_system.recording, (Samples{5, -5, 32767}));
}

TEST(Merge, NothingToMergeIsAnErrorWithoutActivity) {
  TempDir dir;
  const Merged merged = merge(dir, {}, {});
  ASSERT_FALSE(merged.result);
  EXPECT_EQ(merged.result.error(), kNoAudioCaptured);
  EXPECT_EQ(read_bytes(dir / "rec.wav"), testing::expected_header(36, 0));
  EXPECT_FALSE(testing::fs::exists(dir / "rec.sources.json"));
}

TEST(Merge, UnreadableTracksAreTheReadersErrors) {
  TempDir dir;
  write_track(dir / "good.wav", {1, 2, 3});
  EXPECT_EQ(merge_tracks(dir / "missing.wav", dir / "good.wav", dir / "out.wav").error(),
            "No such file or directory (os error 2)");
  write_bytes(dir / "text.wav", "plain text, no RIFF header here at all");
  EXPECT_EQ(merge_tracks(dir / "good.wav", dir / "text.wav", dir / "out.wav").error(), "The audio file is not a WAV file.");
  // A header that promises more samples than the file holds fails where the samples run out.
  std::string short_track = testing::expected_header(36 + 4000, 4000) + std::string(100, '\1');
  write_bytes(dir / "short.wav", short_track);
  EXPECT_EQ(merge_tracks(dir / "short.wav", dir / "good.wav", dir / "out.wav").error(),
            "The WAV file ended before its audio data did.");
  EXPECT_TRUE(testing::fs::exists(dir / "short.wav")) << "the merge deletes nothing";
  EXPECT_EQ(merge_tracks(dir / "good.wav", dir / "good.wav", dir / "no-folder" / "out.wav").error(),
            "No such file or directory (os error 2)");
}

// Half-second windows of two tones at the thresholds: the microphone plays 440 Hz, the computer 1 kHz.
TEST(SourceActivity, WindowsNameWhoCarriedSound) {
  TempDir dir;
  Samples microphone;
  Samples system;
  std::string expected;
  const auto window = [&](double mic_rms, double sys_rms, char bin) {
    append(microphone, tone(440, mic_rms, kWindow));
    append(system, tone(1000, sys_rms, kWindow));
    expected += bin;
  };
  window(0.2, 0.0, 'm');
  window(0.0, 0.2, 's');
  window(0.2, 0.2, 'b');
  window(0.0, 0.0, '0');
  window(0.02, 0.01, 'b');     // loud, but not four times the quiet computer audio
  window(0.0151, 0.0, 'm');    // just at the threshold
  window(0.0148, 0.0, '0');    // just below it
  window(0.1, 0.0243, 'm');    // a little more than four times
  window(0.1, 0.0257, 'b');    // a little less
  window(0.0257, 0.1, 'b');
  window(0.01, 0.06, 's');     // quiet microphone under loud computer audio
  window(0.001, 0.0149, '0');
  // The partial last window is judged on the frames it has: a single loud microphone frame.
  microphone.push_back(20000);
  system.push_back(0);
  expected += 'm';

  const Merged merged = merge(dir, microphone, system);
  ASSERT_TRUE(merged.result) << merged.result.error();
  ASSERT_TRUE(merged.activity) << read_bytes(dir / "rec.sources.json");
  EXPECT_EQ(merged.activity->bins, expected);
  EXPECT_EQ(read_bytes(dir / "rec.sources.json"),
            R"({"version":1,"windowMs":500,"bins":")" + expected + R"("})");
  EXPECT_FALSE(testing::fs::exists(dir / "rec.sources.tmp"));

  // The recording itself decodes with an independent tool, sample for sample.
  EXPECT_EQ(testing::ffmpeg_decode(dir / "rec.wav"), merged.recording);
}

TEST(SourceActivity, ExactThresholdsOnSteadyLevels) {
  // Steady levels give exact RMS values: 492/32767 ≥ 0.015 > 491/32767.
  EXPECT_EQ(source_activity::classify(492.0 / 32767, 0), 'm');
  EXPECT_EQ(source_activity::classify(491.0 / 32767, 0), '0');
  EXPECT_EQ(source_activity::classify(0.015, 0.00375), 'm');
  EXPECT_EQ(source_activity::classify(0.02, 0.01), 'b');
  EXPECT_EQ(source_activity::classify(0, 0.015), 's');
  TempDir dir;
  const Merged merged = merge(dir, level(492, kWindow + 1), level(0, kWindow + 1));
  ASSERT_TRUE(merged.activity);
  EXPECT_EQ(merged.activity->bins, "mm") << "8,001 frames make two windows";
  TempDir quiet;
  const Merged below = merge(quiet, level(491, kWindow), {});
  ASSERT_TRUE(below.activity);
  EXPECT_EQ(below.activity->bins, "0");
}

TEST(SourceActivity, ARecordingPastTheCapHasNoActivityRatherThanACutOne) {
  // The cap is a parameter of the analyser so the rule can be shown without 24 hours of audio.
  const auto run = [](std::size_t frames) {
    source_activity::Analyzer analyzer(3);
    for (std::size_t i = 0; i < frames; ++i) {
      analyzer.push(0.5f, 0.0f);
    }
    return std::move(analyzer).finish();
  };
  ASSERT_TRUE(run(3 * kWindow));
  EXPECT_EQ(run(3 * kWindow)->bins, "mmm");
  EXPECT_FALSE(run(3 * kWindow + 1));
  EXPECT_FALSE(run(0));
  EXPECT_EQ(source_activity::Analyzer().finish(), std::nullopt);
}

TEST(SourceActivity, ReadingRefusesAnythingButAFittingRecord) {
  const auto bins = [](std::size_t n) { return std::string(n, 'm'); };
  const auto record = [&](std::size_t n) { return R"({"version":1,"windowMs":500,"bins":")" + bins(n) + R"("})"; };
  struct Case {
    std::string text;
    double duration;
    bool accepted;
  };
  const Case cases[] = {
      {record(18), 10.0, true},
      {record(22), 10.0, true},
      {record(17), 10.0, false},
      {record(23), 10.0, false},
      {R"([1,500,"0msb"])", 2.0, true},
      {R"( {"bins":"0msb","windowMs":500,"version":1,"other":true} )", 2.0, true},
      {R"({"version":1,"windowMs":500,"bins":"0mxb"})", 2.0, false},
      {R"({"version":1,"windowMs":500,"bins":"0Msb"})", 2.0, false},
      {R"({"version":2,"windowMs":500,"bins":"0msb"})", 2.0, false},
      {R"({"version":1,"windowMs":1000,"bins":"0msb"})", 2.0, false},
      {R"({"version":1,"windowMs":500,"bins":""})", 0.0, false},
      {R"({"version":1,"bins":"0msb"})", 2.0, false},
      {R"({"version":"1","windowMs":500,"bins":"0msb"})", 2.0, false},
      {R"({"version":1,"windowMs":500,"bins":"0msb","bins":"0msb"})", 2.0, false},
      {R"([1,500,"0msb",4])", 2.0, false},
      {R"({"version":1,"windowMs":500,"bins":"0msb"} [])", 2.0, false},
      {record(172800), 86400.0, true},
      {record(172801), 86400.5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(source_activity::parse(c.text, c.duration).has_value(), c.accepted) << c.text.substr(0, 80);
  }

  // The size bound holds before anything is parsed.
  TempDir dir;
  std::string largest = record(172800);
  largest.append(173000 - largest.size(), ' ');
  write_bytes(dir / "long.sources.json", largest);
  EXPECT_TRUE(source_activity::read(dir / "long.wav", 86400.0));
  write_bytes(dir / "long.sources.json", largest + " ");
  EXPECT_FALSE(source_activity::read(dir / "long.wav", 86400.0));
  EXPECT_FALSE(source_activity::read(dir / "missing.wav", 1.0));
}

TEST(SourceActivity, AStaleFileIsReplacedAndAFailedWriteReadsAsNone) {
  TempDir dir;
  write_bytes(dir / "rec.sources.json", R"({"version":1,"windowMs":500,"bins":"s"})");
  const Merged merged = merge(dir, level(2000, 100), {});
  ASSERT_TRUE(merged.activity);
  EXPECT_EQ(merged.activity->bins, "m");

  // The activity cannot be put in place (a folder holds its name): the recording is still merged.
  TempDir blocked;
  testing::fs::create_directories(blocked / "rec.sources.json" / "inside");
  const Merged without = merge(blocked, level(2000, 100), {});
  ASSERT_TRUE(without.result) << without.result.error();
  EXPECT_EQ(without.recording.size(), 100u);
  EXPECT_FALSE(without.activity);
}

}  // namespace
}  // namespace quillnote::meeting_capture
