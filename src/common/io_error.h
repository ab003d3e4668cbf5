// The display text of an I/O failure: the system's description followed by the error number,
// "{} (os error {})", so every module reports operating-system errors the same way.
#pragma once

#include <string>
#include <system_error>

namespace quillnote {

std::string io_error_text(const std::error_code& error);

// The text of the calling thread's current errno.
std::string last_os_error_text();

}  // namespace quillnote
