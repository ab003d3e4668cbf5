#include "meeting_capture/file_browser_dbus.h"

#include <gio/gio.h>

#include <memory>
#include <mutex>

namespace quillnote::meeting_capture {
namespace {

constexpr char kFileManagerName[] = "org.freedesktop.FileManager1";
constexpr int kBusCallTimeoutMs = 2000;

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Variant = std::unique_ptr<GVariant, GVariantUnref>;

Variant call_bus(GDBusConnection* bus, const char* method, GVariant* arguments, const char* reply_type) {
  return Variant(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", method, arguments,
                                             G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs,
                                             nullptr, nullptr));
}

// A running file browser, or one the bus can start on demand.
bool file_browser_available(GDBusConnection* bus) {
  if (Variant owner = call_bus(bus, "NameHasOwner", g_variant_new("(s)", kFileManagerName), "(b)")) {
    gboolean has_owner = FALSE;
    g_variant_get(owner.get(), "(b)", &has_owner);
    if (has_owner) {
      return true;
    }
  }
  Variant names = call_bus(bus, "ListActivatableNames", nullptr, "(as)");
  if (!names) {
    return false;
  }
  GVariantIter* iter = nullptr;
  g_variant_get(names.get(), "(as)", &iter);
  bool found = false;
  const gchar* name = nullptr;
  while (!found && g_variant_iter_next(iter, "&s", &name)) {
    found = g_strcmp0(name, kFileManagerName) == 0;
  }
  g_variant_iter_free(iter);
  return found;
}

// The session bus, held for the life of the process: a request sent without awaiting its reply is
// written out by the connection's own thread, which must outlive the call.
GDBusConnection* session_bus() {
  static std::mutex mutex;
  static GDBusConnection* bus = nullptr;
  std::lock_guard lock(mutex);
  if (bus == nullptr) {
    GError* raw_error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error);
    std::unique_ptr<GError, GErrorFree> error(raw_error);
  }
  return bus;
}

}  // namespace

Status reveal_in_file_browser(const std::filesystem::path& path) {
  GDBusConnection* bus = session_bus();
  if (bus == nullptr || !file_browser_available(bus)) {
    return fail(kNoFileBrowser);
  }
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
  if (!uri) {
    return fail(kNoFileBrowser);
  }
  const gchar* uris[] = {uri.get(), nullptr};
  // No reply is awaited: the browser may take a while to start, and the page does not wait for it. The
  // shared connection's worker thread sends the message.
  g_dbus_connection_call(bus, kFileManagerName, "/org/freedesktop/FileManager1", kFileManagerName, "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
  return {};
}

}  // namespace quillnote::meeting_capture
