#include "lib/lifecycle.h"

#include <atomic>
#include <cstdio>

#include "lib/test_hooks.h"
#include "meeting_capture/capture_manager.h"
#include "quillnote/settings.h"
#include "shell/window_gtk.h"

namespace quillnote::lib {
namespace {

// Set when finishing a recording at exit took longer than kExitWaitLimit: the exit then goes ahead.
std::atomic<bool> g_exit_wait_expired{false};

}  // namespace

void bring_forward(shell::App& app) {
  app.with_window("main", [](shell::ShellWindow& window) { window.show(); });
  app.with_window("main", [](shell::ShellWindow& window) { window.unminimize(); });
  app.with_window("main", [](shell::ShellWindow& window) { window.focus(); });
}

void handle_run_event(shell::App& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::ExitRequested: {
      auto& manager = app.state<meeting_capture::MeetingCaptureManager>();
      const bool already_requested = manager.exit_requested.exchange(true);
      if (manager.active_captures.load() == 0 || g_exit_wait_expired.load()) {
        return;
      }
      event.prevent_exit();
      if (!already_requested) {
        auto handle = app.shared_from_this();
        const auto code = event.exit_code;
        app.runtime().spawn_blocking([handle, code] { finish_and_exit(*handle, code); });
      }
      return;
    }
    case shell::RunEventKind::Reopen:
      bring_forward(app);
      return;
    default:
      return;
  }
}

void finish_and_exit(shell::App& app, std::optional<int> code) {
  auto& manager = app.state<meeting_capture::MeetingCaptureManager>();
  if (!manager.finish_shutdown(kExitWaitLimit)) {
    std::fprintf(stderr, "[QuillNote] the recording did not finish in time; closing, it stays recoverable\n");
    g_exit_wait_expired.store(true);
  }
  app.request_exit(code.value_or(0));
}

void handle_window_event(shell::App&, const std::string& label, shell::WindowEvent& event) {
  if (label == "overlay" && event.kind == shell::WindowEventKind::CloseRequested) {
    event.prevent_close();
  }
}

void handle_second_instance(shell::App& app, std::vector<std::string>, std::string) { bring_forward(app); }

Status setup_application(shell::App& app) {
  if constexpr (settings::automation) {
    install_test_hooks(app);
  }
  // In this order, as each joins: the tray menu and icon (a failure here ends start-up), the main
  // window's background microphone start, the overlay watchdog, and the audio-input device watch.
  return {};
}

}  // namespace quillnote::lib
