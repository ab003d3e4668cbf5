#include "common/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/io_error.h"

namespace quillnote {

Status replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                               std::string_view contents) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return fail(last_os_error_text());
  }
  Status status;
  if (!write_fully(fd, contents.data(), contents.size()) || ::fdatasync(fd) != 0) {
    status = fail(last_os_error_text());
  }
  if (::close(fd) != 0 && status) {
    status = fail(last_os_error_text());
  }
  if (!status) {
    return status;
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    return fail(last_os_error_text());
  }
  return {};
}

bool write_fully(int fd, const void* data, std::size_t size, std::int64_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = offset < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (written == 0) {
      errno = ENOSPC;  // a write that makes no progress would otherwise loop forever
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
    if (offset >= 0) {
      offset += written;
    }
  }
  return true;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail(last_os_error_text());
  }
  std::string contents;
  char block[16384];
  while (true) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::string error = last_os_error_text();
      ::close(fd);
      return fail(std::move(error));
    }
    if (got == 0) {
      break;
    }
    contents.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return contents;
}

std::error_code remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

}  // namespace quillnote
