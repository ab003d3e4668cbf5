// Which add-on commands the pages may call: the granted list of the application context, per window.
#pragma once

#include <string_view>

#include "shell/context.h"

namespace quillnote::shell {

// True when `command` ("plugin:<family>|<name>") is granted to the window `label`.
bool is_granted(const AppContext& context, std::string_view label, std::string_view command);

// Glob match where '*' stands for any run of characters (also none).
bool glob_match(std::string_view pattern, std::string_view text);

// True when the opener may hand `url` to the system: it matches one of the scope patterns.
bool opener_url_allowed(const AppContext& context, std::string_view url);

}  // namespace quillnote::shell
