// Strict JSON reading for files that come back from disk: one value, white space around it allowed,
// nothing after it, strings valid UTF-8, and an object that names a key twice refused (the ordinary
// parser would silently keep one of them).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.h"

namespace quillnote {

Result<nlohmann::json> parse_json_strict(std::string_view text);

}  // namespace quillnote
