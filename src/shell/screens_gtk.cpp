#include "shell/screens_gtk.h"

#include <utility>

namespace quillnote::shell {
namespace {

Json pair_json(const char* first, int a, const char* second, int b) {
  Json out;
  out[first] = a;
  out[second] = b;
  return out;
}

}  // namespace

Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) {
    return nullptr;
  }
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Json out;
  const char* model = gdk_monitor_get_model(monitor);
  out["name"] = model != nullptr ? Json(model) : Json(nullptr);
  out["position"] = pair_json("x", area.x * scale, "y", area.y * scale);
  out["size"] = pair_json("width", area.width * scale, "height", area.height * scale);
  Json work_area;
  work_area["position"] = pair_json("x", work.x * scale, "y", work.y * scale);
  work_area["size"] = pair_json("width", work.width * scale, "height", work.height * scale);
  out["workArea"] = std::move(work_area);
  out["scaleFactor"] = scale;
  return out;
}

Json pointer_monitor_json(GtkWidget* any_widget) {
  GdkDisplay* display = gtk_widget_get_display(any_widget);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return monitor_json(gdk_display_get_monitor_at_point(display, x, y));
}

PointerScreenWatch::PointerScreenWatch(GtkWidget* window, Report report)
    : window_(window), report_(std::move(report)) {}

PointerScreenWatch::~PointerScreenWatch() { set_watching(false); }

void PointerScreenWatch::set_watching(bool watching) {
  if (watching == this->watching()) {
    return;
  }
  last_.clear();
  if (watching) {
    source_ = g_timeout_add(kPointerWatchPeriodMs, &on_tick, this);
    read();
  } else {
    g_source_remove(source_);
    source_ = 0;
  }
}

gboolean PointerScreenWatch::on_tick(gpointer self) {
  static_cast<PointerScreenWatch*>(self)->read();
  return G_SOURCE_CONTINUE;
}

void PointerScreenWatch::read() {
  if (!gtk_widget_get_visible(window_)) {
    last_.clear();
    return;
  }
  Json monitor = pointer_monitor_json(window_);
  std::string now = monitor.dump();
  if (now != last_) {
    last_ = std::move(now);
    report_(std::move(monitor));
  }
}

}  // namespace quillnote::shell
