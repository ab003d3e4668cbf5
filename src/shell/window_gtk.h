// One top-level window of the shell: a GtkWindow holding the page's WebKitWebView, made from its
// WindowConfig. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/screens_gtk.h"

namespace quillnote::shell {

class App;

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The event a main-window page listens to when it wants to handle the close button itself.
inline constexpr const char* kCloseRequestedEvent = "quillnote://close-requested";
// Sent to a window's own page: it moved ({x, y}, its outer position in physical pixels), or its scale
// factor changed ({scaleFactor, size: {width, height}} physical).
inline constexpr const char* kMovedEvent = "quillnote://window-moved";
inline constexpr const char* kScaleChangedEvent = "quillnote://window-scale-changed";
// Sent to a window's own page while it watches the pointer's screen: the monitor under the pointer, as
// monitorFromPoint answers it, when it changed (see PointerScreenWatch).
inline constexpr const char* kPointerScreenEvent = "quillnote://pointer-screen";

class ShellWindow {
 public:
  ShellWindow(App& app, const WindowConfig& config, WebKitWebContext* web_context, const RgbaImage& icon);
  ~ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  const std::string& label() const { return config_.label; }
  const WindowConfig& config() const { return config_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  void load();
  void show();
  void hide();
  void focus();
  void unminimize();
  void toggle_maximize();
  void set_position(int x, int y);
  void set_size(int width, int height);
  void set_ignore_cursor_events(bool ignore);
  void start_dragging();
  // Reports the pointer's screen to the page when it changes; a new page load ends the watch.
  void watch_pointer_screen(bool watch);
  // Ends the page's web process; the termination handler loads the page again.
  void restart_page();

  bool is_visible() const;
  bool is_focused() const;
  bool is_minimized() const;
  bool is_maximized() const;
  bool is_fullscreen() const;
  WindowGeometry inner() const;  // page area, logical pixels
  WindowGeometry outer() const;  // with the frame
  double scale_factor() const;

  // Runs a script in the page without waiting for it.
  void run_script(const std::string& script);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static void on_scale_factor(GObject*, GParamSpec*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  bool page_is_app_origin() const;
  void apply_size_hints(int width, int height);

  App& app_;
  WindowConfig config_;
  std::string token_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  bool focused_ = false;
  std::optional<std::pair<int, int>> reported_position_;
  std::unique_ptr<PointerScreenWatch> pointer_watch_;
};

}  // namespace quillnote::shell
