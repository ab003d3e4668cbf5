// Screens as the pages see them (physical pixels), and a watch on which screen the mouse pointer is on.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "shell/invoke.h"

namespace quillnote::shell {

// {name, position, size, workArea {position, size}, scaleFactor}, or null for no monitor.
Json monitor_json(GdkMonitor* monitor);

// The monitor under the mouse pointer, as `monitor_json` gives it.
Json pointer_monitor_json(GtkWidget* any_widget);

// Reads the pointer's screen every `kPointerWatchPeriodMs` while watching and the window is shown, and
// reports it when it differs from the last report: a page that keeps a window on the pointer's screen
// then hears of nothing while the pointer stays on one screen (asking the shell several times a second
// costs the page and the shell more than the reading itself). The first reading after a start or a show
// is always reported; a hidden window reads nothing.
class PointerScreenWatch {
 public:
  static constexpr unsigned kPointerWatchPeriodMs = 300;
  using Report = std::function<void(Json monitor)>;

  PointerScreenWatch(GtkWidget* window, Report report);
  ~PointerScreenWatch();
  PointerScreenWatch(const PointerScreenWatch&) = delete;
  PointerScreenWatch& operator=(const PointerScreenWatch&) = delete;

  void set_watching(bool watching);
  bool watching() const { return source_ != 0; }

 private:
  static gboolean on_tick(gpointer self);
  void read();

  GtkWidget* window_;
  Report report_;
  guint source_ = 0;
  std::string last_;  // the last report, serialised; empty when the next reading must be reported
};

}  // namespace quillnote::shell
