#include "native/common/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(Guarded, CountsUnderContention) {
  Guarded<long> counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        auto g = counter.lock();
        ASSERT_FALSE(g.broken());
        ++*g;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*counter.lock(), 80000);
  EXPECT_FALSE(counter.broken());
}

TEST(Guarded, HolderThatThrowsOnAnotherThreadBreaksItForGood) {
  Guarded<std::vector<std::string>> log;
  std::thread failing([&] {
    try {
      auto g = log.lock();
      g->push_back("half");
      throw std::runtime_error("failed while holding the lock");
    } catch (const std::runtime_error&) {
    }
  });
  failing.join();
  EXPECT_TRUE(log.broken());
  // Still usable: another thread takes and releases it and sees the flag.
  std::thread reader([&] {
    auto g = log.lock();
    EXPECT_TRUE(g.broken());
    EXPECT_EQ(g->size(), 1u);
  });
  reader.join();
  { auto g = log.lock(); }
  EXPECT_TRUE(log.lock().broken());
}

TEST(Guarded, ExceptionThrownAndCaughtInsideTheHolderDoesNotBreakIt) {
  Guarded<int> value;
  {
    auto g = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
    *g = 1;
  }
  EXPECT_FALSE(value.broken());
}

TEST(Guarded, GuardTakenDuringUnwindingOfAnOuterExceptionIsNotBlamed) {
  // A destructor that runs while some other exception unwinds may take and
  // release the lock normally; only leaving by a new exception breaks it.
  Guarded<int> value;
  struct Cleanup {
    Guarded<int>* v;
    ~Cleanup() {
      auto g = v->lock();
      *g = 2;
    }
  };
  try {
    Cleanup c{&value};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.broken());
  EXPECT_EQ(*value.lock(), 2);
}

TEST(Guarded, WaitersBlockUntilTheHolderReleases) {
  Guarded<std::vector<int>> order;
  auto first = std::make_unique<decltype(order.lock())>(order.lock());
  std::thread waiter([&] { order.lock()->push_back(2); });
  (*first)->push_back(1);
  first.reset();
  waiter.join();
  EXPECT_EQ(*order.lock(), (std::vector<int>{1, 2}));
}

TEST(SleepUnlessStopped, SleepsTheWholeDelayWithoutAStop) {
  std::stop_source never;
  EXPECT_TRUE(sleep_unless_stopped(never.get_token(), std::chrono::milliseconds(1)));
  EXPECT_TRUE(sleep_unless_stopped(never.get_token(), std::chrono::milliseconds(0)));
}

// A stop request from another thread ends an hour's sleep: the sleeper is
// joined (a lost wake-up would leave the join waiting), and its sleep says
// it was cut short. A stop given before the sleep ends it at once.
TEST(SleepUnlessStopped, AStopEndsTheSleep) {
  std::atomic<int> full_sleeps{0};
  for (int i = 0; i < 20; ++i) {
    std::jthread sleeper([&](std::stop_token stop) {
      if (sleep_unless_stopped(stop, std::chrono::hours(1))) ++full_sleeps;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));  // stopped at varying points
  }
  EXPECT_EQ(full_sleeps, 0);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(sleep_unless_stopped(stopped.get_token(), std::chrono::hours(1)));
}

}  // namespace
}  // namespace velmora
