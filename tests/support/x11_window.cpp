#include "support/x11_window.h"

#include <X11/Xatom.h>

#include <stdexcept>

namespace quillnote::testing {

XSession::XSession() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) throw std::runtime_error("no X display: run inside tests/rig/session.sh");
}

XSession::~XSession() { XCloseDisplay(display_); }

Window XSession::root() const { return DefaultRootWindow(display_); }

void XSession::flush() { XSync(display_, False); }

namespace {

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~Property() {
    if (data != nullptr) XFree(data);
  }
};

bool read_property(Display* display, Window window, const char* name, Property& out) {
  unsigned long after = 0;
  const Atom atom = XInternAtom(display, name, False);
  return XGetWindowProperty(display, window, atom, 0, 1 << 20, False, AnyPropertyType, &out.type, &out.format,
                            &out.count, &after, &out.data) == Success &&
         out.data != nullptr;
}

}  // namespace

std::vector<std::string> XSession::atom_list(Window window, const char* property) {
  Property p;
  std::vector<std::string> names;
  if (!read_property(display_, window, property, p) || p.format != 32) return names;
  const auto* atoms = reinterpret_cast<const Atom*>(p.data);
  for (unsigned long i = 0; i < p.count; ++i) {
    char* name = XGetAtomName(display_, atoms[i]);
    names.emplace_back(name);
    XFree(name);
  }
  return names;
}

std::vector<long> XSession::cardinals(Window window, const char* property) {
  Property p;
  std::vector<long> values;
  if (!read_property(display_, window, property, p) || p.format != 32) return values;
  const auto* items = reinterpret_cast<const long*>(p.data);
  values.assign(items, items + p.count);
  return values;
}

std::optional<std::string> XSession::text(Window window, const char* property) {
  Property p;
  if (!read_property(display_, window, property, p) || p.format != 8) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p.data), p.count);
}

std::optional<XSizeHints> XSession::size_hints(Window window) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display_, window, &hints, &supplied)) return std::nullopt;
  return hints;
}

std::optional<bool> XSession::input_hint(Window window) {
  XWMHints* hints = XGetWMHints(display_, window);
  if (hints == nullptr) return std::nullopt;
  std::optional<bool> input;
  if (hints->flags & InputHint) input = hints->input != False;
  XFree(hints);
  return input;
}

Geometry XSession::geometry(Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window, root(), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

int XSession::depth(Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  return attributes.depth;
}

bool XSession::viewable(Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  return attributes.map_state == IsViewable;
}

Window XSession::active_window() {
  const auto values = cardinals(root(), "_NET_ACTIVE_WINDOW");
  return values.empty() ? 0 : static_cast<Window>(values[0]);
}

namespace {

void send_client_message(Display* display, Window window, Window destination, long mask, const char* type,
                         long first) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, destination, False, mask, &event);
  XSync(display, False);
}

}  // namespace

void XSession::send_delete(Window window) {
  send_client_message(display_, window, window, NoEventMask, "WM_PROTOCOLS",
                      static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False)));
}

void XSession::iconify(Window window) {
  XIconifyWindow(display_, window, DefaultScreen(display_));
  flush();
}

void XSession::activate(Window window) {
  // Source 2, a pager: window managers honour it.
  send_client_message(display_, window, root(), SubstructureRedirectMask | SubstructureNotifyMask,
                      "_NET_ACTIVE_WINDOW", 2);
}

}  // namespace quillnote::testing
