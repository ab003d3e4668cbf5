#include "common/poison_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using quillnote::PoisonMutex;

TEST(PoisonMutex, HolderThatThrowsPoisonsTheLockForEveryone) {
  PoisonMutex<int> counter(1);
  EXPECT_THROW(
      {
        auto guard = counter.lock();
        ASSERT_TRUE(guard);
        **guard = 2;
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_TRUE(counter.is_poisoned());
  EXPECT_FALSE(counter.lock());
  // The lock itself was released: another thread can still ask and gets the same answer.
  std::thread([&] { EXPECT_FALSE(counter.lock()); }).join();
}

TEST(PoisonMutex, NormalReleaseAndExceptionsOutsideTheGuardLeaveItHealthy) {
  PoisonMutex<int> counter(0);
  try {
    throw std::runtime_error("outer");
  } catch (const std::exception&) {
    // A guard taken while an exception is already in flight must not poison on a normal release.
    auto guard = counter.lock();
    ASSERT_TRUE(guard);
    **guard += 1;
  }
  {
    auto guard = counter.lock();
    ASSERT_TRUE(guard);
    **guard += 1;
  }
  auto guard = counter.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 2);
}

}  // namespace
