// GDK's X11 interface without Xlib's `Status` macro, which would otherwise rename quillnote::Status in
// every header included after it. Include this instead of <gdk/gdkx.h>.
#pragma once

#include <gdk/gdkx.h>

#undef Status
