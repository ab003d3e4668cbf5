// Recording paths handed back by the pages: the path check, deleting a recording's family, revealing
// it in the file browser.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "meeting_capture/file_browser_dbus.h"
#include "meeting_capture/local_files.h"
#include "meeting_capture/recovery_files.h"
#include "test_support.h"

namespace quillnote::meeting_capture {
namespace {

namespace fs = testing::fs;
using testing::read_bytes;
using testing::write_bytes;

constexpr char kId[] = "0b7e5c1a-3f0d-4c55-9a43-2f1e7d9b8c61";
const char* const kFamily[] = {".wav",
                               ".sources.json",
                               ".sources.tmp",
                               ".json",
                               ".json.tmp",
                               "-microphone.wav",
                               "-system.wav",
                               ".upload.mp4",
                               ".v2.upload.mp4",
                               ".v2.upload.partial.mp4",
                               ".v3.upload.ogg",
                               ".v3.opus.part1.partial.ogg",
                               ".v3.opus.part1.ogg"};

// An application data folder with its recovery folder, a neighbour folder and one outside file.
class LocalFiles : public ::testing::Test {
 protected:
  LocalFiles() : data(tmp / "data"), folder(recovery_folder(data)) {
    fs::create_directories(folder / "sub");
    fs::create_directories(data / "meeting-recovery-old");
    write_bytes(tmp / "outside.wav", "outside");
  }

  // Every file of the family of `stem` in `where`.
  void plant_family(const fs::path& where, const std::string& stem) {
    for (const char* suffix : kFamily) {
      write_bytes(where / (stem + suffix), suffix);
    }
  }

