#include "lib/test_hooks.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "meeting_capture/capture_manager.h"

namespace quillnote::lib {

void install_test_hooks(shell::App& app) {
  // "simulate-capture" {finishMs}: a capture thread that counts as active until it is asked to stop, then
  // takes finishMs to finish, like a recording being merged.
  app.add_automation_op("simulate-capture", [&app](const shell::Json& request) {
    auto manager = app.try_state<meeting_capture::MeetingCaptureManager>();
    const auto finish = std::chrono::milliseconds(request.value("finishMs", 0));
    struct Stop {
      std::mutex mutex;
      std::condition_variable wake;
      bool requested = false;
    };
    auto stop = std::make_shared<Stop>();
    auto started = std::make_shared<std::promise<void>>();
    std::thread([manager, stop, finish, started] {
      meeting_capture::ActiveCapture active(*manager);
      started->set_value();
      std::unique_lock lock(stop->mutex);
      stop->wake.wait(lock, [&] { return stop->requested; });
      lock.unlock();
      std::this_thread::sleep_for(finish);
    }).detach();
    started->get_future().wait();
    if (auto slot = manager->slot.lock()) {
      **slot = meeting_capture::CaptureHandle{[stop] {
        std::lock_guard lock(stop->mutex);
        stop->requested = true;
        stop->wake.notify_all();
      }};
    }
    return shell::Json(true);
  });
  app.add_automation_op("capture-state", [&app](const shell::Json&) {
    auto manager = app.try_state<meeting_capture::MeetingCaptureManager>();
    shell::Json state;
    state["activeCaptures"] = manager->active_captures.load();
    state["exitRequested"] = manager->exit_requested.load();
    return state;
  });
}

}  // namespace quillnote::lib
