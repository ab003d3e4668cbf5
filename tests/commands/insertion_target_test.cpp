// What the insertion-target commands keep, for every kind of front process and a failed lock holder.
#include <gtest/gtest.h>

#include "lib/insertion_target.h"

namespace quillnote::lib {
namespace {

constexpr std::int32_t kOwnPid = 100;

TEST(InsertionTarget, RememberKeepsTheFrontProcessOrNone) {
  InsertionTarget target;
  EXPECT_TRUE(remember_target(target, 42));
  EXPECT_EQ(*read_target(target), std::optional<std::int32_t>(42));
  EXPECT_TRUE(remember_target(target, kOwnPid)) << "the program itself in front is remembered too";
  EXPECT_EQ(*read_target(target), std::optional<std::int32_t>(kOwnPid));
  EXPECT_FALSE(remember_target(target, 0));
  EXPECT_EQ(*read_target(target), std::nullopt) << "no front process clears the target";
  EXPECT_FALSE(remember_target(target, -5));
  EXPECT_EQ(*read_target(target), std::nullopt);
}

TEST(InsertionTarget, FollowTakesOnlyAnotherProcess) {
  struct Case {
    std::optional<std::int32_t> stored;
    std::int32_t front;
    bool reset;
    bool answer;
    std::optional<std::int32_t> after;
  };
  const Case cases[] = {
      {std::nullopt, 42, false, true, 42},  {7, 42, true, true, 42},
      {7, kOwnPid, false, true, 7},         {std::nullopt, kOwnPid, false, false, std::nullopt},
      {7, kOwnPid, true, false, std::nullopt}, {7, 0, false, true, 7},
      {7, 0, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    InsertionTarget target;
    **target.pid.lock() = c.stored;
    EXPECT_EQ(follow_target(target, c.front, kOwnPid, c.reset), c.answer)
        << "stored " << c.stored.value_or(-1) << " front " << c.front << " reset " << c.reset;
    EXPECT_EQ(*read_target(target), c.after);
  }
}

TEST(InsertionTarget, APoisonedLockChangesNothing) {
  InsertionTarget target;
  **target.pid.lock() = 7;
  target.pid.poison();
  EXPECT_TRUE(remember_target(target, 42)) << "the usual answer, nothing stored";
  EXPECT_FALSE(remember_target(target, 0));
  EXPECT_FALSE(follow_target(target, 42, kOwnPid, false));
  const auto read = read_target(target);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Could not read the saved text cursor.");
}

}  // namespace
}  // namespace quillnote::lib
