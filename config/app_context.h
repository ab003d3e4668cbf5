// The application context of QuillNote: identity, windows, security policy, permissions, add-on settings,
// icon and the embedded pages. Only constants; nothing is read at run time.
#pragma once

#include "shell/context.h"

namespace quillnote::config {

shell::AppContext build_app_context();

std::string content_security_policy();

shell::RgbaImage window_icon();

}  // namespace quillnote::config
