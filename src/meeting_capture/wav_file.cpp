#include "meeting_capture/wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/file_io.h"
#include "common/io_error.h"

namespace quillnote::meeting_capture {

static_assert(std::endian::native == std::endian::little, "samples are copied as little-endian bytes");

namespace {

void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::uint16_t get_u16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

std::uint32_t get_u32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Reads until `size` bytes or the end of the file; -1 on error (errno set).
ssize_t read_full(int fd, std::uint8_t* data, std::size_t size, std::int64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = offset < 0 ? ::read(fd, data + done, size - done)
                                   : ::pread(fd, data + done, size - done, static_cast<off_t>(offset) + done);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

constexpr char kNotWav[] = "The audio file is not a WAV file.";
constexpr char kBadFormat[] = "The WAV file's format chunk is malformed.";
constexpr char kNotPcm[] = "The WAV file does not hold integer PCM audio.";
constexpr char kNoData[] = "The WAV file has no audio data chunk.";
constexpr char kShortData[] = "The WAV file ended before its audio data did.";

}  // namespace

std::array<std::uint8_t, 44> canonical_wav_header(std::optional<std::uint32_t> data_bytes) {
  std::array<std::uint8_t, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  put_u32(h.data() + 4, data_bytes ? *data_bytes + 36 : 0);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32(h.data() + 16, 16);
  put_u16(h.data() + 20, 1);
  put_u16(h.data() + 22, 1);
  put_u32(h.data() + 24, kTrackSampleRate);
  put_u32(h.data() + 28, kTrackSampleRate * 2);
  put_u16(h.data() + 32, 2);
  put_u16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, data_bytes.value_or(0));
  return h;
}

bool write_wav_sizes(int fd, std::uint32_t data_bytes) {
  const auto header = canonical_wav_header(data_bytes);
  return write_fully(fd, header.data() + 4, 4, 4) && write_fully(fd, header.data() + 40, 4, 40);
}

// --- writer ---

Result<WavFileWriter> WavFileWriter::create(const std::filesystem::path& path, std::size_t block_bytes,
                                            std::uint64_t max_data_bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return fail(last_os_error_text());
  }
  const auto header = canonical_wav_header(std::nullopt);
  if (!write_fully(fd, header.data(), header.size())) {
    std::string error = last_os_error_text();
    ::close(fd);
    return fail(std::move(error));
  }
  return WavFileWriter(fd, std::max<std::size_t>(block_bytes, 2) & ~std::size_t{1}, max_data_bytes & ~std::uint64_t{1});
}

WavFileWriter::WavFileWriter(int fd, std::size_t block_bytes, std::uint64_t max_data_bytes)
    : fd_(fd), buffer_(block_bytes), max_data_bytes_(max_data_bytes) {}

WavFileWriter::WavFileWriter(WavFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), used_(other.used_),
      data_bytes_(other.data_bytes_), max_data_bytes_(other.max_data_bytes_),
      reached_limit_(other.reached_limit_), error_(std::move(other.error_)) {}

WavFileWriter::~WavFileWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void WavFileWriter::set_error_from_errno() {
  if (error_.empty()) {
    error_ = last_os_error_text();
  }
}

std::uint64_t WavFileWriter::room_in_frames(std::uint64_t wanted) {
  const std::uint64_t room = (max_data_bytes_ - data_bytes_) / 2;
  if (wanted > room) {
    reached_limit_ = true;
    return room;
  }
  return wanted;
}

void WavFileWriter::flush_buffer() {
  if (used_ > 0 && !failed()) {
    if (!write_fully(fd_, buffer_.data(), used_)) {
      set_error_from_errno();
    }
  }
  used_ = 0;
}

std::uint64_t WavFileWriter::append(std::span<const std::int16_t> samples) {
  return append_frames(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size());
}

std::uint64_t WavFileWriter::append_silence(std::uint64_t frames) { return append_frames(nullptr, frames); }

std::uint64_t WavFileWriter::append_frames(const std::uint8_t* bytes, std::uint64_t wanted) {
  if (failed() || fd_ < 0) {
    return 0;
  }
  const std::uint64_t frames = room_in_frames(wanted);
  std::uint64_t left = frames * 2;
  while (left > 0 && !failed()) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size() - used_));
    if (bytes != nullptr) {
      std::memcpy(buffer_.data() + used_, bytes, take);
      bytes += take;
    } else {
      std::memset(buffer_.data() + used_, 0, take);
    }
    used_ += take;
    left -= take;
    if (used_ == buffer_.size()) {
      flush_buffer();
    }
  }
  data_bytes_ += frames * 2;
  return frames;
}

