#include "support/app_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace quillnote::testing {
namespace {

std::filesystem::path runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr) {
    throw std::runtime_error("XDG_RUNTIME_DIR is not set: run the tests inside tests/rig/session.sh");
  }
  return dir;
}

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

pid_t spawn(const std::vector<std::string>& arguments, const std::filesystem::path& home,
            const std::filesystem::path& log) {
  const pid_t pid = fork();
  if (pid != 0) {
    return pid;
  }
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, 1);
  dup2(out, 2);
  if (!home.empty()) {
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  }
  // GTK and WebKit keep caches for the process lifetime; leak reports on them say nothing about us.
  // A test's own sanitizer options come after, so they still reach the program.
  const char* own = getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string("detect_leaks=0") + (own != nullptr && *own != '\0' ? std::string(":") + own : "")).c_str(), 1);
  std::vector<std::string> storage{app_binary().string()};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::filesystem::path app_binary() { return std::filesystem::path(QUILLNOTE_BINARY_DIR) / "quillnote"; }

std::filesystem::path fresh_folder(const std::string& name) {
  const char* session = std::getenv("QUILLNOTE_SESSION_DIR");
  std::filesystem::path base = session != nullptr ? session : std::filesystem::temp_directory_path();
  std::filesystem::path folder = base / (name + "-" + std::to_string(getpid()) + "-" + std::to_string(rand()));
  std::filesystem::create_directories(folder);
  return folder;
}

LaunchResult run_app_to_end(const std::vector<std::string>& arguments, std::chrono::seconds limit) {
  const auto log = fresh_folder("second-launch") / "output.log";
  const pid_t pid = spawn(arguments, {}, log);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return {-1, read_all(log)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {exit_status_of(status), read_all(log)};
}

AppDriver::AppDriver(std::filesystem::path home, std::vector<std::string> arguments)
    : home_(std::move(home)), log_path_(home_ / ("app-" + std::to_string(rand()) + ".log")) {
  std::error_code ignored;
  std::filesystem::remove(runtime_dir() / "quillnote-automation.sock", ignored);
  pid_ = spawn(arguments, home_, log_path_);
}

AppDriver::~AppDriver() {
  if (socket_ >= 0) close(socket_);
  if (running()) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string AppDriver::log() const { return read_all(log_path_); }

bool AppDriver::running() { return !wait_for_exit(std::chrono::milliseconds(0)).has_value(); }

std::optional<int> AppDriver::wait_for_exit(std::chrono::milliseconds limit) {
  if (exit_status_) return exit_status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = exit_status_of(status);
      return exit_status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void AppDriver::connect(std::chrono::seconds limit) {
  const auto path = runtime_dir() / "quillnote-automation.sock";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
    close(socket_);
    socket_ = -1;
    if (!running()) throw std::runtime_error("QuillNote ended before its automation socket opened:\n" + log());
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no automation socket:\n" + log());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Json AppDriver::request(Json request, std::chrono::seconds limit) {
  const int id = next_id_++;
  request["id"] = id;
  const std::string line = request.dump() + "\n";
  if (::send(socket_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("automation socket closed:\n" + log());
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      Json answer = Json::parse(buffer_.substr(0, newline));
      buffer_.erase(0, newline + 1);
      if (answer.value("id", -1) == id) return answer;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("no answer to " + request.dump());
    pollfd fd{socket_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
    if (got <= 0) throw std::runtime_error("automation socket closed:\n" + log());
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

Json AppDriver::eval(const std::string& window, const std::string& script) {
  Json answer = request({{"op", "eval"}, {"window", window}, {"script", script}});
  if (!answer.value("ok", false)) {
    throw std::runtime_error("page script failed: " + answer.value("error", std::string()));
  }
  return answer["value"];
}

Json AppDriver::windows() { return request({{"op", "windows"}})["windows"]; }

unsigned long AppDriver::xid(const std::string& label) {
  for (const auto& window : windows()) {
    if (window["label"] == label) return window["xid"].get<unsigned long>();
  }
  throw std::runtime_error("no window " + label);
}

void AppDriver::wait_until_ready(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool all_ready = true;
    for (const auto& window : windows()) all_ready = all_ready && window["ready"].get<bool>();
    if (all_ready) return;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("pages never became ready:\n" + log());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void AppDriver::show_overlay_as_signed_in() {
  const auto overlay_visible = [this]() -> std::optional<bool> {
    for (const auto& window : windows()) {
      if (window["label"] == "overlay") return window["visible"].get<bool>();
    }
    return std::nullopt;
  };
  const auto wait_for = [&](bool wanted, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (overlay_visible() != wanted) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };
  wait_for(false, std::chrono::seconds(15));
  for (int attempt = 0; attempt < 3; ++attempt) {
    eval("main", "return await window.__QUILLNOTE__.invoke('overlay_set_visible', {visible: true})");
    if (wait_for(true, std::chrono::seconds(10))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (overlay_visible() == true) return;
    }
  }
  throw std::runtime_error("the overlay could not be shown:\n" + log());
}

}  // namespace quillnote::testing
