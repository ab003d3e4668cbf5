#include "shell/core_plugins.h"

#include <gtk/gtk.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "shell/screens_gtk.h"
#include "shell/window_gtk.h"

namespace quillnote::shell {
namespace {

Json size_json(int width, int height) {
  Json size;
  size["width"] = width;
  size["height"] = height;
  return size;
}

Json position_json(int x, int y) {
  Json position;
  position["x"] = x;
  position["y"] = y;
  return position;
}

// X11 keeps window coordinates and sizes in 16 bits.
constexpr int kLargestPixel = 32767;

// Reads the page numbers `first` and `second` of a window operation as whole pixels within [lowest,
// kLargestPixel]. Pages hand over doubles: anything non-finite, out of range or missing answers an error
// (and the operation changes nothing) instead of reaching an int conversion.
std::optional<std::pair<int, int>> pixel_pair(const Invocation& inv, const char* first, const char* second,
                                              int lowest) {
  const Json* a = plugin_argument(inv, first, Json::value_t::number_float);
  const Json* b = a != nullptr ? plugin_argument(inv, second, Json::value_t::number_float) : nullptr;
  if (b == nullptr) {
    return std::nullopt;
  }
  const double x = a->get<double>();
  const double y = b->get<double>();
  const auto fits = [lowest](double v) { return std::isfinite(v) && v >= lowest && v <= kLargestPixel; };
  if (!fits(x) || !fits(y)) {
    inv.reply.err("Window positions and sizes must be whole pixels from " + std::to_string(lowest) + " to " +
                  std::to_string(kLargestPixel) + ".");
    return std::nullopt;
  }
  return std::pair<int, int>{static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

bool is_number(const Json& value) { return value.is_number(); }

// The window a window command addresses: the "label" member, else the calling window.
ShellWindow* target_window(App& app, const Invocation& invocation) {
  std::string label = invocation.window;
  if (invocation.args.is_object()) {
    auto it = invocation.args.find("label");
    if (it != invocation.args.end() && it->is_string()) {
      label = it->get<std::string>();
    }
  }
  ShellWindow* window = app.window(label);
  if (window == nullptr) {
    invocation.reply.err("There is no window labelled " + label + ".");
  }
  return window;
}

using WindowCommand = std::function<void(App&, ShellWindow&, const Invocation&)>;

PluginCommand window_command(WindowCommand command) {
  return [command = std::move(command)](App& app, Invocation invocation) {
    if (ShellWindow* window = target_window(app, invocation)) {
      command(app, *window, invocation);
    }
  };
}

PluginCommand window_query(std::function<Json(ShellWindow&)> query) {
  return window_command([query = std::move(query)](App&, ShellWindow& window, const Invocation& invocation) {
    invocation.reply.ok(query(window));
  });
}

PluginCommand window_action(std::function<void(ShellWindow&)> action) {
  return window_command([action = std::move(action)](App&, ShellWindow& window, const Invocation& invocation) {
    action(window);
    invocation.reply.ok();
  });
}

GdkMonitor* monitor_of(ShellWindow& window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.gtk_window()));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
  return gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
}

Plugin window_plugin() {
  Plugin plugin{"window", {}, nullptr};
  auto& c = plugin.commands;
  c["plugin:window|show"] = window_action([](ShellWindow& w) { w.show(); });
  c["plugin:window|hide"] = window_action([](ShellWindow& w) { w.hide(); });
  c["plugin:window|set_focus"] = window_action([](ShellWindow& w) { w.focus(); });
  c["plugin:window|unminimize"] = window_action([](ShellWindow& w) { w.unminimize(); });
  c["plugin:window|internal_toggle_maximize"] = window_action([](ShellWindow& w) { w.toggle_maximize(); });
  c["plugin:window|start_dragging"] = window_action([](ShellWindow& w) { w.start_dragging(); });
  c["plugin:window|set_position"] = window_command([](App&, ShellWindow& w, const Invocation& inv) {
    if (const auto position = pixel_pair(inv, "x", "y", 0)) {
      w.set_position(position->first, position->second);
      inv.reply.ok();
    }
  });
  c["plugin:window|set_size"] = window_command([](App&, ShellWindow& w, const Invocation& inv) {
    if (const auto size = pixel_pair(inv, "width", "height", 1)) {
      w.set_size(size->first, size->second);
      inv.reply.ok();
    }
  });
  c["plugin:window|set_ignore_cursor_events"] = window_command([](App&, ShellWindow& w, const Invocation& inv) {
    if (const auto* ignore = plugin_argument(inv, "ignore", Json::value_t::boolean)) {
      w.set_ignore_cursor_events(ignore->get<bool>());
      inv.reply.ok();
    }
  });
  c["plugin:window|is_visible"] = window_query([](ShellWindow& w) { return Json(w.is_visible()); });
  c["plugin:window|is_focused"] = window_query([](ShellWindow& w) { return Json(w.is_focused()); });
  c["plugin:window|is_minimized"] = window_query([](ShellWindow& w) { return Json(w.is_minimized()); });
  c["plugin:window|is_maximized"] = window_query([](ShellWindow& w) { return Json(w.is_maximized()); });
  c["plugin:window|is_fullscreen"] = window_query([](ShellWindow& w) { return Json(w.is_fullscreen()); });
  c["plugin:window|is_decorated"] = window_query([](ShellWindow& w) { return Json(w.config().decorations); });
  c["plugin:window|is_resizable"] = window_query([](ShellWindow& w) { return Json(w.config().resizable); });
  c["plugin:window|is_always_on_top"] = window_query([](ShellWindow& w) { return Json(w.config().always_on_top); });
  c["plugin:window|is_closable"] = window_query([](ShellWindow&) { return Json(true); });
  c["plugin:window|is_maximizable"] = window_query([](ShellWindow& w) { return Json(w.config().resizable); });
  c["plugin:window|is_minimizable"] = window_query([](ShellWindow&) { return Json(true); });
  c["plugin:window|is_enabled"] = window_query([](ShellWindow& w) {
    return Json(gtk_widget_get_sensitive(GTK_WIDGET(w.gtk_window())) != FALSE);
  });
  c["plugin:window|title"] = window_query([](ShellWindow& w) { return Json(gtk_window_get_title(w.gtk_window())); });
  c["plugin:window|theme"] = window_query([](ShellWindow&) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return Json(dark ? "dark" : "light");
  });
  c["plugin:window|scale_factor"] = window_query([](ShellWindow& w) { return Json(w.scale_factor()); });
  c["plugin:window|inner_size"] = window_query([](ShellWindow& w) {
    const auto g = w.inner();
    const double s = w.scale_factor();
    return size_json(static_cast<int>(g.width * s), static_cast<int>(g.height * s));
  });
  c["plugin:window|outer_size"] = window_query([](ShellWindow& w) {
    const auto g = w.outer();
    const double s = w.scale_factor();
    return size_json(static_cast<int>(g.width * s), static_cast<int>(g.height * s));
  });
  c["plugin:window|inner_position"] = window_query([](ShellWindow& w) {
    const auto g = w.inner();
    const double s = w.scale_factor();
    return position_json(static_cast<int>(g.x * s), static_cast<int>(g.y * s));
  });
  c["plugin:window|outer_position"] = window_query([](ShellWindow& w) {
    const auto g = w.outer();
    const double s = w.scale_factor();
    return position_json(static_cast<int>(g.x * s), static_cast<int>(g.y * s));
  });
  c["plugin:window|current_monitor"] = window_query([](ShellWindow& w) { return monitor_json(monitor_of(w)); });
  c["plugin:window|primary_monitor"] = window_query([](ShellWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    return monitor_json(primary != nullptr ? primary : gdk_display_get_monitor(display, 0));
  });
  c["plugin:window|available_monitors"] = window_query([](ShellWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
    Json all = Json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return all;
  });
  c["plugin:window|monitor_from_point"] = window_command([](App&, ShellWindow& w, const Invocation& inv) {
    const auto point = pixel_pair(inv, "x", "y", 0);
    if (!point) return;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
    const double s = w.scale_factor();
    inv.reply.ok(monitor_json(gdk_display_get_monitor_at_point(display, static_cast<int>(point->first / s),
                                                               static_cast<int>(point->second / s))));
  });
  c["plugin:window|watch_pointer_screen"] = window_command([](App&, ShellWindow& w, const Invocation& inv) {
    if (const auto* watch = plugin_argument(inv, "watch", Json::value_t::boolean)) {
      w.watch_pointer_screen(watch->get<bool>());
      inv.reply.ok();
    }
  });
  c["plugin:window|cursor_position"] = window_query([](ShellWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const double s = w.scale_factor();
    return position_json(static_cast<int>(x * s), static_cast<int>(y * s));
  });
  c["plugin:window|get_all_windows"] = [](App& app, Invocation inv) {
    Json labels = Json::array();
    for (ShellWindow* window : app.windows()) {
      labels.push_back(window->label());
    }
    inv.reply.ok(std::move(labels));
  };
  return plugin;
}

Plugin event_plugin() {
  Plugin plugin{"event", {}, nullptr};
  auto& c = plugin.commands;
  c["plugin:event|listen"] = [](App& app, Invocation inv) {
    const auto* event = plugin_argument(inv, "event", Json::value_t::string);
    const auto* id = event != nullptr ? plugin_argument(inv, "id", Json::value_t::number_unsigned) : nullptr;
    if (id == nullptr) return;
    if (!valid_event_name(event->get<std::string>())) {
      inv.reply.err("Event names may only hold letters, digits and - / : _ .");
      return;
    }
    app.events().listen(inv.window, event->get<std::string>(), id->get<std::uint64_t>());
    inv.reply.ok(*id);
  };
  c["plugin:event|unlisten"] = [](App& app, Invocation inv) {
    const auto* event = plugin_argument(inv, "event", Json::value_t::string);
    const auto* id = event != nullptr ? plugin_argument(inv, "id", Json::value_t::number_unsigned) : nullptr;
    if (id == nullptr) return;
    app.events().unlisten(inv.window, event->get<std::string>(), id->get<std::uint64_t>());
    inv.reply.ok();
  };
  const auto emit = [](bool to_one_window) {
    return [to_one_window](App& app, Invocation inv) {
      const Json* target = nullptr;
      if (to_one_window && (target = plugin_argument(inv, "target", Json::value_t::string)) == nullptr) return;
      const auto* event = plugin_argument(inv, "event", Json::value_t::string);
      if (event == nullptr) return;
      if (!valid_event_name(event->get<std::string>())) {
        inv.reply.err("Event names may only hold letters, digits and - / : _ .");
        return;
      }
      Json payload = inv.args.is_object() && inv.args.contains("payload") ? inv.args["payload"] : Json(nullptr);
      if (to_one_window) {
        app.events().emit_to(target->get<std::string>(), EventMessage{event->get<std::string>(), std::move(payload)});
      } else {
        app.events().emit(EventMessage{event->get<std::string>(), std::move(payload), std::nullopt});
      }
      inv.reply.ok();
    };
  };
  c["plugin:event|emit"] = emit(false);
  c["plugin:event|emit_to"] = emit(true);
  return plugin;
}

Plugin app_plugin() {
  Plugin plugin{"app", {}, nullptr};
  auto& c = plugin.commands;
  c["plugin:app|version"] = [](App& app, Invocation inv) { inv.reply.ok(app.context().package.version); };
  c["plugin:app|name"] = [](App& app, Invocation inv) { inv.reply.ok(app.context().package.product_name); };
  c["plugin:app|identifier"] = [](App& app, Invocation inv) { inv.reply.ok(app.context().package.identifier); };
  c["plugin:app|shell_version"] = [](App&, Invocation inv) {
    inv.reply.ok(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
                 "." + std::to_string(webkit_get_micro_version()));
  };
  c["plugin:app|bundle_type"] = [](App&, Invocation inv) { inv.reply.ok(nullptr); };
  c["plugin:app|supports_multiple_windows"] = [](App&, Invocation inv) { inv.reply.ok(true); };
  return plugin;
}

Plugin webview_plugin() {
  Plugin plugin{"webview", {}, nullptr};
  auto& c = plugin.commands;
  c["plugin:webview|get_all_webviews"] = [](App& app, Invocation inv) {
    Json labels = Json::array();
    for (ShellWindow* window : app.windows()) {
      labels.push_back(window->label());
    }
    inv.reply.ok(std::move(labels));
  };
  c["plugin:webview|webview_position"] = window_query([](ShellWindow& w) {
    // Where the page area sits inside its window.
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(w.web_view()), GTK_WIDGET(w.gtk_window()), 0, 0, &x, &y);
    const double s = w.scale_factor();
    return position_json(static_cast<int>(x * s), static_cast<int>(y * s));
  });
  c["plugin:webview|webview_size"] = window_query([](ShellWindow& w) {
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(w.web_view()), &allocation);
    const double s = w.scale_factor();
    return size_json(static_cast<int>(allocation.width * s), static_cast<int>(allocation.height * s));
  });
  return plugin;
}

}  // namespace

const Json* plugin_argument(const Invocation& invocation, const char* key, Json::value_t kind) {
  const Json* found = nullptr;
  if (invocation.args.is_object()) {
    auto it = invocation.args.find(key);
    if (it != invocation.args.end()) {
      found = &*it;
    }
  }
  bool fits = found != nullptr;
  if (fits) {
    switch (kind) {
      case Json::value_t::number_float:
        fits = is_number(*found);
        break;
      case Json::value_t::number_unsigned:
        fits = found->is_number_unsigned();
        break;
      default:
        fits = found->type() == kind;
    }
  }
  if (!fits) {
    invocation.reply.err(std::string("invalid args `") + key + "` for command `" + invocation.command + "`");
    return nullptr;
  }
  return found;
}

std::vector<Plugin> core_plugins() { return {app_plugin(), event_plugin(), window_plugin(), webview_plugin()}; }

}  // namespace quillnote::shell
