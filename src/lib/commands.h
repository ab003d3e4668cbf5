// The pages' own commands: one dispatcher routes every name to its handler.
#pragma once

#include "shell/app.h"

namespace quillnote::lib {

void dispatch_command(shell::App& app, shell::Invocation invocation);

}  // namespace quillnote::lib
