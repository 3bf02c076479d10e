// The small pieces the model runs on: change signals, the first-come lock, the
// wait group, and timers on an executor over a hand-pumped queue.
#include <gtest/gtest.h>

#include "app/MainDriver.h"
#include "app/SerialLock.h"
#include "app/Signal.h"
#include "app/WaitGroup.h"
#include "base/Runtime.h"

namespace kv::test {
namespace {

TEST(Signal, SlotsMayDisconnectThemselvesAndOthersWhileCalled) {
  Signal<int> signal;
  std::vector<std::string> heard;
  Subscription second;
  Subscription first = signal.connect([&](int n) {
    heard.push_back("first " + std::to_string(n));
    second.reset();  // not called later in this emit
  });
  second = signal.connect([&](int n) { heard.push_back("second " + std::to_string(n)); });
  Subscription late;
  Subscription third = signal.connect([&](int n) {
    heard.push_back("third " + std::to_string(n));
    if (!late.connected()) late = signal.connect([&](int) { heard.push_back("late"); });
  });
  signal.emit(1);
  EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "third 1"}));
  heard.clear();
  signal.emit(2);
  EXPECT_EQ(heard, (std::vector<std::string>{"first 2", "third 2", "late"}));
  // A subscription outliving its signal is harmless.
  auto outliving = std::make_unique<Signal<>>();
  Subscription kept = outliving->connect([] {});
  outliving.reset();
  kept.reset();
}

class Pieces : public ::testing::TestWithParam<MainKind> {};

TEST_P(Pieces, LockHoldersRunInTheOrderTheyAsked) {
  auto driver = makeMainDriver(GetParam());
  SerialLock lock;
  std::vector<std::string> trace;
  auto holder = [&](std::string name) -> asio::awaitable<void> {
    auto hold = co_await lock.acquire();
    trace.push_back(name + " in");
    co_await sleepFor(std::chrono::milliseconds(5));
    trace.push_back(name + " out");
  };
  std::vector<std::shared_ptr<MainDriver::VoidOutcome>> runs;
  for (auto name : {"a", "b", "c", "d"}) runs.push_back(driver->start(holder(name)));
  ASSERT_TRUE(driver->runUntil([&] { return runs.back()->finished; }));
  EXPECT_EQ(trace, (std::vector<std::string>{"a in", "a out", "b in", "b out", "c in", "c out",
                                             "d in", "d out"}));
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.waiting(), 0u);
}

TEST_P(Pieces, WaitGroupWaitsForEveryTask) {
  auto driver = makeMainDriver(GetParam());
  auto executor = driver->executor();
  WaitGroup group(executor);
  int finished = 0;
  auto waiter = [&]() -> asio::awaitable<void> {
    for (int delay : {30, 10, 20}) {
      group.add();
      // The delay is a parameter, not a capture: the coroutine outlives this
      // loop pass and its closure, but keeps its own copies of parameters.
      auto work = [](int delay) -> asio::awaitable<void> {
        co_await sleepFor(std::chrono::milliseconds(delay));
      };
      asio::co_spawn(executor, work(delay), [&](std::exception_ptr) {
        ++finished;
        group.done();
      });
    }
    co_await group.wait();
    EXPECT_EQ(finished, 3);
    co_await group.wait();  // nothing pending: at once
  };
  driver->await(waiter());
  EXPECT_EQ(group.pending(), 0u);
}

TEST_P(Pieces, OffloadedWorkComesBackToTheMainThread) {
  auto driver = makeMainDriver(GetParam());
  auto mainThread = std::this_thread::get_id();
  auto body = [&]() -> asio::awaitable<bool> {
    auto work = [] { return std::this_thread::get_id(); };
    auto worker = co_await offload(std::move(work));
    co_return worker != mainThread&& std::this_thread::get_id() == mainThread;
  };
  EXPECT_TRUE(driver->await(body()));
}

INSTANTIATE_TEST_SUITE_P(Main, Pieces, ::testing::Values(MainKind::ioContext, MainKind::pumped),
                         [](const auto& info) { return mainKindName(info.param); });

}  // namespace
}  // namespace kv::test
