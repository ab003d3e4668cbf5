// The track writer: one thread per track ("quillnote-meeting-writer") that alone owns the track file and
// drains a channel of 64 chunks into it. Sources never touch the file; each chunk says how much
// silence goes in front of its samples, so a track that misses audio stays on the shared timeline.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/result.h"
#include "meeting_capture/bounded_channel.h"
#include "meeting_capture/wav_file.h"

namespace quillnote::meeting_capture {

inline constexpr std::size_t kTrackChannelCapacity = 64;
// Samples reach the disk a block at a time: an interrupted track lacks at most one block (0.256 s).
inline constexpr std::size_t kTrackBlockBytes = 8 * 1024;
// Documented role of the writer threads; Linux keeps 15 bytes of a thread name, so the OS sees the short form.
inline constexpr char kWriterThreadRole[] = "quillnote-meeting-writer";
inline constexpr char kWriterThreadOsName[] = "qn-meet-writer";

// One message from a source (or, at stop, from the capture worker) to a track writer.
struct TrackChunk {
  std::uint64_t gap_frames = 0;                // silent frames written before the samples
  std::vector<std::int16_t> chunk_samples;     // 16 kHz mono
  std::optional<std::uint64_t> pad_to_frame;   // pad the track with silence up to this frame
};

// What a writer reports once its track is finished. Gap and padding frames are not counted.
struct TrackStats {
  std::uint64_t frames_written = 0;
  double sum_squares = 0;       // of sample / 32767
  float peak_magnitude = 0;     // largest |sample / 32767|
};

using TrackSender = BoundedChannel<TrackChunk>::Sender;

// The track file with its timeline position and statistics; the writer thread's whole job, usable
// without a thread where the caller drives it.
class TrackFileWriter {
 public:
  static Result<TrackFileWriter> create(const std::filesystem::path& path,
                                        std::uint64_t max_data_bytes = kMaxWavDataBytes);

  // Gap, samples, then padding up to `pad_to_frame` (never shortening). Errors stick.
  Status write(const TrackChunk& chunk);
  Result<TrackStats> finish();

  std::uint64_t position() const { return file_.frames(); }

 private:
  explicit TrackFileWriter(WavFileWriter file) : file_(std::move(file)) {}

  WavFileWriter file_;
  TrackStats stats_;
  bool limit_reported_ = false;
};

struct StartedTrackWriter;
Result<StartedTrackWriter> start_track_writer(const std::filesystem::path& path, std::uint64_t max_data_bytes);

// Joins a writer thread. A handle dropped without joining lets the writer finish its file on its own.
class TrackWriterHandle {
 public:
  // The writer's statistics or its error text; nothing when the thread itself failed.
  using Outcome = std::optional<Result<TrackStats>>;

  TrackWriterHandle(TrackWriterHandle&&) noexcept = default;
  TrackWriterHandle& operator=(TrackWriterHandle&&) = delete;
  TrackWriterHandle(const TrackWriterHandle&) = delete;
  TrackWriterHandle& operator=(const TrackWriterHandle&) = delete;
  ~TrackWriterHandle();

  Outcome join();

 private:
  friend Result<StartedTrackWriter> start_track_writer(const std::filesystem::path&, std::uint64_t);
  TrackWriterHandle(std::thread thread, std::shared_ptr<Outcome> outcome)
      : thread_(std::move(thread)), outcome_(std::move(outcome)) {}

  std::thread thread_;
  std::shared_ptr<Outcome> outcome_;
};

struct StartedTrackWriter {
  TrackSender sender;
  TrackWriterHandle handle;
};

// Creates (or truncates) the track file with its header and starts its writer thread. The writer
// finishes the file when every sender is released. Errors: the file's or the thread facility's text.
Result<StartedTrackWriter> start_track_writer(const std::filesystem::path& path,
                                              std::uint64_t max_data_bytes = kMaxWavDataBytes);

}  // namespace quillnote::meeting_capture
