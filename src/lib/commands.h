// The pages' own commands: one dispatcher routes every name to its body.
#pragma once

#include "lib/command_table.h"
#include "shell/app.h"

namespace quillnote::lib {

// Registered with the window shell as its command handler; main thread. False for a name that is not a
// command of this program (the shell then answers "Command {} not found").
bool dispatch_command(shell::App& app, shell::Invocation invocation);

// Test builds: called on a body's thread right before the body of `command` runs.
using CommandObserver = void (*)(shell::App& app, Command command);
void set_command_observer(CommandObserver observer);

}  // namespace quillnote::lib
