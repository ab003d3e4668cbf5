#include "shell/window_gtk.h"

#include "shell/x11.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "quillnote/settings.h"
#include "shell/app.h"
#include "shell/downloads_gtk.h"
#include "shell/main_thread.h"
#include "shell/page_message.h"
#include "shell/page_script.h"
#include "shell/rendering_gtk.h"

namespace quillnote::shell {
namespace {

bool is_app_uri(std::string_view uri) {
  static const std::string prefix = std::string(kAppOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

std::string uri_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) {
    return {};
  }
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) {
    c = static_cast<char>(g_ascii_tolower(c));
  }
  return scheme;
}

// Links the pages open in the system's own handlers: a primary click without Super or Alt, on a link that
// opens a new window or is clicked with Control or Shift, to a web, mail or telephone address.
void open_externally_if_wanted(WebKitNavigationAction* action, bool new_window) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_get_mouse_button(action) != 1) {
    return;
  }
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  if ((modifiers & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD1_MASK)) != 0) {
    return;
  }
  if (!new_window && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) == 0) {
    return;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string scheme = uri_scheme(uri != nullptr ? uri : "");
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel") {
    g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
  }
}

std::string error_envelope(const std::string& message) {
  Json envelope;
  envelope["err"] = message;
  return envelope.dump();
}

void reply_now(WebKitScriptMessageReply* reply, JSCValue* value, const std::string& envelope) {
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* answer = jsc_value_new_string(context, envelope.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

}  // namespace

ShellWindow::ShellWindow(App& app, const WindowConfig& config, WebKitWebContext* web_context, const RgbaImage& icon)
    : app_(app), config_(config), token_(new_message_token()) {
  // A transparent window needs the compositor for its alpha; an opaque one is drawn without it where GL
  // would only run on the CPU.
  const bool compositing = config_.transparent || !only_software_rendering();
  content_ = webkit_user_content_manager_new();
  const char* allow_list[] = {"quillnote-app://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      page_interface_script(config_.label, token_, compositing).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  g_signal_connect(content_, "script-message-with-reply-received::quillnote", G_CALLBACK(&on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageChannel, nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content_, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_media(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (!compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (settings::automation) {
    // Test builds put the pages' console lines into the test log.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&on_permission), this);
  g_signal_connect(view_, "create", G_CALLBACK(&on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_role(window_, config_.label.c_str());
  gtk_window_set_default_size(window_, config_.width, config_.height);
  gtk_window_set_decorated(window_, config_.decorations ? TRUE : FALSE);
  gtk_window_set_keep_above(window_, config_.always_on_top ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window_, config_.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(window_, config_.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window_, config_.focusable ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window_, config_.focused && config_.focusable ? TRUE : FALSE);
  if (config_.centered) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  // A fixed-size window is kept resizable for GTK with equal minimum and maximum hints: a non-resizable
  // GtkWindow takes the web view's natural size instead of its own.
  apply_size_hints(config_.width, config_.height);

  if (config_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    const GdkRGBA clear{0.0, 0.0, 0.0, 0.0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  if (config_.drag_drop_handled_by_shell) {
    // Drops on this window are the shell's: it takes none, so nothing reaches or navigates the page.
    gtk_drag_dest_unset(GTK_WIDGET(view_));
  }
  if (icon.width > 0 && icon.pixels.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&on_delete), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&on_window_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&on_focus_out), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&on_configure), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&on_scale_factor), this);
  gtk_widget_show(GTK_WIDGET(view_));
  pointer_watch_ = std::make_unique<PointerScreenWatch>(
      GTK_WIDGET(window_), [this](Json monitor) { app_.emit_to(label(), kPointerScreenEvent, std::move(monitor)); });
}

ShellWindow::~ShellWindow() {
  pointer_watch_.reset();
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(content_);
}

void ShellWindow::load() {
  webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + "/" + config_.url).c_str());
  if (config_.visible) {
    gtk_widget_show(GTK_WIDGET(window_));
    if (config_.focused && config_.focusable) {
      gtk_window_present(window_);
    }
  }
}

void ShellWindow::apply_size_hints(int width, int height) {
  GdkGeometry hints{};
  int mask = 0;
  if (!config_.resizable) {
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else if (config_.min_width || config_.min_height) {
    hints.min_width = config_.min_width.value_or(1);
    hints.min_height = config_.min_height.value_or(1);
    mask = GDK_HINT_MIN_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GdkWindowHints(mask));
}

void ShellWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }

void ShellWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void ShellWindow::focus() {
  if (!config_.focusable) {
    return;
  }
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  // A real server timestamp: window managers refuse to raise windows for requests stamped "now".
  const guint32 time = (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(window_, time);
}

void ShellWindow::unminimize() { gtk_window_deiconify(window_); }

void ShellWindow::toggle_maximize() {
  if (is_maximized()) {
    gtk_window_unmaximize(window_);
  } else if (config_.resizable) {
    gtk_window_maximize(window_);
  }
}

void ShellWindow::set_position(int x, int y) {
  const double scale = scale_factor();
  gtk_window_move(window_, static_cast<int>(x / scale), static_cast<int>(y / scale));
}

void ShellWindow::set_size(int width, int height) {
  const double scale = scale_factor();
  const int w = std::max(1, static_cast<int>(width / scale));
  const int h = std::max(1, static_cast<int>(height / scale));
  apply_size_hints(w, h);
  gtk_window_resize(window_, w, h);
}

void ShellWindow::set_ignore_cursor_events(bool ignore) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk == nullptr) {
    return;
  }
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
  }
}

void ShellWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

bool ShellWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }
bool ShellWindow::is_focused() const { return focused_; }
bool ShellWindow::is_minimized() const { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool ShellWindow::is_maximized() const { return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
bool ShellWindow::is_fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }

double ShellWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

WindowGeometry ShellWindow::inner() const {
  WindowGeometry geometry;
  gtk_window_get_size(window_, &geometry.width, &geometry.height);
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
    gdk_window_get_origin(gdk, &geometry.x, &geometry.y);
  }
  return geometry;
}

WindowGeometry ShellWindow::outer() const {
  WindowGeometry geometry = inner();
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    geometry = {frame.x, frame.y, frame.width, frame.height};
  }
  return geometry;
}

void ShellWindow::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

bool ShellWindow::page_is_app_origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && is_app_uri(uri);
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  WindowEvent event{WindowEventKind::CloseRequested};
  window->app_.handle_window_event(*window, event);
  if (event.close_prevented) {
    return TRUE;
  }
  // Windows are never destroyed while the program runs: a page that listens decides what a close means,
  // otherwise the window is hidden.
  if (window->app_.events().has_listener(window->label(), kCloseRequestedEvent)) {
    window->app_.emit_to(window->label(), kCloseRequestedEvent);
  } else {
    window->hide();
  }
  return TRUE;
}

gboolean ShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<ShellWindow*>(self)->state_ = event->new_window_state;
  return FALSE;
}

gboolean ShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  window->focused_ = true;
  WindowEvent event{WindowEventKind::Focused};
  window->app_.handle_window_event(*window, event);
  return FALSE;
}

gboolean ShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  window->focused_ = false;
  WindowEvent event{WindowEventKind::Unfocused};
  window->app_.handle_window_event(*window, event);
  return FALSE;
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  // Configure events also come for resizes; the page hears of real moves only, in the position that
  // outerPosition() answers.
  const WindowGeometry outer = window->outer();
  const double scale = window->scale_factor();
  const std::pair<int, int> position{static_cast<int>(outer.x * scale), static_cast<int>(outer.y * scale)};
  if (window->reported_position_ != position) {
    window->reported_position_ = position;
    Json payload;
    payload["x"] = position.first;
    payload["y"] = position.second;
    window->app_.emit_to(window->label(), kMovedEvent, std::move(payload));
  }
  return FALSE;
}

void ShellWindow::on_scale_factor(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  const WindowGeometry inner = window->inner();
  const double scale = window->scale_factor();
  Json size;
  size["width"] = static_cast<int>(inner.width * scale);
  size["height"] = static_cast<int>(inner.height * scale);
  Json payload;
  payload["scaleFactor"] = scale;
  payload["size"] = std::move(size);
  window->app_.emit_to(window->label(), kScaleChangedEvent, std::move(payload));
}

gboolean ShellWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  // Who sent it is settled before its argument is read.
  auto message = window->page_is_app_origin() ? read_page_message(value, window->token_)
                                              : Result<PageMessage>(fail(kRefusedMessage));
  if (!message) {
    reply_now(reply, value, error_envelope(message.error()));
    return TRUE;
  }

  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  Reply answer(message->command, [reply, context](std::string envelope) {
    auto give = [reply, context, envelope = std::move(envelope)] {
      JSCValue* result = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // Answering hands the envelope to the page's process and runs nothing of ours, so an answer given on
    // the main thread (inside the handler too) goes at once rather than after another turn of the loop.
    if (on_main_thread() && main_thread_open()) {
      give();
      return;
    }
    const bool posted = post_to_main(std::move(give));
    (void)posted;  // the loop has stopped: the page is going away with it
  });
  window->app_.handle_page_message(
      *window, Invocation{window->label(), message->command, std::move(message->args), std::move(answer)},
      message->ready);
  return TRUE;
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
      // The pages open their own blobs only to save them (an export): a download, never a page.
      if (!new_window && uri != nullptr && is_app_blob_uri(uri) && static_cast<ShellWindow*>(self)->page_is_app_origin()) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      if (!new_window && uri != nullptr && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        open_externally_if_wanted(action, new_window);
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);  // nothing is downloaded
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

gboolean ShellWindow::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = window->page_is_app_origin() && webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    allow = window->page_is_app_origin();  // microphone names for the device list
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void ShellWindow::watch_pointer_screen(bool watch) { pointer_watch_->set_watching(watch); }

void ShellWindow::restart_page() { webkit_web_view_terminate_web_process(view_); }

GtkWidget* ShellWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_STARTED) {
    auto* window = static_cast<ShellWindow*>(self);
    window->pointer_watch_->set_watching(false);
    window->app_.handle_page_loading(*window);
  }
}

void ShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "ended by the shell"
                                                                     : "crash";
  std::fprintf(stderr, "[QuillNote] the %s page stopped (%s); reloading it\n", window->label().c_str(), why);
  webkit_web_view_reload(view);
}

}  // namespace quillnote::shell
