#include "lib/command_table.h"

#include <array>

namespace quillnote::lib {
namespace {

using enum ArgKind;

constexpr ArgSpec kReset[] = {{"reset", Boolean}};
constexpr ArgSpec kText[] = {{"text", String}};
constexpr ArgSpec kShortcut[] = {{"shortcut", String}};
constexpr ArgSpec kLabels[] = {{"labels", TrayLabels}};
constexpr ArgSpec kLabel[] = {{"label", String}};
constexpr ArgSpec kUrl[] = {{"url", String}};
constexpr ArgSpec kVisible[] = {{"visible", Boolean}};
constexpr ArgSpec kSeq[] = {{"seq", Unsigned}};
constexpr ArgSpec kOptionalLabel[] = {{"label", OptionalString}};
constexpr ArgSpec kMeetingStart[] = {
    {"userId", String}, {"microphoneId", OptionalString}, {"systemAudioId", OptionalString}};
constexpr ArgSpec kUserId[] = {{"userId", String}};
constexpr ArgSpec kPath[] = {{"path", String}};
constexpr ArgSpec kUpload[] = {
    {"path", String},    {"uploadUrl", String},        {"completionUrl", String},     {"completionToken", String},
    {"jobId", String},   {"mimeType", String},         {"uploadToken", OptionalString}, {"storagePath", OptionalString}};
constexpr ArgSpec kExtension[] = {{"extension", String}};
constexpr ArgSpec kChunk[] = {{"id", String}, {"offset", Unsigned}, {"data", String}};
constexpr ArgSpec kCompress[] = {{"id", String},
                                 {"expectedDurationSeconds", Float},
                                 {"partSeconds", OptionalFloat},
                                 {"maxPartBytes", OptionalUnsigned}};
constexpr ArgSpec kImportId[] = {{"id", String}};
constexpr ArgSpec kRetain[] = {{"path", String}, {"transcriptionId", String}};
constexpr ArgSpec kKeep[] = {{"keep", StringList}};

constexpr std::span<const ArgSpec> none() { return {}; }

using enum Command;
using enum Runs;

constexpr std::array<CommandSpec, kCommandCount> kTable = {{
    {get_runtime_capabilities, "get_runtime_capabilities", Main, none()},
    {remember_insertion_target, "remember_insertion_target", Main, none()},
    {follow_insertion_target, "follow_insertion_target", Main, kReset},
    {inject_text, "inject_text", Blocking, kText},
    {copy_text, "copy_text", Main, kText},
    {wait_for_shortcut_release, "wait_for_shortcut_release", Task, kShortcut},
    {mac_accessibility_status, "mac_accessibility_status", Main, none()},
    {request_mac_accessibility, "request_mac_accessibility", Main, none()},
    {open_mac_accessibility_settings, "open_mac_accessibility_settings", Main, none()},
    {set_tray_labels, "set_tray_labels", Main, kLabels},
    {set_tray_hands_free, "set_tray_hands_free", Main, kLabel},
    {begin_mic_start, "begin_mic_start", Task, none()},
    {end_mic_start, "end_mic_start", Task, none()},
    {register_fn_shortcut, "register_fn_shortcut", Blocking, none()},
    {unregister_fn_shortcut, "unregister_fn_shortcut", Blocking, none()},
    {get_meeting_context, "get_meeting_context", Blocking, none(), "meeting_detection_unavailable"},
    {web_auth, "web_auth", Blocking, kUrl},
    {overlay_set_visible, "overlay_set_visible", Main, kVisible},
    {overlay_pong, "overlay_pong", Task, kSeq},
    {list_audio_devices, "list_audio_devices", Main, none()},
    {input_routes, "input_routes", Task, none()},
    {input_sample_rate, "input_sample_rate", Task, kOptionalLabel},
    {start_meeting_capture, "start_meeting_capture", Task, kMeetingStart},
    {stop_meeting_capture, "stop_meeting_capture", Blocking, none()},
    {recover_interrupted_meetings, "recover_interrupted_meetings", Blocking, kUserId},
    {delete_meeting_audio, "delete_meeting_audio", Main, kPath},
    {reveal_meeting_audio, "reveal_meeting_audio", Main, kPath},
    {prepare_meeting_upload, "prepare_meeting_upload", Blocking, kPath},
    {upload_meeting_audio, "upload_meeting_audio", Task, kUpload},
    {begin_audio_import, "begin_audio_import", Task, kExtension},
    {append_audio_import_chunk, "append_audio_import_chunk", Task, kChunk},
    {compress_audio_import, "compress_audio_import", Blocking, kCompress},
    {discard_audio_import, "discard_audio_import", Task, kImportId},
    {retain_meeting_audio, "retain_meeting_audio", Main, kRetain},
    {playback_audio_exists, "playback_audio_exists", Main, kPath},
    {prune_playback_audio, "prune_playback_audio", Main, kKeep},
    {delete_playback_audio, "delete_playback_audio", Main, kPath},
}};

constexpr bool rows_in_enum_order() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].id) != i) {
      return false;
    }
  }
  return true;
}
static_assert(rows_in_enum_order(), "a row's position is its Command value");

}  // namespace

std::span<const CommandSpec, kCommandCount> command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& spec : kTable) {
    if (spec.name.size() == name.size() && spec.name == name) {
      return &spec;
    }
  }
  return nullptr;
}

}  // namespace quillnote::lib
