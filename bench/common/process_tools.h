// Process helpers for the shell benchmarks: start a program with private XDG folders, sum the memory and
// the CPU time of a process and its descendants, take medians.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quillnote::bench {

inline long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Starts `argv` with fresh XDG data and cache folders under `home`; stdout goes to `stdout_fd` when given.
inline pid_t start(const std::vector<std::string>& argv, const std::filesystem::path& home, int stdout_fd = -1) {
  std::filesystem::create_directories(home);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  if (stdout_fd >= 0) dup2(stdout_fd, 1);
  std::vector<std::string> copy = argv;
  std::vector<char*> raw;
  for (auto& a : copy) raw.push_back(a.data());
  raw.push_back(nullptr);
  execv(raw[0], raw.data());
  _exit(127);
}

inline void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// `root` and every process below it (the program and its web processes).
inline std::vector<pid_t> tree_of(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> tree;
  for (const auto& [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p == root) tree.push_back(pid);
  }
  return tree;
}

// Proportional set size, in kB, of `root` and every process below it.
inline long pss_of_tree_kb(pid_t root) {
  long total = 0;
  for (const pid_t pid : tree_of(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) total += std::atol(line.c_str() + 4);
    }
  }
  return total;
}

// CPU ticks (user + system) used so far by each process of the tree of `root`, with its short name
// ("quillnote", "WebKitWebProces", "WebKitNetworkP"…).
struct ProcessTicks {
  std::string name;
  long long ticks = 0;
};
inline std::map<pid_t, ProcessTicks> cpu_ticks_by_process(pid_t root) {
  std::map<pid_t, ProcessTicks> out;
  for (const pid_t pid : tree_of(root)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int index = 3; index <= 13 && rest >> field; ++index) {
    }
    long long user = 0, system = 0;
    rest >> user >> system;
    out[pid] = {line.substr(open + 1, close - open - 1), user + system};
  }
  return out;
}

// CPU time (user + system), in seconds, used so far by `root` and every process below it.
inline double cpu_seconds_of_tree(pid_t root) {
  long long ticks = 0;
  for (const auto& [pid, process] : cpu_ticks_by_process(root)) ticks += process.ticks;
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Wall time of a shell command run to its end; exits the bench when the command fails.
inline double seconds_to_run(const std::string& command) {
  const long long started = now_ns();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "[bench] failed: %s\n", command.c_str());
    std::exit(1);
  }
  return static_cast<double>(now_ns() - started) / 1e9;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace quillnote::bench