  std::vector<std::string> left_in(const fs::path& where) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(where)) {
      if (entry.is_regular_file()) {
        names.push_back(entry.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir tmp;
  fs::path data;
  fs::path folder;
  std::string id = kId;
};

TEST_F(LocalFiles, PathCheckAcceptsOnlyMeetingFilesInsideTheFolder) {
  for (const char* name : {".wav", "-microphone.wav", ".v2.upload.mp4", ".v3.upload.ogg", ".upload.mp4", ".WAV",
                           ".v2.upload.partial.mp4", ".v3.opus.part1.ogg", ".json", ".upload.MP4"}) {
    write_bytes(folder / (id + name), "x");
  }
  write_bytes(folder / ".upload.mp4", "x");
  write_bytes(folder / "sub" / "nested.wav", "x");
  write_bytes(data / "meeting-recovery-old" / "old.wav", "x");
  write_bytes(folder / "\xFF\xFE.upload.mp4", "x");
  fs::create_symlink(tmp / "outside.wav", folder / "escape.wav");
  fs::create_symlink(folder / (id + ".wav"), folder / "alias.wav");
  fs::create_directory_symlink(folder, data / "shortcut");

  const std::string f = folder.string() + "/";
  struct Case {
    std::string path;
    std::string answer;  // empty: accepted
    std::string canonical = {};
  };
  const Case cases[] = {
      {f + id + ".wav", ""},
      {f + id + "-microphone.wav", ""},
      {f + id + ".v2.upload.mp4", ""},
      {f + id + ".v3.upload.ogg", ""},
      {f + ".upload.mp4", ""},
      {f + "sub/nested.wav", ""},
      {f + "sub/../" + id + ".wav", "", f + id + ".wav"},
      {f + "alias.wav", "", f + id + ".wav"},
      {(data / "shortcut" / (id + ".wav")).string(), "", f + id + ".wav"},
      {f + id + ".WAV", kRefusedOutsideRecovery},
      {f + id + ".upload.MP4", kRefusedOutsideRecovery},
      {f + id + ".v2.upload.partial.mp4", kRefusedOutsideRecovery},
      {f + id + ".v3.opus.part1.ogg", kRefusedOutsideRecovery},
      {f + id + ".json", kRefusedOutsideRecovery},
      {f + "\xFF\xFE.upload.mp4", kRefusedOutsideRecovery},
      {f, kRefusedOutsideRecovery},
      {(tmp / "outside.wav").string(), kRefusedOutsideRecovery},
      {f + "../../outside.wav", kRefusedOutsideRecovery},
      {f + "escape.wav", kRefusedOutsideRecovery},
      {(data / "meeting-recovery-old" / "old.wav").string(), kRefusedOutsideRecovery},
      {f + "missing.wav", kRecordingMissing},
      {"", kRecordingMissing},
  };
  for (const Case& c : cases) {
    auto checked = validate_local_audio_path(data, c.path);
    if (c.answer.empty()) {
      ASSERT_TRUE(checked) << c.path << ": " << checked.error();
      EXPECT_EQ(*checked, c.canonical.empty() ? fs::path(c.path) : fs::path(c.canonical)) << c.path;
    } else {
      EXPECT_EQ(checked.ok() ? std::string("accepted") : checked.error(), c.answer) << c.path;
    }
  }
  // Without a recovery folder nothing can be inside it.
  EXPECT_EQ(validate_local_audio_path(tmp / "no-data", f + id + ".wav").error(), kRecordingMissing);
  EXPECT_EQ(local_audio_error(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

TEST_F(LocalFiles, DeletingARecordingClearsItsWholeFamilyAndNothingElse) {
  plant_family(folder, id);
  plant_family(folder, "6a1f0e2d-0000-4000-8000-000000000000");
  ASSERT_TRUE(delete_meeting_audio(data, (folder / (id + ".wav")).string()));
  std::vector<std::string> others;
  for (const char* suffix : kFamily) {
    others.push_back(std::string("6a1f0e2d-0000-4000-8000-000000000000") + suffix);
  }
  std::sort(others.begin(), others.end());
  EXPECT_EQ(left_in(folder), others);

  // In a subfolder, the family is looked for in that subfolder.
  plant_family(folder / "sub", "nested");
  ASSERT_TRUE(delete_meeting_audio(data, (folder / "sub" / "nested.wav").string()));
  EXPECT_TRUE(left_in(folder / "sub").empty());
}

TEST_F(LocalFiles, AnUploadFileIsDeletedAloneBecauseItsStemNamesNoRecording) {
  plant_family(folder, id);
  ASSERT_TRUE(delete_meeting_audio(data, (folder / (id + ".v2.upload.mp4")).string()));
  EXPECT_FALSE(fs::exists(folder / (id + ".v2.upload.mp4")));
  EXPECT_TRUE(fs::exists(folder / (id + ".wav")));
  EXPECT_TRUE(fs::exists(folder / (id + ".json")));
}

TEST_F(LocalFiles, ARecordingAlreadyGoneStillHasItsSiblingsCleared) {
  plant_family(folder, id);
  fs::remove(folder / (id + ".wav"));
  ASSERT_TRUE(delete_meeting_audio(data, (folder / (id + ".wav")).string()));
  EXPECT_TRUE(left_in(folder).empty());

  plant_family(folder / "sub", "nested");
  fs::remove(folder / "sub" / "nested.wav");
  EXPECT_EQ(delete_meeting_audio(data, (folder / "sub" / "nested.wav").string()).error(), kRefusedOutsideRecovery);
  EXPECT_EQ(left_in(folder / "sub").size(), std::size(kFamily) - 1) << "nothing removed in a subfolder";
  EXPECT_EQ(delete_meeting_audio(data, (folder / (id + ".v2.upload.mp4")).string()).error(), kRefusedOutsideRecovery);
  EXPECT_EQ(delete_meeting_audio(data, "").error(), kRefusedInvalidRecoveryPath);
  EXPECT_EQ(delete_meeting_audio(tmp / "no-data", (folder / "gone.wav").string()).error(),
            "No such file or directory (os error 2)");
}

TEST_F(LocalFiles, RefusedPathsChangeNothing) {
  plant_family(folder, "\xFF");
  EXPECT_EQ(delete_meeting_audio(data, (folder / "\xFF.wav").string()).error(), kRefusedInvalidRecoveryFilename);
  EXPECT_EQ(left_in(folder).size(), std::size(kFamily));
  EXPECT_EQ(delete_meeting_audio(data, (tmp / "outside.wav").string()).error(), kRefusedOutsideRecovery);
  fs::create_symlink(tmp / "outside.wav", folder / "escape.wav");
  EXPECT_EQ(delete_meeting_audio(data, (folder / "escape.wav").string()).error(), kRefusedOutsideRecovery);
  EXPECT_EQ(delete_meeting_audio(data, (folder / ".." / ".." / "outside.wav").string()).error(),
            kRefusedOutsideRecovery);
  EXPECT_EQ(read_bytes(tmp / "outside.wav"), "outside");
  EXPECT_TRUE(fs::is_symlink(folder / "escape.wav"));
}

// --- revealing in the file browser ---

// A file browser on the session bus that records what it was asked to show.
class FileBrowserStandIn {
 public:
  FileBrowserStandIn() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::starting; });
  }
  ~FileBrowserStandIn() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool serving() {
    std::lock_guard lock(mutex_);
    return state_ == State::serving;
  }

  // The URIs of the first request, waiting up to 5 s for it.
  std::vector<std::string> shown() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !uris_.empty(); });
    return uris_;
  }

