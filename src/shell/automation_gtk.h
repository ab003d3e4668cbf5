// Test builds only: a control socket through which tests drive the real program's pages. It listens on
// "<runtime dir>/quillnote-automation.sock" (mode 0600 in a 0700 folder) and speaks one JSON object per line:
//   {"id":1,"op":"eval","window":"main","script":"return document.title"}  → {"id":1,"ok":true,"value":…}
//   {"id":2,"op":"windows"}                              → labels, X window ids, visibility, page readiness
//   {"id":3,"op":"emit","event":"e","payload":…,"window":"main"?}   → {"held": true|false} per target
//   {"id":4,"op":"snapshot","window":"main"}             → {"png": base64}
//   {"id":5,"op":"exit","code":3}                        → asks for an exit like any other request
// Scripts run as the body of an async function in the page, so they may `await` and `return`.
#pragma once

#include <gio/gio.h>

#include <filesystem>

namespace quillnote::shell {

class App;

class AutomationServer {
 public:
  explicit AutomationServer(App& app);
  ~AutomationServer();
  AutomationServer(const AutomationServer&) = delete;
  AutomationServer& operator=(const AutomationServer&) = delete;

  static std::filesystem::path socket_path();

 private:
  App& app_;
  GSocketService* service_ = nullptr;
};

}  // namespace quillnote::shell
