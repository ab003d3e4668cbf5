// Where each command runs, written out rather than read from the command table, so a row on the wrong
// thread shows in the tests.
#pragma once

#include <set>
#include <string>

namespace quillnote::testing {

inline const std::set<std::string> kRunsOnMainThread = {
    "get_runtime_capabilities", "remember_insertion_target", "follow_insertion_target", "copy_text",
    "mac_accessibility_status", "request_mac_accessibility", "open_mac_accessibility_settings",
    "set_tray_labels", "set_tray_hands_free", "overlay_set_visible", "list_audio_devices",
    "delete_meeting_audio", "reveal_meeting_audio", "retain_meeting_audio", "playback_audio_exists",
    "prune_playback_audio", "delete_playback_audio"};

inline const std::set<std::string> kRunsOnBlockingPool = {
    "inject_text", "register_fn_shortcut", "unregister_fn_shortcut", "get_meeting_context", "web_auth",
    "stop_meeting_capture", "recover_interrupted_meetings", "prepare_meeting_upload", "compress_audio_import"};

// The thread a row's body runs on, given the name of the thread that delivers synchronous calls.
inline std::string expected_thread(const std::string& command, const std::string& main_thread) {
  if (kRunsOnMainThread.count(command) != 0) return main_thread;
  return kRunsOnBlockingPool.count(command) != 0 ? "qn-blocking" : "qn-async";
}

}  // namespace quillnote::testing
