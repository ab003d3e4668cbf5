// The worker pools behind the commands: a fixed pool for asynchronous tasks and an elastic pool for
// blocking work (insertion, compression, stopping a capture), which may each take seconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillnote::shell {

class TaskPool {
 public:
  // `min_threads` start at once and stay; up to `max_threads` are added while every thread is busy and
  // leave again after `idle_timeout` without work.
  TaskPool(std::string thread_name, std::size_t min_threads, std::size_t max_threads,
           std::chrono::milliseconds idle_timeout);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // False once the pool is shutting down; the task is then dropped (its captures released).
  bool spawn(std::function<void()> task);

  // Stops taking tasks and waits up to `grace` for running ones. Returns false when some still run.
  // Destroying the pool waits for every worker to leave.
  bool shutdown(std::chrono::milliseconds grace);

  std::size_t busy() const;

 private:
  void worker_loop(bool permanent);

  const std::string thread_name_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable worker_left_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  Runtime();

  bool spawn(std::function<void()> task) { return async_.spawn(std::move(task)); }
  bool spawn_blocking(std::function<void()> task) { return blocking_.spawn(std::move(task)); }

  // False when tasks still ran after `grace`.
  bool shutdown(std::chrono::milliseconds grace);

 private:
  TaskPool async_;
  TaskPool blocking_;
};

}  // namespace quillnote::shell
