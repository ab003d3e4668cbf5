// Display texts of I/O errors, in the one form every module reports them: for an error of the operating
// system its description followed by the number, "No such file or directory (os error 2)".
#pragma once

#include <string>
#include <system_error>

namespace quillnote::audio_compress {

// Text of an errno value.
std::string io_error_text(int os_error);

// Text of an error from std::filesystem or another std::error_code source.
std::string io_error_text(const std::error_code& error);

}  // namespace quillnote::audio_compress