 private:
  enum class State { starting, serving, failed };

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<FileBrowserStandIn*>(self_pointer);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* iter = nullptr;
      const gchar* startup = nullptr;
      g_variant_get(parameters, "(as&s)", &iter, &startup);
      std::lock_guard lock(self->mutex_);
      const gchar* uri = nullptr;
      while (g_variant_iter_next(iter, "&s", &uri)) {
        self->uris_.emplace_back(uri);
      }
      g_variant_iter_free(iter);
      self->changed_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void set_state(State state) {
    std::lock_guard lock(mutex_);
    state_ = state;
    changed_.notify_all();
  }

  void serve() {
    g_main_context_push_thread_default(context_);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {&FileBrowserStandIn::on_call, nullptr, nullptr, {}};
    guint reply = 0;
    if (bus != nullptr &&
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                          nullptr, nullptr) != 0) {
      GVariant* answer = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          2000, nullptr, nullptr);
      if (answer != nullptr) {
        g_variant_get(answer, "(u)", &reply);
        g_variant_unref(answer);
      }
    }
    set_state(reply == 1 ? State::serving : State::failed);  // 1: now the primary owner
    if (reply == 1) {
      g_main_loop_run(loop_);
    }
    g_dbus_node_info_unref(node);
    if (bus != nullptr) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::starting;
  std::vector<std::string> uris_;
};

TEST_F(LocalFiles, RevealWithoutAFileBrowserFailsWithASentenceInsteadOfHanging) {
  write_bytes(folder / (id + ".wav"), "x");
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) {
    GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    bool activatable = false;
    if (names != nullptr) {
      gchar* printed = g_variant_print(names, FALSE);
      activatable = std::string(printed).find("FileManager1") != std::string::npos;
      g_free(printed);
      g_variant_unref(names);
    }
    g_object_unref(bus);
    if (activatable) {
      GTEST_SKIP() << "this desktop has a file browser";
    }
  }
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(reveal_meeting_audio(data, (folder / (id + ".wav")).string()).error(), kNoFileBrowser);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

TEST_F(LocalFiles, RevealAsksTheFileBrowserToShowTheCheckedPath) {
  write_bytes(folder / (id + ".wav"), "x");
  fs::create_symlink(tmp / "outside.wav", folder / "escape.wav");
  EXPECT_EQ(reveal_meeting_audio(data, (folder / "escape.wav").string()).error(), kRefusedOutsideRecovery);
  EXPECT_EQ(reveal_meeting_audio(data, (folder / "gone.wav").string()).error(), kRecordingMissing);

  FileBrowserStandIn browser;
  if (!browser.serving()) {
    GTEST_SKIP() << "no session bus to serve a file browser on";
  }
  const Status revealed = reveal_meeting_audio(data, (folder / "sub" / ".." / (id + ".wav")).string());
  ASSERT_TRUE(revealed) << revealed.error();
  gchar* expected = g_filename_to_uri(fs::canonical(folder / (id + ".wav")).c_str(), nullptr, nullptr);
  EXPECT_EQ(browser.shown(), std::vector<std::string>{expected});
  g_free(expected);
}

}  // namespace
}  // namespace quillnote::meeting_capture
