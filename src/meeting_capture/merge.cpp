#include "meeting_capture/merge.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/io_error.h"
#include "meeting_capture/source_activity.h"
#include "meeting_capture/wav_file.h"

namespace quillnote::meeting_capture {
namespace {

constexpr std::size_t kBlockFrames = 64 * 1024;
constexpr float kBothGain = 0.72f;

float normalise(std::int16_t sample) { return static_cast<float>(sample) / 32767.0f; }

// Clamp to [-1, 1], scale and round half away from zero. Adding ±0.5 in double is exact for these
// magnitudes, so truncation gives the correctly rounded value without a libm call per sample.
std::int16_t quantise(float mixed) {
  const float clamped = std::clamp(mixed, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(static_cast<double>(clamped) + std::copysign(0.5, static_cast<double>(clamped)));
}

// Reads up to a block; `ended` turns true once the track has no more samples.
Result<std::size_t> read_block(WavReader& track, bool& ended, std::vector<std::int16_t>& block) {
  if (ended) {
    return std::size_t{0};
  }
  auto got = track.read_samples(block);
  if (got && *got < block.size()) {
    ended = true;
  }
  return got;
}

}  // namespace

Result<MergedRecording> merge_tracks(const std::filesystem::path& microphone_track,
                                     const std::filesystem::path& system_track, const std::filesystem::path& output) {
  auto microphone = WavReader::open(microphone_track);
  if (!microphone) {
    return fail(microphone.error());
  }
  auto system = WavReader::open(system_track);
  if (!system) {
    return fail(system.error());
  }
  for (const WavReader* track : {&*microphone, &*system}) {
    if (track->layout().bits_per_sample != 16) {
      return fail("The meeting track does not hold 16-bit samples.");
    }
  }
  auto out = WavFileWriter::create(output, kBlockFrames * 2);
  if (!out) {
    return fail(out.error());
  }

  source_activity::Analyzer analyzer;
  std::vector<std::int16_t> mic(kBlockFrames);
  std::vector<std::int16_t> sys(kBlockFrames);
  std::vector<std::int16_t> mixed(kBlockFrames);
  bool mic_ended = false;
  bool sys_ended = false;
  std::uint64_t frames_written = 0;
  while (true) {
    auto mic_count = read_block(*microphone, mic_ended, mic);
    if (!mic_count) {
      return fail(mic_count.error());
    }
    auto sys_count = read_block(*system, sys_ended, sys);
    if (!sys_count) {
      return fail(sys_count.error());
    }
    const std::size_t both = std::min(*mic_count, *sys_count);
    const std::size_t frames = std::max(*mic_count, *sys_count);
    if (frames == 0) {
      break;
    }
    for (std::size_t i = 0; i < both; ++i) {
      const float m = normalise(mic[i]);
      const float s = normalise(sys[i]);
      analyzer.push(m, s);
      mixed[i] = quantise(kBothGain * m + kBothGain * s);
    }
    // Past the shorter track the other passes at unity gain.
    const std::vector<std::int16_t>& longer = *mic_count > *sys_count ? mic : sys;
    const bool mic_longer = *mic_count > *sys_count;
    for (std::size_t i = both; i < frames; ++i) {
      const float v = normalise(longer[i]);
      analyzer.push(mic_longer ? v : 0.0f, mic_longer ? 0.0f : v);
      mixed[i] = quantise(v);
    }
    out->append(std::span<const std::int16_t>(mixed.data(), frames));
    if (out->failed()) {
      return fail(out->error());
    }
    if (out->reached_limit()) {
      return fail("The merged meeting recording is too long for a WAV file.");
    }
    frames_written += frames;
  }
  if (auto finished = out->finish(); !finished) {
    return fail(finished.error());
  }
  if (auto activity = std::move(analyzer).finish()) {
    // The recording is what matters; a recording without activity is still a recording.
    (void)source_activity::persist(output, *activity);
  }
  if (frames_written == 0) {
    return fail(kNoAudioCaptured);
  }
  struct stat info {};
  if (::stat(output.c_str(), &info) != 0) {
    return fail(last_os_error_text());
  }
  return MergedRecording{static_cast<double>(frames_written) / 16000.0, static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace quillnote::meeting_capture
