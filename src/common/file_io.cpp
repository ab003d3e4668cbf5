#include "common/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "common/io_error.h"

namespace quillnote {
namespace {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

Status replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                               std::string_view contents) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return fail(last_os_error_text());
  }
  Status status = write_all(fd, contents);
  if (status && ::fdatasync(fd) != 0) {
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
