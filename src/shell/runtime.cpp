#include "shell/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace quillnote::shell {

TaskPool::TaskPool(std::string thread_name, std::size_t min_threads, std::size_t max_threads,
                   std::chrono::milliseconds idle_timeout)
    : thread_name_(std::move(thread_name)), max_threads_(std::max(min_threads, max_threads)),
      idle_timeout_(idle_timeout) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads; ++i) {
    ++threads_;
    std::thread([this] { worker_loop(true); }).detach();
  }
}

TaskPool::~TaskPool() {
  // Workers hold `this`: wait for every one to leave. Work that could outlive the pool is the owner's to
  // bound first (the program leaves at once when its grace runs out).
  std::unique_lock lock(mutex_);
  stopping_ = true;
  queue_.clear();
  work_ready_.notify_all();
  worker_left_.wait(lock, [this] { return threads_ == 0; });
}

bool TaskPool::spawn(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    return false;
  }
  queue_.push_back(std::move(task));
  if (idle_ < queue_.size() && threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { worker_loop(false); }).detach();
  }
  lock.unlock();
  work_ready_.notify_one();
  return true;
}

std::size_t TaskPool::busy() const {
  std::lock_guard lock(mutex_);
  return threads_ - idle_;
}

void TaskPool::worker_loop(bool permanent) {
  pthread_setname_np(pthread_self(), thread_name_.substr(0, 15).c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woke = work_ready_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty() && (stopping_ || (!woke && !permanent))) {
      break;
    }
    if (queue_.empty()) {
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "[QuillNote] a background task failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "[QuillNote] a background task failed\n");
    }
    task = nullptr;  // release what the task captured before reporting idle
    lock.lock();
  }
  --threads_;
  worker_left_.notify_all();
}

bool TaskPool::shutdown(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  queue_.clear();
  work_ready_.notify_all();
  return worker_left_.wait_for(lock, grace, [this] { return threads_ == 0; });
}

Runtime::Runtime()
    : async_("qn-async", std::max(2u, std::thread::hardware_concurrency()), 64, std::chrono::seconds(10)),
      blocking_("qn-blocking", 0, 512, std::chrono::seconds(10)) {}

bool Runtime::shutdown(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  const bool async_done = async_.shutdown(grace);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const bool blocking_done = blocking_.shutdown(std::max(left, std::chrono::milliseconds(0)));
  return async_done && blocking_done;
}

}  // namespace quillnote::shell

