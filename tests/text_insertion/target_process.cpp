#include "text_insertion/target_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace quillnote::testing {

std::string base64(const std::string& bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string result = encoded;
  g_free(encoded);
  return result;
}

TargetProcess::TargetProcess(const std::filesystem::path& binary, const std::string& name) {
  int to[2];
  int from[2];
  if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from[1], 1);
  // GTK keeps its caches until exit; a sanitized build of the target would report them as leaks.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) {
      variables.emplace_back(*entry);
    }
  }
  variables.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> envp;
  for (auto& variable : variables) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  const std::string program = binary.string();
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(name.c_str()), nullptr};
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(to[0]);
  close(from[1]);
  to_child_ = to[1];
  from_child_ = from[0];
  if (spawned != 0) {
    throw std::runtime_error("could not start " + program);
  }
  const std::string ready = read_line(std::chrono::seconds(20));
  if (ready.rfind("ready ", 0) != 0) {
    throw std::runtime_error("target did not start: " + ready);
  }
  xid_ = std::stoul(ready.substr(6));
}

TargetProcess::~TargetProcess() {
  stop();
  close(to_child_);
  close(from_child_);
}

void TargetProcess::stop() {
  if (reaped_) {
    return;
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
}

void TargetProcess::kill_without_reaping() {
  kill(pid_, SIGKILL);
  // Wait until the kernel has made it a zombie, without collecting it.
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
}

std::string TargetProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw std::runtime_error("no answer from the target program");
    }
    pollfd fd{from_child_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) > 0) {
      char chunk[65536];
      const ssize_t got = read(from_child_, chunk, sizeof chunk);
      if (got <= 0) {
        throw std::runtime_error("the target program ended");
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
}

std::string TargetProcess::ask(const std::string& command, std::chrono::milliseconds limit) {
  const std::string line = command + "\n";
  if (write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("could not write to the target program");
  }
  return read_line(limit);
}

std::string TargetProcess::text() { return nlohmann::json::parse(ask("text")).get<std::string>(); }

void TargetProcess::copy_text(const std::string& text) { ask("copy-text " + base64(text)); }

std::string TargetProcess::clipboard_text_json() { return ask("read-text"); }

}  // namespace quillnote::testing
