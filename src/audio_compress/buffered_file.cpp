#include "audio_compress/buffered_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/file_io.h"
#include "common/io_error.h"

namespace quillnote::audio_compress {

Result<BufferedFile> BufferedFile::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_os_error_text());
  return BufferedFile(fd);
}

BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), used_(std::exchange(other.used_, 0)), buffer_(other.buffer_) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    used_ = std::exchange(other.used_, 0);
    buffer_ = other.buffer_;
  }
  return *this;
}

BufferedFile::~BufferedFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status BufferedFile::write(std::span<const unsigned char> bytes) {
  if (used_ + bytes.size() > buffer_.size()) {
    if (Status flushed = flush(); !flushed) return flushed;
  }
  if (bytes.size() >= buffer_.size()) return write_through(bytes);
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {};
}

Status BufferedFile::flush() {
  const std::size_t pending = std::exchange(used_, 0);
  return write_through(std::span(buffer_.data(), pending));
}

Status BufferedFile::close() {
  Status flushed = flush();
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && flushed) return fail(last_os_error_text());
  return flushed;
}

Status BufferedFile::write_through(std::span<const unsigned char> bytes) {
  if (fd_ < 0) return fail(io_error_text(std::error_code(EBADF, std::system_category())));
  if (!write_fully(fd_, bytes.data(), bytes.size())) return fail(last_os_error_text());
  return {};
}

}  // namespace quillnote::audio_compress
