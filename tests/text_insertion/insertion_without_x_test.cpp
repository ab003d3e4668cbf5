// Insertion in a session without an X display: no trust, no front application, and the insertion gate,
// whose waits need no display at all. Also what a waiting insertion answers when the main loop ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "lib/text_insertion.h"
#include "lib/text_insertion_gate.h"
#include "lib/text_insertion_main_thread.h"
#include "text_insertion/standing_app.h"

namespace quillnote::lib {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Before anything can open a display.
[[maybe_unused]] const bool g_without_display = unsetenv("DISPLAY") == 0;

constexpr const char* kBusy = "QuillNote is still finishing the previous insertion. Your text is saved in QuillNote.";
constexpr const char* kNotTrusted =
    "Allow QuillNote in System Settings → Privacy & Security → Accessibility to insert text. Your dictation is "
    "saved in QuillNote.";

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(BridgeWithoutX, NoTrustNoFrontApplicationNoActivation) {
  EXPECT_FALSE(quillnote_mac_accessibility(false));
  EXPECT_FALSE(quillnote_mac_accessibility(true));
  EXPECT_EQ(quillnote_mac_frontmost_pid(), 0);
  EXPECT_FALSE(quillnote_mac_restore_pid(getpid()));
}

TEST(InsertionWithoutX, AnswersTheTrustSentenceAndFreesTheGate) {
  for (int attempt = 0; attempt < 2; ++attempt) {  // the second finds the gate free again
    const auto start = Clock::now();
    const Status inserted = inject_text_blocking(testing::standing_app(), "hello", std::nullopt);
    ASSERT_FALSE(inserted.ok());
    EXPECT_EQ(inserted.error(), kNotTrusted);
    EXPECT_LT(since(start), 1s);
  }
}

TEST(InsertionGate, AnInsertionWaitingPastThreeSecondsIsBusy) {
  auto held = InsertionGate::global().acquire(Clock::now());
  ASSERT_TRUE(held);
  const auto start = Clock::now();
  const Status inserted = inject_text_blocking(testing::standing_app(), "hello", 4242);
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.error(), kBusy);
  EXPECT_GE(since(start), 2900ms);
  EXPECT_LT(since(start), 4500ms);
}

TEST(InsertionGate, AWaitingInsertionGoesOnWhenTheTurnIsReleased) {
  auto held = InsertionGate::global().acquire(Clock::now());
  ASSERT_TRUE(held);
  const auto start = Clock::now();
  auto waiting = std::async(std::launch::async, [] {
    return inject_text_blocking(testing::standing_app(), "hello", std::nullopt);
  });
  std::this_thread::sleep_for(500ms);
  held.reset();
  const Status inserted = waiting.get();
  // Past the gate it met the next step's answer.
  EXPECT_EQ(inserted.error(), kNotTrusted);
  EXPECT_GE(since(start), 450ms);
  EXPECT_LT(since(start), 2s);
}

TEST(InsertionGate, OneTurnAtATimeAmongManyWaiters) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> turns{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        auto turn = InsertionGate::global().acquire(Clock::now() + 5s);
        ASSERT_TRUE(turn);
        const int now_inside = ++inside;
        most = std::max(most.load(), now_inside);
        std::this_thread::sleep_for(2ms);
        --inside;
        ++turns;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(turns.load(), 40);
}

// Ends the process's main-thread queue for good, so it stays the last test of this binary.
TEST(MainThreadHop, ClosingLoopAnswersTheClosingSentenceThenTheShellsRefusal) {
  auto waiting = std::async(std::launch::async, [] { return run_on_main([] { return Status{}; }); });
  std::this_thread::sleep_for(100ms);  // queued; no loop runs it
  shell::close_main_thread_queue();
  const Status dropped = waiting.get();
  EXPECT_EQ(dropped.error(),
            "QuillNote is closing and could not insert the text. Your dictation is saved in QuillNote.");
  const Status refused = run_on_main([] { return Status{}; });
  EXPECT_EQ(refused.error(), shell::kEventLoopStopped);
}

}  // namespace
}  // namespace quillnote::lib
