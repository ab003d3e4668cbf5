// The built pages, brotli-compressed, as compiled into the program.
#pragma once

#include <span>

#include "shell/context.h"

namespace quillnote::config {

std::span<const shell::EmbeddedAsset> embedded_assets();

}  // namespace quillnote::config
