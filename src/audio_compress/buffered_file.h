// A file opened for writing behind a fixed 8 KiB buffer. Failures come back as I/O error texts.
// Dropping it closes the file without flushing: a part dropped before its finish is discarded anyway.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace quillnote::audio_compress {

class BufferedFile {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  // Creates the file or truncates an existing one (mode 0666 before the umask).
  static Result<BufferedFile> create(const std::filesystem::path& path);

  BufferedFile(BufferedFile&& other) noexcept;
  BufferedFile& operator=(BufferedFile&& other) noexcept;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile();

  Status write(std::span<const unsigned char> bytes);
  Status flush();
  // Flushes, then closes; the data is not forced to disk.
  Status close();

 private:
  explicit BufferedFile(int fd) : fd_(fd) {}
  Status write_through(std::span<const unsigned char> bytes);

  int fd_ = -1;
  std::size_t used_ = 0;
  std::array<unsigned char, kBufferBytes> buffer_{};
};

}  // namespace quillnote::audio_compress
