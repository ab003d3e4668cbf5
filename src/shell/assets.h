// Serving the embedded web files: exact-path lookup, brotli decoding, content types.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/context.h"

namespace quillnote::shell {

struct ServedAsset {
  std::string bytes;
  std::string content_type;
};

// The table path a request path names: the query and fragment dropped, "/" meaning "/index.html".
// Nothing is decoded or normalised, so "..", "%2e" and the like can only miss the table.
std::string asset_table_path(std::string_view request_path);

// The decoded file, or nothing when the table holds no such path.
std::optional<Result<ServedAsset>> serve_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

std::string content_type_for(std::string_view path);

Result<std::string> brotli_decode(std::span<const unsigned char> compressed);

}  // namespace quillnote::shell
