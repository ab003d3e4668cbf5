#include "lib/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>

#include "common/file_io.h"
#include "common/io_error.h"
#include "lib/lifecycle.h"
#include "lib/tray_icon.h"
#include "lib/tray_menu.h"

namespace quillnote::lib {
namespace {

constexpr char kIconName[] = "quillnote-tray";

// Tray icons by id; they live until the process ends. Main thread only.
std::map<std::string, AppIndicator*, std::less<>>& tray_icons() {
  static auto* icons = new std::map<std::string, AppIndicator*, std::less<>>();
  return *icons;
}

// $XDG_RUNTIME_DIR/<bundle id>, ours alone: created 0700, and refused when something else stands there.
Result<std::filesystem::path> private_runtime_folder(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) / name;
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("QuillNote could not create its runtime folder: " + last_os_error_text());
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return fail("QuillNote could not read its runtime folder: " + last_os_error_text());
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail("QuillNote's runtime folder " + folder.string() + " belongs to someone else.");
  }
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail("QuillNote could not make its runtime folder private: " + last_os_error_text());
  }
  return folder;
}

// The compiled-in image as "<folder>/quillnote-tray.png": status notifier hosts load icons from files.
// Answers the file's path.
Result<std::filesystem::path> write_icon_file(const std::string& bundle_id) {
  auto folder = private_runtime_folder(bundle_id);
  if (!folder) {
    return folder;
  }
  const auto pixels = tray_icon_pixels();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayIconWidth,
                                               kTrayIconHeight, kTrayIconWidth * 4, nullptr, nullptr);
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr) != FALSE;
  g_object_unref(pixbuf);
  if (!encoded) {
    std::string message = "QuillNote could not draw its tray icon: " + std::string(error->message);
    g_clear_error(&error);
    return fail(std::move(message));
  }
  const std::string bytes(png, size);
  g_free(png);
  const auto file = *folder / (std::string(kIconName) + ".png");
  if (Status written = replace_file_atomically(file, *folder / ("." + std::string(kIconName) + ".png.tmp"), bytes);
      !written) {
    return fail("QuillNote could not write its tray icon: " + written.error());
  }
  return file;
}

struct ItemChoice {
  std::weak_ptr<shell::App> app;
  std::string id;
};

// Menu labels treat "_" as a mnemonic mark, both in the exported menu and in GTK's own: doubled, it shows
// as itself, so a label reads exactly as the pages wrote it.
std::string menu_label(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    escaped += c;
    if (c == '_') {
      escaped += '_';
    }
  }
  return escaped;
}

GtkWidget* make_item(shell::App& app, const TrayItemDefinition& definition) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(menu_label(definition.default_label).c_str());
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* choice = static_cast<ItemChoice*>(data);
        if (auto app = choice->app.lock()) {
          handle_tray_menu_event(*app, choice->id);
        }
      }),
      new ItemChoice{app.weak_from_this(), std::string(definition.id)},
      +[](gpointer data, GClosure*) { delete static_cast<ItemChoice*>(data); }, GConnectFlags(0));
  return item;
}

TrayMenuItem stored_item(std::string_view id, GtkWidget* widget) {
  // The item keeps the widget alive for as long as anyone may relabel it.
  std::shared_ptr<GtkWidget> held(GTK_WIDGET(g_object_ref(widget)), [](GtkWidget* w) { g_object_unref(w); });
  return TrayMenuItem{std::string(id), [held](const std::string& text) -> Status {
                        gtk_menu_item_set_label(GTK_MENU_ITEM(held.get()), menu_label(text).c_str());
                        return {};
                      }};
}

}  // namespace

Status build_tray(shell::App& app) {
  std::map<std::string_view, GtkWidget*> items;
  for (const auto& definition : kTrayItems) {
    items[definition.id] = make_item(app, definition);
  }
  GtkWidget* menu = gtk_menu_new();
  for (const auto id : kTrayMenuOrder) {
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), items[id]);
  }
  gtk_widget_show_all(menu);

  if (auto stored = app.state<TrayMenuItems>().items.lock()) {
    **stored = std::array<TrayMenuItem, 4>{stored_item(kTrayStoredOrder[0], items[kTrayStoredOrder[0]]),
                                           stored_item(kTrayStoredOrder[1], items[kTrayStoredOrder[1]]),
                                           stored_item(kTrayStoredOrder[2], items[kTrayStoredOrder[2]]),
                                           stored_item(kTrayStoredOrder[3], items[kTrayStoredOrder[3]])};
  }

  const auto icon = write_icon_file(app.context().package.identifier);
  if (!icon) {
    return fail(icon.error());
  }
  // The icon goes by its absolute path: an icon theme path sends the library's fallback icon (used where
  // no tray host runs) through a search-path walk that reads past its array.
  AppIndicator* indicator = app_indicator_new(kTrayId, icon->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) {
    return fail("QuillNote could not create its tray icon.");
  }
  app_indicator_set_icon_full(indicator, icon->c_str(), kTrayTooltip);
  app_indicator_set_title(indicator, kTrayTooltip);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray_icons()[kTrayId] = indicator;
  return {};
}

void handle_tray_menu_event(shell::App& app, std::string_view id) {
  switch (tray_action(id)) {
    case TrayAction::Quit:
      app.request_exit(0);
      return;
    case TrayAction::HandsFree:
      app.emit_to("main", "quillnote://tray-hands-free");
      return;
    case TrayAction::ShowOverlay:
      app.emit_to("main", "overlay-restore-requested");
      return;
    case TrayAction::Open:
      bring_forward(app);
      return;
    case TrayAction::None:
      return;
  }
}

std::function<Status(const std::string&)> tray_tooltip_setter(std::string_view id) {
  const auto found = tray_icons().find(id);
  if (found == tray_icons().end()) {
    return {};
  }
  AppIndicator* indicator = found->second;
  // Status notifier hosts show the item's title as its tooltip.
  return [indicator](const std::string& text) -> Status {
    app_indicator_set_title(indicator, text.c_str());
    return {};
  };
}

}  // namespace quillnote::lib