Status WavFileWriter::finish() {
  if (fd_ < 0) {
    return failed() ? Status(fail(error_)) : Status();
  }
  flush_buffer();
  if (!failed()) {
    if (!write_wav_sizes(fd_, static_cast<std::uint32_t>(data_bytes_))) {
      set_error_from_errno();
    }
  }
  if (::close(std::exchange(fd_, -1)) != 0) {
    set_error_from_errno();
  }
  if (failed()) {
    return fail(error_);
  }
  return {};
}

// --- reader ---

Result<WavLayout> parse_wav_layout(const ReadAt& read_at) {
  std::uint8_t riff[12];
  auto got = read_at(0, riff);
  if (!got) {
    return fail(got.error());
  }
  if (*got < sizeof riff || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return fail(kNotWav);
  }
  WavLayout layout;
  bool have_format = false;
  std::uint64_t offset = 12;
  while (true) {
    std::uint8_t chunk[8];
    got = read_at(offset, chunk);
    if (!got) {
      return fail(got.error());
    }
    if (*got < sizeof chunk) {
      return fail(kNoData);
    }
    const std::uint32_t size = get_u32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16) {
        return fail(kBadFormat);
      }
      std::uint8_t format[40] = {};
      const std::size_t wanted = size >= 40 ? 40 : 16;
      got = read_at(offset + 8, std::span<std::uint8_t>(format, wanted));
      if (!got) {
        return fail(got.error());
      }
      if (*got < wanted) {
        return fail(kBadFormat);
      }
      layout.format_tag = get_u16(format);
      layout.channels = get_u16(format + 2);
      layout.sample_rate = get_u32(format + 4);
      layout.bits_per_sample = get_u16(format + 14);
      if (layout.format_tag == 0xFFFE && wanted == 40) {
        layout.format_tag = get_u16(format + 24);  // the sub-format GUID begins with the format tag
      }
      if (layout.format_tag != 1) {
        return fail(kNotPcm);
      }
      if (layout.channels == 0 || layout.bits_per_sample == 0 || layout.bits_per_sample > 32) {
        return fail(kBadFormat);
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) {
        return fail(kBadFormat);
      }
      layout.data_offset = offset + 8;
      layout.data_bytes = size;
      return layout;
    }
    // Chunks are padded to an even length.
    offset += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
  }
}

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(last_os_error_text());
  }
  const ReadAt read_at = [fd](std::uint64_t offset, std::span<std::uint8_t> out) -> Result<std::size_t> {
    const ssize_t got = read_full(fd, out.data(), out.size(), static_cast<std::int64_t>(offset));
    if (got < 0) {
      return fail(last_os_error_text());
    }
    return static_cast<std::size_t>(got);
  };
  auto layout = parse_wav_layout(read_at);
  if (!layout || ::lseek(fd, static_cast<off_t>(layout->data_offset), SEEK_SET) < 0) {
    std::string error = layout ? last_os_error_text() : layout.error();
    ::close(fd);
    return fail(std::move(error));
  }
  return WavReader(fd, *layout);
}

WavReader::WavReader(int fd, WavLayout layout)
    : fd_(fd), layout_(layout), remaining_bytes_(layout.data_bytes & ~std::uint32_t{1}) {}

WavReader::WavReader(WavReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), layout_(other.layout_), remaining_bytes_(other.remaining_bytes_) {}

WavReader::~WavReader() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

Result<std::size_t> WavReader::read_samples(std::span<std::int16_t> out) {
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() * 2, remaining_bytes_));
  if (wanted == 0) {
    return std::size_t{0};
  }
  const ssize_t got = read_full(fd_, reinterpret_cast<std::uint8_t*>(out.data()), wanted, -1);
  if (got < 0) {
    return fail(last_os_error_text());
  }
  if (static_cast<std::size_t>(got) < wanted) {
    remaining_bytes_ = 0;
    return fail(kShortData);
  }
  remaining_bytes_ -= wanted;
  return wanted / 2;
}

}  // namespace quillnote::meeting_capture
