// Reading and poking X11 windows from tests: properties, geometry, the active window.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#undef Status

namespace quillnote::testing {

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class XSession {
 public:
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  Display* display() const { return display_; }
  Window root() const;

  std::vector<std::string> atom_list(Window window, const char* property);
  std::vector<long> cardinals(Window window, const char* property);
  std::optional<std::string> text(Window window, const char* property);
  std::optional<XSizeHints> size_hints(Window window);
  std::optional<bool> input_hint(Window window);
  Geometry geometry(Window window);  // client area, root coordinates
  int depth(Window window);
  bool viewable(Window window);
  Window active_window();

  void send_delete(Window window);  // what a title bar's close button does
  void iconify(Window window);
  void activate(Window window);
  void flush();

 private:
  Display* display_;
};

}  // namespace quillnote::testing
