// The bridge's own X connection. Xlib is not thread-safe and GDK's connection belongs to the main thread,
// so every bridge call that talks to the X server holds X11Lock, which opens one private connection on
// first use and keeps it for the life of the process. Apart from its clock window's property changes it
// wants no events: whatever else arrives is discarded (MappingNotify after refreshing Xlib's keyboard
// map), so a monitor that needs events opens its own.
// Include it after any other X header: like shell/x11.h it removes Xlib's Status macro.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <vector>

#undef Status

namespace quillnote::native {

class X11Lock {
 public:
  X11Lock();
  ~X11Lock();
  X11Lock(const X11Lock&) = delete;
  X11Lock& operator=(const X11Lock&) = delete;

  // False when no X display could be opened (a session without X).
  explicit operator bool() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  Window root() const;
  bool has_xtest() const;

  Atom atom(const char* name);

  // Protocol errors on this connection are caught instead of ending the process. Syncs with the server and
  // answers whether any request since the previous call failed.
  bool failed_since_last_check();

  // The window the window manager reports as active; None when there is none.
  Window active_window();
  // The managed top-level windows, bottom to top.
  std::vector<Window> client_windows_stacked();
  // The process that owns a window: its X client's pid (XRes), else _NET_WM_PID; 0 when unknown.
  std::int32_t window_pid(Window window);
  // A current server timestamp, for requests the window manager orders by time.
  Time server_time();

  std::optional<std::vector<unsigned long>> cardinals(Window window, Atom property, Atom type);

 private:
  void drain_events();
  Display* display_;
};

}  // namespace quillnote::native
