#include "meeting_capture/track_writer.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "common/io_error.h"

namespace quillnote::meeting_capture {

Result<TrackFileWriter> TrackFileWriter::create(const std::filesystem::path& path, std::uint64_t max_data_bytes) {
  auto file = WavFileWriter::create(path, kTrackBlockBytes, max_data_bytes);
  if (!file) {
    return fail(file.error());
  }
  return TrackFileWriter(std::move(file).value());
}

Status TrackFileWriter::write(const TrackChunk& chunk) {
  file_.append_silence(chunk.gap_frames);
  const std::uint64_t written = file_.append(chunk.chunk_samples);
  for (std::uint64_t i = 0; i < written; ++i) {
    const float s = static_cast<float>(chunk.chunk_samples[i]) / 32767.0f;
    stats_.peak_magnitude = std::max(stats_.peak_magnitude, std::fabs(s));
    stats_.sum_squares += static_cast<double>(s) * static_cast<double>(s);
  }
  stats_.frames_written += written;
  if (chunk.pad_to_frame && position() < *chunk.pad_to_frame) {
    file_.append_silence(*chunk.pad_to_frame - position());
  }
  if (file_.reached_limit() && !limit_reported_) {
    limit_reported_ = true;
    std::fputs("[QuillNote] A meeting track reached the WAV size limit; its later audio is not kept.\n", stderr);
  }
  if (file_.failed()) {
    return fail(file_.error());
  }
  return {};
}

Result<TrackStats> TrackFileWriter::finish() {
  if (auto finished = file_.finish(); !finished) {
    return fail(finished.error());
  }
  return stats_;
}

TrackWriterHandle::~TrackWriterHandle() {
  if (thread_.joinable()) {
    thread_.detach();
  }
}

TrackWriterHandle::Outcome TrackWriterHandle::join() {
  if (!thread_.joinable()) {
    return std::nullopt;
  }
  thread_.join();
  return std::move(*outcome_);
}

namespace {

using TrackReceiver = BoundedChannel<TrackChunk>::Receiver;

void run_writer(TrackFileWriter& file, TrackReceiver& chunks, TrackWriterHandle::Outcome& outcome) {
  pthread_setname_np(pthread_self(), kWriterThreadOsName);
  while (auto chunk = chunks.receive()) {
    if (auto written = file.write(*chunk); !written) {
      outcome = Result<TrackStats>(fail(written.error()));
      return;
    }
  }
  outcome = file.finish();
}

}  // namespace

Result<StartedTrackWriter> start_track_writer(const std::filesystem::path& path, std::uint64_t max_data_bytes) {
  auto file = TrackFileWriter::create(path, max_data_bytes);
  if (!file) {
    return fail(file.error());
  }
  auto [sender, receiver] = BoundedChannel<TrackChunk>::create(kTrackChannelCapacity);
  auto outcome = std::make_shared<TrackWriterHandle::Outcome>();
  try {
    std::thread thread([file = std::move(file).value(), chunks = std::move(receiver), outcome]() mutable {
      try {
        run_writer(file, chunks, *outcome);
      } catch (...) {
        // The outcome stays empty: joining reports a failed writer thread. `chunks` goes with this
        // frame, so the sources see that the writer has ended.
        *outcome = std::nullopt;
      }
    });
    return StartedTrackWriter{std::move(sender), TrackWriterHandle(std::move(thread), std::move(outcome))};
  } catch (const std::system_error& error) {
    return fail(io_error_text(error.code()));
  }
}

}  // namespace quillnote::meeting_capture
