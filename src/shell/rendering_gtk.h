// Whether this display can only draw web pages in software.
#pragma once

namespace quillnote::shell {

// True when OpenGL would run on the CPU: software GL asked for, no DRM render node, or an X server without
// DRI. WebKit's accelerated compositing then costs seconds of CPU before a page's first frame and can show
// a stale frame after it, so opaque windows draw without it. Decided once per process.
bool only_software_rendering();

}  // namespace quillnote::shell
