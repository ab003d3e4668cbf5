// The 37 commands of the pages: their names, the arguments each reads (in reading order) and where each
// runs. GTK-free, so matching and argument reading are tested and fuzzed without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "lib/command_args.h"

namespace quillnote::lib {

enum class Runs {
  Main,      // at once, on the thread that delivered the call (the main thread)
  Task,      // a task on the async runtime (which may wait inside, e.g. for the main thread)
  Blocking,  // a task on the async runtime that moves the work to the blocking pool
};

// The rows' identities, in the table's order.
enum class Command : std::uint8_t {
  get_runtime_capabilities,
  remember_insertion_target,
  follow_insertion_target,
  inject_text,
  copy_text,
  wait_for_shortcut_release,
  mac_accessibility_status,
  request_mac_accessibility,
  open_mac_accessibility_settings,
  set_tray_labels,
  set_tray_hands_free,
  begin_mic_start,
  end_mic_start,
  register_fn_shortcut,
  unregister_fn_shortcut,
  get_meeting_context,
  web_auth,
  overlay_set_visible,
  overlay_pong,
  list_audio_devices,
  input_routes,
  input_sample_rate,
  start_meeting_capture,
  stop_meeting_capture,
  recover_interrupted_meetings,
  delete_meeting_audio,
  reveal_meeting_audio,
  prepare_meeting_upload,
  upload_meeting_audio,
  begin_audio_import,
  append_audio_import_chunk,
  compress_audio_import,
  discard_audio_import,
  retain_meeting_audio,
  playback_audio_exists,
  prune_playback_audio,
  delete_playback_audio,
};

struct CommandSpec {
  Command id;
  std::string_view name;
  Runs runs;
  std::span<const ArgSpec> args;
  // Blocking rows: the answer when the blocking work ends abnormally; none means the runtime's own
  // description of what happened.
  std::optional<std::string_view> abnormal_end = std::nullopt;
};

inline constexpr std::size_t kCommandCount = 37;

// Every row, in the table's order.
std::span<const CommandSpec, kCommandCount> command_table();

// The row of exactly this name (case-sensitive, whole name), or null. Compares lengths before bytes and
// allocates nothing.
const CommandSpec* find_command(std::string_view name);

}  // namespace quillnote::lib
