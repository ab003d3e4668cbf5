// Text the bridge hands out is malloc'ed; this is the one way back.
#include <cstdlib>

#include "native/quillnote_bridge.h"

extern "C" void quillnote_mac_free_string(char* text) { std::free(text); }
