#include "shell/rendering_gtk.h"

#include <glob.h>

#include <cstdlib>
#include <string_view>

#include "shell/x11.h"

namespace quillnote::shell {
namespace {

bool software_gl_requested() {
  const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (value == nullptr || *value == '\0') {
    return false;
  }
  const std::string_view text(value);
  return text != "0" && text != "false";
}

bool has_render_node() {
  glob_t found{};
  const bool any = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

bool x_server_has_dri() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return true;  // not ours to judge: keep the toolkit's default
  }
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int opcode = 0;
  int event = 0;
  int error = 0;
  return XQueryExtension(xdisplay, "DRI3", &opcode, &event, &error) ||
         XQueryExtension(xdisplay, "DRI2", &opcode, &event, &error);
}

}  // namespace

bool only_software_rendering() {
  static const bool software = software_gl_requested() || !has_render_node() || !x_server_has_dri();
  return software;
}

}  // namespace quillnote::shell
