// The state an audio source's callbacks keep for their track: each device buffer becomes one
// TrackChunk placed on the recording's timeline (frame 0 = capture_start, 16,000 frames per second of
// the monotonic clock) and is offered to the writer without ever waiting. A buffer that arrives late
// gets silence in front of it; one that arrives early is appended, never trimmed; a chunk lost to a
// full channel is covered by the next accepted chunk's gap.
//
// One SourceFeed per source; its callbacks never overlap, so it takes no lock of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "meeting_capture/downsampler.h"
#include "meeting_capture/track_writer.h"
#include "meeting_capture/warnings.h"

namespace quillnote::meeting_capture {

using CaptureClock = std::chrono::steady_clock;

class SourceFeed {
 public:
  SourceFeed(TrackSender sender, CaptureClock::time_point capture_start, SharedWarnings warnings,
             std::uint32_t input_rate);

  // One interleaved buffer of a device. Sample types: int16_t (x / 32767), int32_t (x · 2⁻³¹),
  // uint16_t ((x − 32768) · 2⁻¹⁵) and float (as is). The channels of a frame are averaged.
  template <typename Sample>
  void write_interleaved(const Sample* samples, std::size_t count, std::uint32_t channels, std::uint32_t rate) {
    write_interleaved_at(seconds_since_start(), samples, count, channels, rate);
  }

  // The same, for a buffer whose end the clock read `elapsed_seconds` after capture_start.
  template <typename Sample>
  void write_interleaved_at(double elapsed_seconds, const Sample* samples, std::size_t count, std::uint32_t channels,
                            std::uint32_t rate);

  // Computer audio: mono float buffers whose rate may change; a new rate restarts the conversion while
  // the timeline carries on.
  void write_mono_following_rate(const float* samples, std::size_t frames, std::uint32_t rate) {
    write_mono_following_rate_at(seconds_since_start(), samples, frames, rate);
  }
  void write_mono_following_rate_at(double elapsed_seconds, const float* samples, std::size_t frames,
                                    std::uint32_t rate);

  // Timeline frames already handed to the writer (gaps plus samples of every accepted chunk).
  std::uint64_t frames_sent() const { return frames_sent_; }
  const SharedWarnings& warnings() const { return warnings_; }

 private:
  double seconds_since_start() const {
    return std::chrono::duration<double>(CaptureClock::now() - capture_start_).count();
  }
  void offer(TrackChunk chunk);

  TrackSender sender_;
  CaptureClock::time_point capture_start_;
  SharedWarnings warnings_;
  std::uint64_t frames_sent_ = 0;
  Downsampler downsampler_;
  std::uint32_t last_sample_rate_;
};

// Timeline frame of a moment `seconds` after capture_start: rounded half away from zero, 0 for
// negative times, saturating at the top.
std::uint64_t timeline_frame(double seconds);

}  // namespace quillnote::meeting_capture
