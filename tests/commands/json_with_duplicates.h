// A JSON reader for tests and the fuzz target that keeps an object's repeated names, as a page's argument
// object may carry them: the ordinary reader would silently keep only one.
#pragma once

#include <optional>
#include <string_view>

#include "shell/invoke.h"

namespace quillnote::testing {

std::optional<shell::Json> parse_keeping_duplicates(std::string_view text);

}  // namespace quillnote::testing
