// Name matching and argument reading of all 37 commands, through the dispatcher with inline pools and
// bodies that echo what they were given.
#include <gtest/gtest.h>

#include <set>

#include "commands/dispatch_support.h"
#include "commands/json_with_duplicates.h"

namespace quillnote::testing {
namespace {

enum class Outcome { NotFound, Ok, Err };

struct Case {
  const char* command;
  const char* args;  // JSON text; an object may name a member twice
  Outcome outcome;
  const char* expected;  // the echoed arguments (JSON text) or the error
};

std::string invalid(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

std::string missing(const std::string& key, const std::string& command) {
  return invalid(key, command, "command " + command + " missing required key " + key);
}

class CommandTable : public ::testing::Test {
 protected:
  // The one answer of a call, checked to be the only one.
  Json answer(const std::string& command, const Json& args, bool& taken) {
    auto answers = std::make_shared<Answers>();
    taken = call(host_, command, args, answers);
    const auto all = answers->all();
    EXPECT_EQ(all.size(), 1u) << command;
    return all.empty() ? Json(nullptr) : Json::parse(all.front());
  }

  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>();
};

TEST_F(CommandTable, NamesArgumentsAndTheirErrors) {
  const std::string labels_reason =
      "invalid type: a string, expected an object with open, showOverlay, quit and tooltip, or an array of four strings";
  const std::vector<Case> cases = {
      // Names: exact, case-sensitive, whole.
      {"Get_runtime_capabilities", "{}", Outcome::NotFound, ""},
      {"get_runtime_capabilities ", "{}", Outcome::NotFound, ""},
      {" get_runtime_capabilities", "{}", Outcome::NotFound, ""},
      {"get_runtime_capabilitie", "{}", Outcome::NotFound, ""},
      {"", "{}", Outcome::NotFound, ""},
      {"web_autH", "{}", Outcome::NotFound, ""},
      {"plugin:process|exit", "{}", Outcome::NotFound, ""},
      {"get_runtime_capabilities", "{}", Outcome::Ok, "{}"},
      // Kinds: booleans are true or false only.
      {"follow_insertion_target", R"({"reset":false})", Outcome::Ok, R"({"reset":false})"},
      {"follow_insertion_target", R"({"reset":0})", Outcome::Err, ""},
      {"follow_insertion_target", R"({"reset":"true"})", Outcome::Err, ""},
      {"follow_insertion_target", R"({"reset":null})", Outcome::Err, ""},
      // Unsigned integers: non-negative whole numbers within 64 bits, never written as fractions or exponents.
      {"append_audio_import_chunk", R"({"id":"i","offset":0,"data":"d"})", Outcome::Ok,
       R"({"id":"i","offset":0,"data":"d"})"},
      {"append_audio_import_chunk", R"({"id":"i","offset":18446744073709551615,"data":"d"})", Outcome::Ok,
       R"({"id":"i","offset":18446744073709551615,"data":"d"})"},
      {"append_audio_import_chunk", R"({"id":"i","offset":-1,"data":"d"})", Outcome::Err, ""},
      {"append_audio_import_chunk", R"({"id":"i","offset":1.5,"data":"d"})", Outcome::Err, ""},
      {"append_audio_import_chunk", R"({"id":"i","offset":1e3,"data":"d"})", Outcome::Err, ""},
      {"append_audio_import_chunk", R"({"id":"i","offset":1.0,"data":"d"})", Outcome::Err, ""},
      {"append_audio_import_chunk", R"({"id":"i","offset":18446744073709551616,"data":"d"})", Outcome::Err, ""},
      {"overlay_pong", R"({"seq":"1"})", Outcome::Err, ""},
      // Floats: any number.
      {"compress_audio_import", R"({"id":"i","expectedDurationSeconds":5})", Outcome::Ok,
       R"({"id":"i","expectedDurationSeconds":5.0,"partSeconds":null,"maxPartBytes":null})"},
      {"compress_audio_import", R"({"id":"i","expectedDurationSeconds":-2.5e1,"partSeconds":60,"maxPartBytes":7})",
       Outcome::Ok, R"({"id":"i","expectedDurationSeconds":-25.0,"partSeconds":60.0,"maxPartBytes":7})"},
      {"compress_audio_import", R"({"id":"i","expectedDurationSeconds":"5"})", Outcome::Err, ""},
      {"compress_audio_import", R"({"id":"i","expectedDurationSeconds":1,"maxPartBytes":-1})", Outcome::Err, ""},
      // Lists of strings.
      {"prune_playback_audio", R"({"keep":[]})", Outcome::Ok, R"({"keep":[]})"},
      {"prune_playback_audio", R"({"keep":["a","b"]})", Outcome::Ok, R"({"keep":["a","b"]})"},
      {"prune_playback_audio", R"({"keep":["a",1]})", Outcome::Err, ""},
      {"prune_playback_audio", R"({"keep":"a"})", Outcome::Err, ""},
      // Optional means absent or null; present values keep their kind.
      {"input_sample_rate", "{}", Outcome::Ok, R"({"label":null})"},
      {"input_sample_rate", R"({"label":null})", Outcome::Ok, R"({"label":null})"},
      {"input_sample_rate", R"({"label":""})", Outcome::Ok, R"({"label":""})"},
      {"input_sample_rate", R"({"label":5})", Outcome::Err, ""},
      {"start_meeting_capture", R"({"userId":"u"})", Outcome::Ok,
       R"({"userId":"u","microphoneId":null,"systemAudioId":null})"},
      {"start_meeting_capture", R"({"userId":"u","microphoneId":"m","systemAudioId":null})", Outcome::Ok,
       R"({"userId":"u","microphoneId":"m","systemAudioId":null})"},
      {"start_meeting_capture", R"({"userId":5})", Outcome::Err, ""},
      {"start_meeting_capture", R"({"userId":null})", Outcome::Err, ""},
      // Arguments that are not an object read as absent keys.
      {"copy_text", "[]", Outcome::Err, ""},
      {"copy_text", R"("text")", Outcome::Err, ""},
      {"copy_text", "null", Outcome::Err, ""},
      {"input_sample_rate", R"(["label"])", Outcome::Ok, R"({"label":null})"},
      {"get_runtime_capabilities", "7", Outcome::Ok, "{}"},
      // Keys a command does not read are ignored; a key's first occurrence is the one read.
      {"copy_text", R"({"text":"a","extra":[1,2],"Text":5})", Outcome::Ok, R"({"text":"a"})"},
      {"copy_text", R"({"text":"first","text":"second"})", Outcome::Ok, R"({"text":"first"})"},
      // TrayLabels: an object of the four members (others ignored), or an array of exactly four strings.
      {"set_tray_labels", R"({"labels":["o","s","q","t"]})", Outcome::Ok, R"({"labels":["o","s","q","t"]})"},
      {"set_tray_labels", R"({"labels":{"tooltip":"t","quit":"q","open":"o","showOverlay":"s","hint":1}})",
       Outcome::Ok, R"({"labels":["o","s","q","t"]})"},
      {"set_tray_labels", R"({"labels":["o","s","q"]})", Outcome::Err, ""},
      {"set_tray_labels", R"({"labels":["o","s","q","t","x"]})", Outcome::Err, ""},
      {"set_tray_labels", R"({"labels":["o","s","q",4]})", Outcome::Err, ""},
      {"set_tray_labels", R"({"labels":{"open":"o","showOverlay":"s","quit":"q"}})", Outcome::Err, ""},
      {"set_tray_labels", R"({"labels":{"open":"o","open":"p","showOverlay":"s","quit":"q","tooltip":"t"}})",
       Outcome::Err, ""},
      {"set_tray_labels", R"({"labels":{"open":"o","showOverlay":null,"quit":"q","tooltip":"t"}})", Outcome::Err, ""},
      {"set_tray_labels", R"({"labels":"open"})", Outcome::Err, ""},
      {"set_tray_labels", R"({"labels":null})", Outcome::Err, ""},
  };
  const std::map<std::string, std::string> errors = {
      {R"(follow_insertion_target{"reset":0})", invalid("reset", "follow_insertion_target",
                                                      "invalid type: integer `0`, expected a boolean")},
      {R"(follow_insertion_target{"reset":"true"})", invalid("reset", "follow_insertion_target",
                                                           "invalid type: a string, expected a boolean")},
      {R"(follow_insertion_target{"reset":null})", invalid("reset", "follow_insertion_target",
                                                         "invalid type: null, expected a boolean")},
      {R"(append_audio_import_chunk{"id":"i","offset":-1,"data":"d"})",
       invalid("offset", "append_audio_import_chunk", "invalid value: integer `-1`, expected a non-negative integer")},
      {R"(append_audio_import_chunk{"id":"i","offset":1.5,"data":"d"})",
       invalid("offset", "append_audio_import_chunk",
               "invalid type: floating point `1.5`, expected a non-negative integer")},
      {R"(append_audio_import_chunk{"id":"i","offset":1e3,"data":"d"})",
       invalid("offset", "append_audio_import_chunk",
               "invalid type: floating point `1000.0`, expected a non-negative integer")},
      {R"(append_audio_import_chunk{"id":"i","offset":1.0,"data":"d"})",
       invalid("offset", "append_audio_import_chunk",
               "invalid type: floating point `1.0`, expected a non-negative integer")},
      {R"(append_audio_import_chunk{"id":"i","offset":18446744073709551616,"data":"d"})",
       invalid("offset", "append_audio_import_chunk",
               "invalid type: floating point `1.8446744073709552e+19`, expected a non-negative integer")},
      {R"(overlay_pong{"seq":"1"})",
       invalid("seq", "overlay_pong", "invalid type: a string, expected a non-negative integer")},
      {R"(compress_audio_import{"id":"i","expectedDurationSeconds":"5"})",
       invalid("expectedDurationSeconds", "compress_audio_import", "invalid type: a string, expected a number")},
      {R"(compress_audio_import{"id":"i","expectedDurationSeconds":1,"maxPartBytes":-1})",
       invalid("maxPartBytes", "compress_audio_import",
               "invalid value: integer `-1`, expected a non-negative integer")},
      {R"(prune_playback_audio{"keep":["a",1]})",
       invalid("keep", "prune_playback_audio", "invalid type: integer `1`, expected a string")},
      {R"(prune_playback_audio{"keep":"a"})",
       invalid("keep", "prune_playback_audio", "invalid type: a string, expected a sequence of strings")},
      {R"(input_sample_rate{"label":5})",
       invalid("label", "input_sample_rate", "invalid type: integer `5`, expected a string")},
      {R"(start_meeting_capture{"userId":5})",
       invalid("userId", "start_meeting_capture", "invalid type: integer `5`, expected a string")},
      {R"(start_meeting_capture{"userId":null})",
       invalid("userId", "start_meeting_capture", "invalid type: null, expected a string")},
      {"copy_text[]", missing("text", "copy_text")},
      {R"(copy_text"text")", missing("text", "copy_text")},
      {"copy_textnull", missing("text", "copy_text")},
      {R"(set_tray_labels{"labels":["o","s","q"]})",
       invalid("labels", "set_tray_labels", "invalid length 3, expected an array of four strings")},
      {R"(set_tray_labels{"labels":["o","s","q","t","x"]})",
       invalid("labels", "set_tray_labels", "invalid length 5, expected an array of four strings")},
      {R"(set_tray_labels{"labels":["o","s","q",4]})",
       invalid("labels", "set_tray_labels", "invalid type: integer `4`, expected a string")},
      {R"(set_tray_labels{"labels":{"open":"o","showOverlay":"s","quit":"q"}})",
       invalid("labels", "set_tray_labels", "missing field `tooltip`")},
      {R"(set_tray_labels{"labels":{"open":"o","open":"p","showOverlay":"s","quit":"q","tooltip":"t"}})",
       invalid("labels", "set_tray_labels", "duplicate field `open`")},
      {R"(set_tray_labels{"labels":{"open":"o","showOverlay":null,"quit":"q","tooltip":"t"}})",
       invalid("labels", "set_tray_labels", "invalid type: null, expected a string")},
      {R"(set_tray_labels{"labels":"open"})", invalid("labels", "set_tray_labels", labels_reason)},
      {R"(set_tray_labels{"labels":null})",
       invalid("labels", "set_tray_labels",
               "invalid type: null, expected an object with open, showOverlay, quit and tooltip, or an array of "
               "four strings")},
  };

  for (const Case& c : cases) {
    const auto args = parse_keeping_duplicates(c.args);
    ASSERT_TRUE(args) << c.args;
    const int bodies_before = host_->bodies_run.load();
    bool taken = false;
    const Json answer = this->answer(c.command, *args, taken);
    const std::string label = std::string(c.command) + c.args;
    switch (c.outcome) {
      case Outcome::NotFound:
        EXPECT_FALSE(taken) << label;
        EXPECT_EQ(answer, Json({{"err", "Command " + std::string(c.command) + " not found"}})) << label;
        break;
      case Outcome::Ok:
        EXPECT_TRUE(taken) << label;
        EXPECT_EQ(answer, Json({{"ok", Json::parse(c.expected)}})) << label;
        break;
      case Outcome::Err: {
        EXPECT_TRUE(taken) << label;
        const auto expected = errors.find(label);
        ASSERT_NE(expected, errors.end()) << "no expected error for " << label;
        EXPECT_EQ(answer, Json({{"err", expected->second}})) << label;
        break;
      }
    }
    EXPECT_EQ(host_->bodies_run.load() - bodies_before, c.outcome == Outcome::Ok ? 1 : 0)
        << label << ": a body runs exactly when its arguments were read";
  }
}

TEST_F(CommandTable, AnEmptyObjectNamesEachCommandsFirstRequiredKey) {
  // Written out rather than read from the table, so a row with a wrong first key shows here.
  const std::map<std::string, std::string> first_key = {
      {"follow_insertion_target", "reset"},
      {"inject_text", "text"},
      {"copy_text", "text"},
      {"wait_for_shortcut_release", "shortcut"},
      {"set_tray_labels", "labels"},
      {"set_tray_hands_free", "label"},
      {"web_auth", "url"},
      {"overlay_set_visible", "visible"},
      {"overlay_pong", "seq"},
      {"start_meeting_capture", "userId"},
      {"recover_interrupted_meetings", "userId"},
      {"delete_meeting_audio", "path"},
      {"reveal_meeting_audio", "path"},
      {"prepare_meeting_upload", "path"},
      {"upload_meeting_audio", "path"},
      {"begin_audio_import", "extension"},
      {"append_audio_import_chunk", "id"},
      {"compress_audio_import", "id"},
      {"discard_audio_import", "id"},
      {"retain_meeting_audio", "path"},
      {"playback_audio_exists", "path"},
      {"prune_playback_audio", "keep"},
      {"delete_playback_audio", "path"},
  };
  const std::set<std::string> without_required = {
      "get_runtime_capabilities", "remember_insertion_target", "mac_accessibility_status",
      "request_mac_accessibility", "open_mac_accessibility_settings", "begin_mic_start",
      "end_mic_start", "register_fn_shortcut", "unregister_fn_shortcut",
      "get_meeting_context", "list_audio_devices", "input_routes",
      "input_sample_rate", "stop_meeting_capture"};
  ASSERT_EQ(first_key.size() + without_required.size(), 37u);
  ASSERT_EQ(lib::command_table().size(), 37u);
  for (const auto& spec : lib::command_table()) {
    const std::string name(spec.name);
    bool taken = false;
    const Json answer = this->answer(name, Json::object(), taken);
    ASSERT_TRUE(taken) << name;
    if (without_required.count(name) != 0) {
      EXPECT_TRUE(answer.contains("ok")) << name << " " << answer.dump();
    } else {
      ASSERT_EQ(first_key.count(name), 1u) << name;
      EXPECT_EQ(answer, Json({{"err", missing(first_key.at(name), name)}}));
    }
  }
  // Keys are read in the row's order: each one added moves the error to the next.
  Json args = Json::object();
  for (const char* key : {"path", "uploadUrl", "completionUrl", "completionToken", "jobId", "mimeType"}) {
    bool taken = false;
    EXPECT_EQ(this->answer("upload_meeting_audio", args, taken), Json({{"err", missing(key, "upload_meeting_audio")}}));
    args[key] = "x";
  }
  bool taken = false;
  EXPECT_EQ(this->answer("upload_meeting_audio", args, taken)["ok"],
            Json::parse(R"({"path":"x","uploadUrl":"x","completionUrl":"x","completionToken":"x","jobId":"x",
                           "mimeType":"x","uploadToken":null,"storagePath":null})"));
  EXPECT_EQ(this->answer("compress_audio_import", {{"id", "i"}}, taken),
            Json({{"err", missing("expectedDurationSeconds", "compress_audio_import")}}));
}

TEST_F(CommandTable, BlockingWorkThatEndsAbnormallyIsAnsweredByItsRow) {
  host_->body = [](lib::Command, const lib::Call&) -> Result<Json> { throw std::runtime_error("boom"); };
  bool taken = false;
  EXPECT_EQ(answer("get_meeting_context", Json::object(), taken), Json({{"err", "meeting_detection_unavailable"}}));
  EXPECT_EQ(answer("inject_text", {{"text", "t"}}, taken), Json({{"err", "The work of inject_text failed: boom"}}));
  EXPECT_EQ(answer("copy_text", {{"text", "t"}}, taken), Json({{"err", "The work of copy_text failed: boom"}}))
      << "a synchronous body that throws is answered, never unwinds into the event loop";

  host_->drop_blocking_work = true;
  EXPECT_EQ(answer("get_meeting_context", Json::object(), taken), Json({{"err", "meeting_detection_unavailable"}}));
  EXPECT_EQ(answer("inject_text", {{"text", "t"}}, taken), Json({{"err", "The work of inject_text was cancelled."}}));
}

TEST_F(CommandTable, ResultsKeepTheirRecordsKeyOrder) {
  host_->body = [](lib::Command, const lib::Call&) -> Result<Json> {
    Json record;
    record["zeta"] = 1;
    record["alpha"] = 2;
    return record;
  };
  auto answers = std::make_shared<Answers>();
  ASSERT_TRUE(call(host_, "list_audio_devices", Json::object(), answers));
  EXPECT_EQ(answers->all(), std::vector<std::string>{R"({"ok":{"zeta":1,"alpha":2}})"});
}

}  // namespace
}  // namespace quillnote::testing
