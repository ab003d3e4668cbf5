// A stand-in tray host for tests: it owns org.kde.StatusNotifierWatcher on the session bus, so the
// program registers its StatusNotifierItem with it, and it reads and clicks the item's exported D-Bus menu
// (com.canonical.dbusmenu) the way a panel does.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillnote::testing {

struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool visible = true;
  bool has_children = false;
};

// One registered item, read and clicked over the bus.
class TrayItem {
 public:
  TrayItem(std::string bus_name, std::string path);

  std::string string_property(const char* name) const;  // of org.kde.StatusNotifierItem
  std::vector<MenuEntry> menu() const;                   // the root's children, top to bottom
  void click(int id) const;                              // what a panel sends when an entry is chosen

  const std::string& bus_name() const { return bus_name_; }

 private:
  GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* parameters) const;

  GDBusConnection* bus_;
  std::string bus_name_;
  std::string path_;
  std::string menu_path_;
};

class StandInWatcher {
 public:
  StandInWatcher();  // returns once the name is owned
  ~StandInWatcher();
  StandInWatcher(const StandInWatcher&) = delete;
  StandInWatcher& operator=(const StandInWatcher&) = delete;

  // The first item registered since the last call, waiting up to `limit`.
  std::optional<TrayItem> wait_for_item(std::chrono::milliseconds limit);

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  std::vector<std::pair<std::string, std::string>> registered_;  // sender, object path
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace quillnote::testing
