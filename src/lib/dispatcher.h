// The one route from a page's call to a command body: match the name, read the arguments, run the body
// where its row says (the calling thread, a task, the blocking pool) and answer exactly once. GTK-free:
// the host type supplies the bodies and the pools, so tests and the fuzz target drive the same code the
// program does.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"
#include "lib/command_table.h"
#include "shell/invoke.h"

namespace quillnote::lib {

// What a body gets of its call: the calling window's label and the decoded arguments.
struct Call {
  std::string window;
  Arguments args;
};

// How one kind of host runs commands. The routing object must outlive every task it starts (a static).
template <typename Host>
struct CommandRouting {
  Result<shell::Json> (*run)(Host& host, Command command, const Call& call);
  bool (*spawn)(Host& host, std::function<void()> task);
  bool (*spawn_blocking)(Host& host, std::function<void()> work);
  // Called on the body's own thread right before it runs; may be null.
  void (*observe)(Host& host, Command command) = nullptr;
};

namespace detail {

// The call's arguments, or nothing after answering the argument error.
std::optional<Call> decode_call(const CommandSpec& spec, shell::Invocation& invocation);

// Runs a body; a body that throws is answered with a sentence instead of ending the thread.
Result<shell::Json> guarded(const CommandSpec& spec, const std::function<Result<shell::Json>()>& body);

// The answer of a row's blocking work: given once by resolve(), or — when the work is dropped without
// running because the pool stopped — the row's abnormal-end answer.
class PendingAnswer {
 public:
  PendingAnswer(const CommandSpec& spec, shell::Reply reply) : spec_(spec), reply_(std::move(reply)) {}
  ~PendingAnswer();
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  void resolve(Result<shell::Json> result) { reply_.resolve(std::move(result)); }

 private:
  const CommandSpec& spec_;
  shell::Reply reply_;
};

}  // namespace detail

// Answers false, touching nothing, for a name that is not one of the commands; the shell then answers
// "Command {} not found". Otherwise true: a synchronous row has been answered, an asynchronous one has
// its task started (or, when the runtime no longer takes tasks, its reply answered as dropped).
template <typename Host>
bool dispatch(const CommandRouting<Host>& routing, std::shared_ptr<Host> host, shell::Invocation invocation) {
  const CommandSpec* spec = find_command(invocation.command);
  if (spec == nullptr) {
    return false;
  }
  const auto body = [&routing, spec](Host& on, const Call& call) {
    return detail::guarded(*spec, [&] {
      if (routing.observe != nullptr) {
        routing.observe(on, spec->id);
      }
      return routing.run(on, spec->id, call);
    });
  };
  if (spec->runs == Runs::Main) {
    if (auto call = detail::decode_call(*spec, invocation)) {
      invocation.reply.resolve(body(*host, *call));
    }
    return true;
  }
  Host& target = *host;
  routing.spawn(target, [&routing, body, spec, host = std::move(host), invocation = std::move(invocation)]() mutable {
    auto call = detail::decode_call(*spec, invocation);
    if (!call) {
      return;
    }
    if (spec->runs == Runs::Task) {
      invocation.reply.resolve(body(*host, *call));
      return;
    }
    auto answer = std::make_shared<detail::PendingAnswer>(*spec, std::move(invocation.reply));
    Host& on = *host;
    routing.spawn_blocking(on, [body, host = std::move(host), call = std::move(*call), answer]() {
      answer->resolve(body(*host, call));
    });
  });
  return true;
}

}  // namespace quillnote::lib
