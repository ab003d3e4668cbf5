#include "commands/dispatch_support.h"

namespace quillnote::testing {

using lib::ArgKind;

Json echo_arguments(lib::Command command, const lib::Call& call) {
  const auto& spec = lib::command_table()[static_cast<std::size_t>(command)];
  Json echo = Json::object();
  for (const auto& arg : spec.args) {
    const std::string key(arg.key);
    switch (arg.kind) {
      case ArgKind::String:
        echo[key] = call.args.string(arg.key);
        break;
      case ArgKind::Boolean:
        echo[key] = call.args.boolean(arg.key);
        break;
      case ArgKind::Unsigned:
        echo[key] = call.args.unsigned_integer(arg.key);
        break;
      case ArgKind::Float:
        echo[key] = call.args.number(arg.key);
        break;
      case ArgKind::StringList:
        echo[key] = call.args.string_list(arg.key);
        break;
      case ArgKind::TrayLabels: {
        const auto& labels = call.args.tray_labels(arg.key);
        echo[key] = Json::array({labels.open, labels.show_overlay, labels.quit, labels.tooltip});
        break;
      }
      case ArgKind::OptionalString: {
        const auto value = call.args.optional_string(arg.key);
        echo[key] = value ? Json(*value) : Json(nullptr);
        break;
      }
      case ArgKind::OptionalFloat: {
        const auto value = call.args.optional_number(arg.key);
        echo[key] = value ? Json(*value) : Json(nullptr);
        break;
      }
      case ArgKind::OptionalUnsigned: {
        const auto value = call.args.optional_unsigned(arg.key);
        echo[key] = value ? Json(*value) : Json(nullptr);
        break;
      }
    }
  }
  return echo;
}

const lib::CommandRouting<TestHost>& test_routing() {
  static const lib::CommandRouting<TestHost> routing{
      [](TestHost& host, lib::Command command, const lib::Call& call) -> Result<Json> {
        host.bodies_run.fetch_add(1);
        return host.body ? host.body(command, call) : Result<Json>(echo_arguments(command, call));
      },
      [](TestHost& host, std::function<void()> task) {
        if (host.runtime != nullptr) {
          return host.runtime->spawn(std::move(task));
        }
        task();
        return true;
      },
      [](TestHost& host, std::function<void()> work) {
        if (host.drop_blocking_work) {
          return false;
        }
        if (host.runtime != nullptr) {
          return host.runtime->spawn_blocking(std::move(work));
        }
        work();
        return true;
      },
  };
  return routing;
}

bool call(const std::shared_ptr<TestHost>& host, const std::string& command, Json args,
          const std::shared_ptr<Answers>& answers, const std::string& window) {
  shell::Reply reply(command, [answers](std::string envelope) {
    std::lock_guard lock(answers->mutex);
    answers->envelopes.push_back(std::move(envelope));
  });
  const bool taken = lib::dispatch(test_routing(), host, shell::Invocation{window, command, std::move(args), reply});
  if (!taken) {
    reply.err("Command " + command + " not found");  // what the shell answers; a first answer would win
  }
  return taken;
}

Json valid_arguments(const lib::CommandSpec& spec) {
  Json args = Json::object();
  for (const auto& arg : spec.args) {
    const std::string key(arg.key);
    switch (arg.kind) {
      case ArgKind::String:
        args[key] = "x";
        break;
      case ArgKind::Boolean:
        args[key] = true;
        break;
      case ArgKind::Unsigned:
        args[key] = 1;
        break;
      case ArgKind::Float:
        args[key] = 1.5;
        break;
      case ArgKind::StringList:
        args[key] = Json::array({"x"});
        break;
      case ArgKind::TrayLabels:
        args[key] = Json::array({"a", "b", "c", "d"});
        break;
      default:
        break;  // optional: absent
    }
  }
  return args;
}

}  // namespace quillnote::testing
