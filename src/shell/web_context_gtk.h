// The one web context both windows share: persistent storage in the user's data folder, the app-origin
// scheme serving the embedded files, and the local-asset scheme serving kept recordings.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

#include "shell/context.h"

namespace quillnote::shell {

struct WebContextFolders {
  std::filesystem::path data;      // page storage (local storage, IndexedDB)
  std::filesystem::path cache;
  std::filesystem::path playback;  // the only folder the local-asset scheme serves from
};

// The context lives as long as the program; `context` must outlive it.
WebKitWebContext* create_web_context(const AppContext& context, const WebContextFolders& folders);

}  // namespace quillnote::shell
