// Front application, activation by process id and the trust check, over EWMH and XTEST.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "native/quillnote_bridge.h"
#include "native/x11_connection.h"

namespace quillnote::native {
namespace {

using namespace std::chrono_literals;

// How long the window manager gets to follow an activation request before it counts as refused.
constexpr auto kActivationWait = 500ms;
constexpr auto kActivationPoll = 5ms;

// A running process that has not terminated: zombies still answer kill(pid, 0) but have no windows left
// that could take text.
bool process_alive(std::int32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line(std::istreambuf_iterator<char>(stat), {});
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) {
    return false;
  }
  const char state = line[name_end + 2];
  return state != 'Z' && state != 'X' && state != 'x';
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The topmost managed window of the process, a visible one before a minimised one or one on another
// desktop (the window manager brings those back when asked to activate them).
Window top_window_of(X11Lock& x, std::int32_t pid) {
  const auto windows = x.client_windows_stacked();
  Window hidden = None;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (x.window_pid(*it) != pid) {
      continue;
    }
    if (viewable(x.display(), *it)) {
      return *it;
    }
    if (hidden == None) {
      hidden = *it;
    }
  }
  return hidden;
}

bool front_is(X11Lock& x, std::int32_t pid) {
  const Window active = x.active_window();
  return active != None && x.window_pid(active) == pid;
}

void request_activation(X11Lock& x, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x.atom("_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // source: a pager, i.e. on the user's behalf; no focus-stealing check
  event.xclient.data.l[1] = static_cast<long>(x.server_time());
  event.xclient.data.l[2] = static_cast<long>(x.active_window());
  XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x.display());
}

}  // namespace
}  // namespace quillnote::native

using quillnote::native::X11Lock;

extern "C" {

int32_t quillnote_mac_frontmost_pid(void) {
  X11Lock x;
  if (!x) {
    return 0;
  }
  return x.window_pid(x.active_window());
}

bool quillnote_mac_restore_pid(int32_t pid) {
  using namespace quillnote::native;
  if (pid <= 0 || !process_alive(pid)) {
    return false;
  }
  {
    X11Lock x;
    if (!x) {
      return false;
    }
    if (front_is(x, pid)) {
      return true;
    }
    const Window window = top_window_of(x, pid);
    if (window == None) {
      return false;
    }
    request_activation(x, window);
  }
  // The request has no answer; the window manager's _NET_ACTIVE_WINDOW tells whether it followed. The lock
  // is taken per look so the main thread's keystroke and clipboard work never wait long for it.
  const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kActivationPoll);
    X11Lock x;
    if (front_is(x, pid)) {
      return true;
    }
  }
  return false;
}

bool quillnote_mac_accessibility(bool /*prompt: X11 has no permission dialog*/) {
  X11Lock x;
  return x && x.has_xtest();
}

}  // extern "C"
