// Where each command's body runs and how calls share the pools, with the shell's real worker pools.
#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include "commands/dispatch_support.h"
#include "commands/expected_rows.h"

namespace quillnote::testing {
namespace {

using namespace std::chrono_literals;

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Waits until `condition` holds or `limit` passes; answers whether it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class DispatchThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    pthread_setname_np(pthread_self(), "qn-test-main");
    host_->runtime = &runtime_;
  }
  void TearDown() override { runtime_.shutdown(5s); }

  shell::Runtime runtime_;
  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>();
};

TEST_F(DispatchThreads, EachRowRunsWhereItsRowSays) {
  std::mutex mutex;
  std::map<std::string, std::string> ran_on;
  host_->body = [&](lib::Command command, const lib::Call&) -> Result<Json> {
    std::lock_guard lock(mutex);
    ran_on[std::string(lib::command_table()[static_cast<std::size_t>(command)].name)] = thread_name();
    return Json(nullptr);
  };
  std::vector<std::shared_ptr<Answers>> answers;
  for (const auto& spec : lib::command_table()) {
    answers.push_back(std::make_shared<Answers>());
    ASSERT_TRUE(call(host_, std::string(spec.name), valid_arguments(spec), answers.back()));
    if (kRunsOnMainThread.count(std::string(spec.name)) != 0) {
      EXPECT_EQ(answers.back()->all().size(), 1u) << spec.name << " is answered before dispatch returns";
    }
  }
  ASSERT_TRUE(eventually([&] {
    return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a->all().size() == 1; });
  }));
  std::lock_guard lock(mutex);
  ASSERT_EQ(ran_on.size(), 37u);
  for (const auto& [name, thread] : ran_on) {
    EXPECT_EQ(thread, expected_thread(name, "qn-test-main")) << name;
  }
}

TEST_F(DispatchThreads, FiftyConcurrentCallsAreEachAnsweredOnceWithTheirOwnResult) {
  constexpr int kCalls = 50;
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  int most_inside = 0;
  host_->body = [&](lib::Command, const lib::Call& call) -> Result<Json> {
    std::unique_lock lock(mutex);
    most_inside = std::max(most_inside, ++inside);
    changed.notify_all();
    // Each call stays until all are inside together, so the answers can only come from concurrent tasks.
    changed.wait_for(lock, 10s, [&] { return most_inside == kCalls; });
    --inside;
    return Json(call.args.string("shortcut"));
  };
  std::vector<std::shared_ptr<Answers>> answers;
  for (int i = 0; i < kCalls; ++i) {
    answers.push_back(std::make_shared<Answers>());
    ASSERT_TRUE(call(host_, "wait_for_shortcut_release", {{"shortcut", std::to_string(i)}}, answers.back()));
  }
  ASSERT_TRUE(eventually([&] {
    return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return !a->all().empty(); });
  }));
  std::this_thread::sleep_for(50ms);  // a second answer, had one been sent, would have arrived by now
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(answers[i]->all(), std::vector<std::string>{R"({"ok":")" + std::to_string(i) + R"("})"});
  }
  EXPECT_EQ(most_inside, kCalls);
}

TEST_F(DispatchThreads, ASlowAsynchronousCallDoesNotHoldSynchronousOnes) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  host_->body = [&](lib::Command command, const lib::Call&) -> Result<Json> {
    if (command == lib::Command::start_meeting_capture) {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return release; });
    }
    return Json(true);
  };
  auto slow = std::make_shared<Answers>();
  ASSERT_TRUE(call(host_, "start_meeting_capture", {{"userId", "u"}}, slow));
  for (const char* quick : {"get_runtime_capabilities", "mac_accessibility_status", "list_audio_devices"}) {
    auto answers = std::make_shared<Answers>();
    ASSERT_TRUE(call(host_, quick, Json::object(), answers));
    EXPECT_EQ(answers->all(), std::vector<std::string>{R"({"ok":true})"}) << quick;
  }
  auto blocking = std::make_shared<Answers>();
  ASSERT_TRUE(call(host_, "get_meeting_context", Json::object(), blocking));
  EXPECT_TRUE(eventually([&] { return blocking->all().size() == 1; })) << "nor blocking work";
  EXPECT_TRUE(slow->all().empty());
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  EXPECT_TRUE(eventually([&] { return slow->all().size() == 1; }));
}

}  // namespace
}  // namespace quillnote::testing
