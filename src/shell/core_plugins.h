// The shell's own command families, always present: app, event, window and webview.
#pragma once

#include <vector>

#include "shell/app.h"

namespace quillnote::shell {

std::vector<Plugin> core_plugins();

// Reads a required member of an add-on command's arguments; answers the page and returns nothing when
// it is missing or of the wrong kind.
const Json* plugin_argument(const Invocation& invocation, const char* key, Json::value_t kind);

}  // namespace quillnote::shell
