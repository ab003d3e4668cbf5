// The window shell: builder, application handle, managed state, add-ons, windows and the event loop.
// The handle is shared by every thread; what touches GTK is posted to the main thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "common/result.h"
#include "shell/context.h"
#include "shell/events.h"
#include "shell/invoke.h"
#include "shell/runtime.h"

namespace quillnote::shell {

class App;
class ShellWindow;

enum class RunEventKind { Ready, ExitRequested, Exit, Reopen };

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  std::optional<int> exit_code;  // ExitRequested, Exit
  bool exit_prevented = false;

  void prevent_exit() { exit_prevented = true; }
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Destroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  bool close_prevented = false;

  void prevent_close() { close_prevented = true; }
};

using RunEventHandler = std::function<void(App&, RunEvent&)>;
using WindowEventHandler = std::function<void(App&, const std::string& label, WindowEvent&)>;
using SetupHook = std::function<Status(App&)>;
using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> arguments, std::string working_directory)>;

// Handler of one add-on command ("plugin:<family>|<name>"); runs on the main thread.
using PluginCommand = std::function<void(App&, Invocation)>;

// An add-on: its commands, and what it does once the windows exist.
struct Plugin {
  std::string name;
  std::map<std::string, PluginCommand, std::less<>> commands;  // keyed "plugin:<family>|<name>"
  std::function<void(App&)> on_ready;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;

  // Must be the first add-on: a second copy of the program hands its arguments to the running one
  // and exits with status 0 before any window opens.
  Builder& single_instance(SecondInstanceHandler handler);
  Builder& plugin(Plugin plugin);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);

  // Registers managed state; a second registration of the same type is a fatal error.
  template <typename T>
  Builder& manage(std::shared_ptr<T> state) {
    manage_erased(std::type_index(typeid(T)), std::move(state));
    return *this;
  }

  Result<std::shared_ptr<App>> build(AppContext context);

 private:
  void manage_erased(std::type_index type, std::shared_ptr<void> state);
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class App : public std::enable_shared_from_this<App> {
 public:
  ~App();

  // Hands the main thread to the event loop until an exit goes through; answers the exit code.
  int run(RunEventHandler handler);

  // Asks for an exit, from any thread; the run-event handler may prevent it.
  void request_exit(std::optional<int> code);

  // Managed state, from any thread.
  template <typename T>
  std::shared_ptr<T> try_state() {
    return std::static_pointer_cast<T>(find_state(std::type_index(typeid(T))));
  }
  template <typename T>
  T& state() {
    auto found = try_state<T>();
    if (!found) {
      fatal(std::string("managed state missing: ") + typeid(T).name());
    }
    return *found;
  }
  template <typename T>
  void manage(std::shared_ptr<T> state) {
    manage_erased(std::type_index(typeid(T)), std::move(state));
  }

  // Events to pages, from any thread.
  void emit(const std::string& event, Json payload = nullptr);
  void emit_to(const std::string& label, const std::string& event, Json payload = nullptr);

  // Runs `work` on the main thread with the window, if it exists. From any thread.
  void with_window(const std::string& label, std::function<void(ShellWindow&)> work);
  // Main thread only.
  ShellWindow* window(const std::string& label);
  std::vector<ShellWindow*> windows();

  Runtime& runtime() { return *runtime_; }
  const AppContext& context() const { return context_; }
  EventHub& events() { return events_; }  // main thread only

  // Per-user folders named after the bundle id, created with mode 0700 on first use.
  std::filesystem::path app_data_dir() const;
  std::filesystem::path app_cache_dir() const;

  // URLs the program was opened with (deep links), for the deep-link add-on.
  std::vector<std::string> launch_urls() const;

  // Test builds: extra operations of the automation socket. The handler answers the request's result.
  using AutomationOp = std::function<Json(const Json& request)>;
  void add_automation_op(std::string name, AutomationOp op);
  const AutomationOp* automation_op(const std::string& name) const;

  // The arguments handed to the event loop: forwarded to the running copy when this is a second launch.
  void set_forwarded_arguments(std::vector<std::string> arguments);

  [[noreturn]] static void fatal(const std::string& message);

  // Called by the window layer on the main thread.
  void handle_page_message(ShellWindow& window, Invocation invocation, bool ready_signal);
  void handle_window_event(ShellWindow& window, WindowEvent& event);
  void handle_page_loading(ShellWindow& window);

 private:
  friend class Builder;
  App();
  void manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::shared_ptr<void> find_state(std::type_index type);
  void deliver_event(const std::string& label, const EventMessage& message);
  void on_startup_command_line(const std::vector<std::string>& arguments, bool remote, const std::string& cwd);
  void create_windows_and_setup();
  void finish_exit(int code);
  void dispatch_plugin(Invocation invocation);

  struct Gtk;
  std::unique_ptr<Gtk> gtk_;
  AppContext context_;
  std::unique_ptr<Runtime> runtime_;
  EventHub events_;
  std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::map<std::string, PluginCommand, std::less<>> plugin_commands_;
  std::vector<std::function<void(App&)>> plugin_ready_hooks_;
  SecondInstanceHandler second_instance_;
  WindowEventHandler window_event_handler_;
  SetupHook setup_;
  CommandHandler invoke_handler_;
  RunEventHandler run_event_handler_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  mutable std::mutex launch_mutex_;
  std::vector<std::string> launch_urls_;
  std::vector<std::string> forwarded_arguments_;
  std::map<std::string, AutomationOp> automation_ops_;
  std::atomic<bool> started_{false};
  std::atomic<bool> exiting_{false};
  int exit_code_ = 0;
};

}  // namespace quillnote::shell
