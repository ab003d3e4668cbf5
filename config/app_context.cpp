#include "config/app_context.h"

#include <string>
#include <vector>

#include "config/embedded_assets.h"
#include "quillnote/settings.h"

namespace quillnote::config {
namespace {

std::vector<shell::WindowConfig> windows() {
  shell::WindowConfig main;
  main.label = "main";
  main.title = "QuillNote";
  main.width = 1180;
  main.height = 780;
  main.min_width = 760;
  main.min_height = 620;
  main.centered = true;

  shell::WindowConfig overlay;
  overlay.label = "overlay";
  overlay.title = "QuillNote Dictation";
  overlay.width = 188;
  overlay.height = 46;
  overlay.resizable = false;
  overlay.decorations = false;
  overlay.transparent = true;
  overlay.focused = false;
  overlay.focusable = false;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  overlay.shadow = false;
  overlay.drag_drop_handled_by_shell = true;
  return {main, overlay};
}

// The add-on commands the pages may call, as "plugin:<family>|<command>".
std::vector<std::string> granted_commands() {
  struct Family {
    const char* name;
    std::vector<const char*> commands;
  };
  const std::vector<Family> families = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "hide",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
        "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "scene_identifier", "set_focus", "set_ignore_cursor_events",
        "set_position", "set_size", "show", "start_dragging", "theme", "title", "unminimize",
        "watch_pointer_screen"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"autostart", {"disable", "enable", "is_enabled"}},
      {"deep-link", {"get_current"}},
      {"global-shortcut", {"is_registered", "register", "unregister", "unregister_all"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"process", {"restart"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  std::vector<std::string> granted;
  for (const auto& family : families) {
    for (const char* command : family.commands) {
      granted.push_back(std::string("plugin:") + family.name + "|" + command);
    }
  }
  return granted;
}

}  // namespace

std::string content_security_policy() {
  const std::string connect = "'self' " + std::string(settings::backend_csp_source) + " " +
                              std::string(settings::speech_csp_source);
  const std::string media = "'self' blob: asset: " + std::string(settings::asset_http_origin);
  return "default-src 'self'; connect-src " + connect + "; media-src " + media +
         "; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; font-src 'self'";
}

shell::AppContext build_app_context() {
  shell::AppContext context;
  context.package = {std::string(settings::product_name), std::string(settings::version),
                     std::string(settings::package_name), std::string(settings::description),
                     std::string(settings::authors),      std::string(settings::bundle_id)};
  context.windows = windows();
  context.content_security_policy = content_security_policy();
  context.asset_protocol_scope = "$APPDATA/playback/*";
  context.deep_link_scheme = "quillnote";
  context.plugin_settings = nlohmann::ordered_json::object();
  context.plugin_settings["deep-link"]["desktop"]["schemes"] = {"quillnote"};
  context.plugin_settings["updater"]["endpoints"] = {std::string(settings::update_manifest_url)};
  context.plugin_settings["updater"]["pubkey"] = std::string(settings::update_pubkey);
  context.plugin_settings["updater"]["windows"]["installMode"] = "quiet";
  context.granted_commands = granted_commands();
  context.permission_windows = {"main", "overlay"};
  context.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  context.assets = embedded_assets();
  context.window_icon = window_icon();
  return context;
}

}  // namespace quillnote::config
