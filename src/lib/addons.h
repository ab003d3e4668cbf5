// The add-ons registered at start-up, in their order: deep links, opener, self-update, process, global
// shortcuts, launch at login. Each brings the commands the pages may call on it.
#pragma once

#include <vector>

#include "shell/app.h"

namespace quillnote::lib {

std::vector<shell::Plugin> addon_plugins();

}  // namespace quillnote::lib
