// One call from a page: which window sent it, the command name, its argument value, and the Reply that
// answers it exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace quillnote::shell {

using Json = nlohmann::ordered_json;

// Copyable handle on one pending answer. The first ok()/err() wins; later ones are ignored. When the
// last copy is dropped unanswered, the page gets an error instead of waiting forever.
class Reply {
 public:
  // Receives the answer envelope {"ok": value} or {"err": "message"}, once, on any thread.
  using Sink = std::function<void(std::string envelope)>;

  Reply(std::string command, Sink sink);

  void ok(Json value = nullptr) const;
  void err(std::string message) const;
  void resolve(Result<Json> result) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string window;  // label of the sending window, taken from the view that sent the message
  std::string command;
  Json args;           // the argument value as sent (normally an object)
  Reply reply;
};

class App;

// Handler of the application's own commands (everything not addressed as "plugin:…"); main thread.
// Answers whether it knows the name; the shell answers "Command {} not found" when it does not.
using CommandHandler = std::function<bool(App&, Invocation)>;

}  // namespace quillnote::shell
