#include "common/io_error.h"

#include <cerrno>

namespace quillnote {

std::string io_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
  }
  return error.message();
}

std::string last_os_error_text() { return io_error_text(std::error_code(errno, std::system_category())); }

}  // namespace quillnote
