// Posting to the main thread: results come back; once the loop stops, waiting callers are answered.
#include <glib.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "shell/main_thread.h"

namespace quillnote::shell {
namespace {

using namespace std::chrono_literals;

TEST(MainThread, CallsRunThereAndPendingOnesFailCleanlyWhenTheLoopStops) {
  mark_main_thread();
  auto answered = std::async(std::launch::async, [] {
    return call_on_main<int>([] { return Result<int>(on_main_thread() ? 42 : -1); });
  });
  // Serve the main context until the call has run here.
  while (answered.wait_for(0ms) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  const auto first = answered.get();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 42);

  // A call that is queued but never served, then the loop stops.
  std::promise<void> queued;
  auto waiting = std::async(std::launch::async, [&queued] {
    queued.set_value();
    return call_on_main<int>([] { return Result<int>(7); });
  });
  queued.get_future().wait();
  std::this_thread::sleep_for(50ms);
  close_main_thread_queue();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "the caller must not wait forever";
  const auto refused = waiting.get();
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), kEventLoopStopped);
  EXPECT_FALSE(post_to_main([] {}));
  EXPECT_FALSE(std::async(std::launch::async, [] { return call_on_main<int>([] { return Result<int>(1); }); }).get());
}

}  // namespace
}  // namespace quillnote::shell
