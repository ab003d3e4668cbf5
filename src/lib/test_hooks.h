// Test builds only: automation operations that stand in for parts of the program tests cannot reach
// from the pages yet.
#pragma once

#include "shell/app.h"

namespace quillnote::lib {

void install_test_hooks(shell::App& app);

}  // namespace quillnote::lib
