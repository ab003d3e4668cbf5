// The WAV track format shared by tracks, recordings and recovery: PCM, 16,000 Hz, one channel, signed
// 16-bit little-endian samples behind a canonical 44-byte header with no other chunks. The two size
// fields stay 0 until the writer finishes, so a track whose writer never finished is recognisable and
// repairable from its file size alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace quillnote::meeting_capture {

inline constexpr std::uint32_t kTrackSampleRate = 16000;
inline constexpr std::uint64_t kWavHeaderBytes = 44;
// The largest even data size whose RIFF size (data + 36) still fits the 32-bit field.
inline constexpr std::uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - 36 - 1;

// The 44-byte header of a finished file holding `data_bytes` of samples, or, without a size, of a file
// still being written (both size fields 0).
std::array<std::uint8_t, 44> canonical_wav_header(std::optional<std::uint32_t> data_bytes);

// Fills in both size fields of an open track-format file holding `data_bytes` of samples; false with
// errno set on failure.
bool write_wav_sizes(int fd, std::uint32_t data_bytes);

// Writes one WAV in the track format through a buffer of `block_bytes`; the header is on disk as soon
// as the file exists and samples reach the disk a block at a time. The first failure sticks: later
// calls do nothing and `finish` reports it. Samples past `max_data_bytes` are dropped (see
// `reached_limit`), so the size fields can always be written.
class WavFileWriter {
 public:
  static Result<WavFileWriter> create(const std::filesystem::path& path, std::size_t block_bytes,
                                      std::uint64_t max_data_bytes = kMaxWavDataBytes);

  WavFileWriter(WavFileWriter&& other) noexcept;
  WavFileWriter& operator=(WavFileWriter&&) = delete;
  WavFileWriter(const WavFileWriter&) = delete;
  WavFileWriter& operator=(const WavFileWriter&) = delete;
  ~WavFileWriter();

  // Both return the number of frames actually appended (fewer only at the size limit).
  std::uint64_t append(std::span<const std::int16_t> samples);
  std::uint64_t append_silence(std::uint64_t frames);

  // Writes out the buffer, fills in both size fields and closes the file.
  Status finish();

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  bool reached_limit() const { return reached_limit_; }
  std::uint64_t frames() const { return data_bytes_ / 2; }

 private:
  WavFileWriter(int fd, std::size_t block_bytes, std::uint64_t max_data_bytes);
  std::uint64_t room_in_frames(std::uint64_t wanted);
  // Samples from `bytes`, or silence when it is null.
  std::uint64_t append_frames(const std::uint8_t* bytes, std::uint64_t wanted);
  void flush_buffer();
  void set_error_from_errno();

  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::uint64_t data_bytes_ = 0;
  std::uint64_t max_data_bytes_;
  bool reached_limit_ = false;
  std::string error_;
};

// Where the samples of a WAV file lie and how they are encoded.
struct WavLayout {
  std::uint16_t format_tag = 0;  // 1 = integer PCM (also when given through the extensible format)
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint64_t data_offset = 0;
  std::uint32_t data_bytes = 0;
};

// Reads `out.size()` bytes at `offset`; returns how many were read (fewer only at the end of the file).
using ReadAt = std::function<Result<std::size_t>(std::uint64_t offset, std::span<std::uint8_t> out)>;

// Walks the RIFF chunks up to the data chunk. Accepts integer PCM only; the sample rate, channel count
// and sample width are reported, not judged.
Result<WavLayout> parse_wav_layout(const ReadAt& read_at);

// Sequential reader of a WAV file's 16-bit samples.
class WavReader {
 public:
  static Result<WavReader> open(const std::filesystem::path& path);

  WavReader(WavReader&& other) noexcept;
  WavReader& operator=(WavReader&&) = delete;
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;
  ~WavReader();

  const WavLayout& layout() const { return layout_; }

  // Fills `out` with the next samples of the data chunk; fewer than asked only at its end. A file that
  // ends before its data chunk does is an error.
  Result<std::size_t> read_samples(std::span<std::int16_t> out);

 private:
  WavReader(int fd, WavLayout layout);

  int fd_ = -1;
  WavLayout layout_;
  std::uint64_t remaining_bytes_;
};

}  // namespace quillnote::meeting_capture
