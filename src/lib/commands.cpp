#include "lib/commands.h"

namespace quillnote::lib {
namespace {

shell::Json runtime_capabilities() {
  shell::Json capabilities;
  capabilities["platform"] = "linux";
  capabilities["globalShortcut"] = true;
  capabilities["textInjection"] = true;
  capabilities["microphone"] = true;
  capabilities["systemAudio"] = true;
  return capabilities;
}

}  // namespace

void dispatch_command(shell::App&, shell::Invocation invocation) {
  if (invocation.command == "get_runtime_capabilities") {
    invocation.reply.ok(runtime_capabilities());
    return;
  }
  invocation.reply.err("Command " + invocation.command + " not found");
}

}  // namespace quillnote::lib
