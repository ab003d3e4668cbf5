// UUID checks for ids that reach file names or the backend: only the 36-character hyphenated form
// (either case) passes, so an accepted id can never carry a path separator or a dot.
#pragma once

#include <string_view>

namespace quillnote {

bool is_uuid(std::string_view text);

}  // namespace quillnote
