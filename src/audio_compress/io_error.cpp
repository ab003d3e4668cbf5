#include "audio_compress/io_error.h"

#include <cstring>

namespace quillnote::audio_compress {

std::string io_error_text(int os_error) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not live in `buffer`.
  const char* description = strerror_r(os_error, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(os_error) + ")";
}

std::string io_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return io_error_text(error.value());
  }
  return error.message();
}

}  // namespace quillnote::audio_compress
