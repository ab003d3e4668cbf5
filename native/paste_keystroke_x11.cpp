#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's; quillnote::Status is meant below
#include <glib.h>

#include <array>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "native/paste_keystroke.h"
#include "native/x11_connection.h"

namespace quillnote::native {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNoXtest = "The X server does not accept synthetic key events (no XTEST extension).";
constexpr const char* kNoControl = "The keyboard layout has no Control key.";
constexpr const char* kNoV = "The keyboard layout has no V key and no free key code to lend it.";
constexpr const char* kKeyRefused = "The X server refused a synthetic key event.";

// A lent key code keeps its "v" this long, so a slow target still reads it when it looks the key up.
constexpr guint kLentKeyReturnMs = 1000;

// Modifiers that change what Control+V means; Lock and NumLock do not, Control itself is ours.
constexpr unsigned kShortcutModifiers = ShiftMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

struct XkbMap {
  explicit XkbMap(Display* display)
      : desc(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd)) {}
  ~XkbMap() {
    if (desc != nullptr) {
      XkbFreeKeyboard(desc, 0, True);
    }
  }
  XkbMap(const XkbMap&) = delete;
  XkbMap& operator=(const XkbMap&) = delete;
  XkbDescPtr desc;
};

bool is_lock_key(KeySym sym) {
  return sym == XK_Num_Lock || sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Scroll_Lock ||
         sym == XK_ISO_Lock || sym == XK_ISO_Level3_Lock || sym == XK_ISO_Level5_Lock;
}

// Key codes of shortcut-changing modifiers that are down right now.
std::vector<KeyCode> held_modifier_keys(Display* display) {
  std::vector<KeyCode> held;
  XkbMap map(display);
  std::array<char, 32> keys{};
  if (map.desc == nullptr || map.desc->map == nullptr || XQueryKeymap(display, keys.data()) == 0) {
    return held;
  }
  for (int code = map.desc->min_key_code; code <= map.desc->max_key_code; ++code) {
    const bool down = (keys[static_cast<std::size_t>(code) / 8] >> (code % 8)) & 1;
    if (!down || (map.desc->map->modmap[code] & kShortcutModifiers) == 0) {
      continue;
    }
    const KeySym sym = XkbKeyNumGroups(map.desc, code) > 0 ? XkbKeySymEntry(map.desc, code, 0, 0) : NoSymbol;
    if (!is_lock_key(sym)) {
      held.push_back(static_cast<KeyCode>(code));
    }
  }
  return held;
}

// Main-thread bookkeeping of the key code lent to "v": which one, and which lending a return belongs to.
struct LentKey {
  KeyCode code = 0;
  unsigned generation = 0;
};
LentKey g_lent;

struct VKey {
  KeyCode code = 0;
  bool lent = false;
};

// The key that gives "v" without modifiers in the active group, else an unused key code lent the keysym.
std::optional<VKey> key_for_v(Display* display) {
  XkbStateRec state{};
  XkbMap map(display);
  if (map.desc == nullptr || map.desc->map == nullptr || XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
    return std::nullopt;
  }
  KeyCode unused = 0;
  for (int code = map.desc->max_key_code; code >= map.desc->min_key_code; --code) {
    const int groups = XkbKeyNumGroups(map.desc, code);
    if (groups == 0) {
      unused = unused == 0 ? static_cast<KeyCode>(code) : unused;
      continue;
    }
    // A key with fewer groups than the active one wraps around, as the server does by default.
    const int group = state.group < groups ? state.group : state.group % groups;
    if (XkbKeySymEntry(map.desc, code, 0, group) == XK_v) {
      return VKey{static_cast<KeyCode>(code), code == g_lent.code};
    }
  }
  if (unused == 0) {
    return std::nullopt;
  }
  KeySym v = XK_v;
  XChangeKeyboardMapping(display, unused, 1, &v, 1);
  XSync(display, False);
  return VKey{unused, true};
}

gboolean give_back_lent_key(gpointer data) {
  const auto generation = static_cast<unsigned>(GPOINTER_TO_UINT(data));
  if (generation != g_lent.generation || g_lent.code == 0) {
    return G_SOURCE_REMOVE;  // lent again since: that lending returns it
  }
  X11Lock x;
  if (x) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(x.display(), g_lent.code, 1, &none, 1);
    XSync(x.display(), False);
  }
  g_lent.code = 0;
  return G_SOURCE_REMOVE;
}

void schedule_return(KeyCode code) {
  g_lent.code = code;
  ++g_lent.generation;
  g_timeout_add(kLentKeyReturnMs, &give_back_lent_key, GUINT_TO_POINTER(g_lent.generation));
}

}  // namespace

void wait_for_modifier_release(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      X11Lock x;
      if (!x || held_modifier_keys(x.display()).empty()) {
        return;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

Status send_paste_keystroke() {
  X11Lock x;
  if (!x || !x.has_xtest()) {
    return fail(kNoXtest);
  }
  Display* display = x.display();
  KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  if (control == 0) {
    control = XKeysymToKeycode(display, XK_Control_R);
  }
  if (control == 0) {
    return fail(kNoControl);
  }
  const auto v = key_for_v(display);
  if (!v) {
    return fail(kNoV);
  }
  (void)x.failed_since_last_check();

  // Releases only take where the key is down on the synthetic device (other XTest clients, on-screen
  // keyboards); wait_for_modifier_release covered the physical keyboard.
  for (KeyCode held : held_modifier_keys(display)) {
    XTestFakeKeyEvent(display, held, False, CurrentTime);
  }
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  if (x.failed_since_last_check()) {
    return fail(kKeyRefused);
  }
  XTestFakeKeyEvent(display, v->code, True, CurrentTime);
  XTestFakeKeyEvent(display, v->code, False, CurrentTime);
  const bool click_failed = x.failed_since_last_check();
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  const bool release_failed = x.failed_since_last_check();
  if (v->lent) {
    schedule_return(v->code);
  }
  if (click_failed || release_failed) {
    return fail(kKeyRefused);
  }
  return {};
}

}  // namespace quillnote::native
