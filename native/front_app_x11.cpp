// Front application, activation by process id and the trust check over X11.
#include "native/quillnote_bridge.h"

extern "C" {

int32_t quillnote_mac_frontmost_pid(void) { return 0; }

bool quillnote_mac_restore_pid(int32_t) { return false; }

bool quillnote_mac_accessibility(bool) { return false; }

}  // extern "C"
