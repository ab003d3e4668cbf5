// Driving the dispatcher without the window shell: a host whose pools run inline or on a real runtime,
// whose bodies echo what they were given, and calls whose answers are collected.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatcher.h"
#include "shell/runtime.h"

namespace quillnote::testing {

using shell::Json;

struct TestHost {
  shell::Runtime* runtime = nullptr;  // null: tasks and blocking work run at once, inline
  bool drop_blocking_work = false;    // the blocking pool refuses work, as while shutting down
  std::function<Result<Json>(lib::Command, const lib::Call&)> body;  // null: echo the arguments
  std::atomic<int> bodies_run{0};
};

// Every answer a call received, in order.
struct Answers {
  std::mutex mutex;
  std::vector<std::string> envelopes;

  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return envelopes;
  }
};

// {key: decoded value}, optional values that are none as null; the tray labels as an array.
Json echo_arguments(lib::Command command, const lib::Call& call);

const lib::CommandRouting<TestHost>& test_routing();

// Dispatches one call; answers whether the dispatcher took it. A call it did not take is answered the way
// the window shell answers it.
bool call(const std::shared_ptr<TestHost>& host, const std::string& command, Json args,
          const std::shared_ptr<Answers>& answers, const std::string& window = "main");

// Arguments every row accepts, built from nothing but its keys' kinds.
Json valid_arguments(const lib::CommandSpec& spec);

}  // namespace quillnote::testing
