// UTF-8 checks and lossy decoding: file paths and native messages are bytes, the pages and the JSON
// records need text. Invalid sequences become U+FFFD, one per maximal invalid subpart (the Unicode
// recommendation, which is also what browsers do).
#pragma once

#include <string>
#include <string_view>

namespace quillnote {

bool is_valid_utf8(std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

}  // namespace quillnote
