#include "tray/status_notifier.h"

#include <stdexcept>

namespace quillnote::testing {
namespace {

constexpr char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string message = error->message;
    g_clear_error(&error);
    throw std::runtime_error("no session bus: " + message);
  }
  return bus;
}

}  // namespace

TrayItem::TrayItem(std::string bus_name, std::string path)
    : bus_(session_bus()), bus_name_(std::move(bus_name)), path_(std::move(path)) {
  GVariant* reply = call(path_, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  menu_path_ = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
}

GVariant* TrayItem::call(const std::string& path, const char* interface, const char* method,
                         GVariant* parameters) const {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus_, bus_name_.c_str(), path.c_str(), interface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) {
    std::string message = error->message;
    g_clear_error(&error);
    throw std::runtime_error(std::string(method) + " failed: " + message);
  }
  return reply;
}

std::string TrayItem::string_property(const char* name) const {
  GVariant* reply = call(path_, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

std::vector<MenuEntry> TrayItem::menu() const {
  GVariant* reply = call(menu_path_, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<MenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* properties = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, &grandchildren);
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
    gboolean flag = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag != FALSE;
    if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag != FALSE;
    const gchar* display = nullptr;
    entry.has_children = g_variant_n_children(grandchildren) > 0 ||
                         (g_variant_lookup(properties, "children-display", "&s", &display) &&
                          std::string(display) == "submenu");
    entries.push_back(entry);
    g_variant_unref(grandchildren);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entries;
}

void TrayItem::click(int id) const {
  g_variant_unref(call(menu_path_, "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u)));
}

StandInWatcher::StandInWatcher() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] { serve(); });
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return owned_; })) {
    throw std::runtime_error("the stand-in tray host could not own its name");
  }
}

StandInWatcher::~StandInWatcher() {
  g_main_context_invoke(
      context_, +[](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void StandInWatcher::serve() {
  g_main_context_push_thread_default(context_);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* watcher = static_cast<StandInWatcher*>(self);
        if (std::string(method) == "RegisterStatusNotifierItem") {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          // An item names either its object path (on the caller's connection) or a bus name.
          const bool is_path = service[0] == '/';
          std::lock_guard lock(watcher->mutex_);
          watcher->registered_.emplace_back(is_path ? sender : service,
                                            is_path ? service : "/StatusNotifierItem");
          watcher->changed_.notify_all();
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
          gpointer) -> GVariant* {
        const std::string name = property;
        if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
      },
      nullptr,
      {}};
  GDBusConnection* bus = session_bus();
  GError* error = nullptr;
  const guint object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                         this, nullptr, &error);
  g_clear_error(&error);
  const guint name = g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer self) {
        auto* watcher = static_cast<StandInWatcher*>(self);
        std::lock_guard lock(watcher->mutex_);
        watcher->owned_ = true;
        watcher->changed_.notify_all();
      },
      nullptr, this, nullptr);
  g_main_loop_run(loop_);
  g_bus_unown_name(name);
  g_dbus_connection_unregister_object(bus, object);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  g_main_context_pop_thread_default(context_);
}

std::optional<TrayItem> StandInWatcher::wait_for_item(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [this] { return !registered_.empty(); })) {
    return std::nullopt;
  }
  auto [bus_name, path] = registered_.front();
  registered_.erase(registered_.begin());
  lock.unlock();
  return TrayItem(bus_name, path);
}

}  // namespace quillnote::testing
