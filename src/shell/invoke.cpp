#include "shell/invoke.h"

namespace quillnote::shell {

struct Reply::State {
  std::string command;
  Sink sink;
  std::atomic<bool> answered{false};

  void send(std::string envelope) {
    if (!answered.exchange(true)) {
      sink(std::move(envelope));
    }
  }

  ~State() {
    if (!answered.load()) {
      send(Json{{"err", "Command " + command + " ended without an answer."}}.dump());
    }
  }
};

Reply::Reply(std::string command, Sink sink) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

void Reply::ok(Json value) const {
  Json envelope;
  envelope["ok"] = std::move(value);
  state_->send(envelope.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reply::err(std::string message) const {
  Json envelope;
  envelope["err"] = std::move(message);
  state_->send(envelope.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Reply::resolve(Result<Json> result) const {
  if (result) {
    ok(std::move(result).value());
  } else {
    err(result.error());
  }
}

bool Reply::answered() const { return state_->answered.load(); }

}  // namespace quillnote::shell
