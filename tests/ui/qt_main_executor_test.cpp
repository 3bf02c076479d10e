// The Qt main executor: work handed over before the event loop is attached
// waits and runs first, in order; work from other threads and timer
// completions run on the main thread; after detach nothing runs.
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "InterfaceHarness.h"
#include "QtTestApp.h"
#include "base/Runtime.h"
#include "ui/QtMainExecutor.h"

namespace kv::ui {
namespace {

using namespace std::chrono_literals;
using test::InterfaceHarness;

TEST(QtMainExecutor, WaitingWorkRunsInOrderOnceAttached) {
  QtMainExecutor executor;
  std::vector<int> order;
  // Each handler takes its own copy of i, because the loop has moved on by the time it runs.
  for (int i = 0; i < 5; ++i) asio::post(executor.executor(), [&order, i] { order.push_back(i); });
  // The condition is never true, so this waits out the 50 ms and gives a handler that runs too
  // early time to show.
  InterfaceHarness::runUntil([] { return false; }, 50ms);
  EXPECT_TRUE(order.empty()) << "nothing runs before attach";
  executor.attach();
  asio::post(executor.executor(), [&order] { order.push_back(5); });
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return order.size() == 6; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(QtMainExecutor, WorkFromOtherThreadsAndTimersRunsOnTheMainThread) {
  QtMainExecutor executor;
  executor.attach();
  auto main = std::this_thread::get_id();
  // Atomic, since a handler run on the wrong thread would count at the same time as others.
  std::atomic<int> onMain = 0, elsewhere = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        asio::post(executor.executor(),
                   [&] { (std::this_thread::get_id() == main ? onMain : elsewhere)++; });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  bool slept = false;
  // The closure needs a name: the coroutine reaches now, slept and main through it after resuming,
  // so a temporary would be gone by then.
  auto sleeper = [&]() -> asio::awaitable<void> {
    co_await sleepFor(30ms);
    slept = std::this_thread::get_id() == main;
  };
  asio::co_spawn(executor.executor(), sleeper(), asio::detached);
  // Adding both counters (4 threads × 50 posts = 200) lets misplaced work end the wait too, so the
  // check below reports it instead of a timeout.
  ASSERT_TRUE(InterfaceHarness::runUntil([&] { return onMain + elsewhere == 200 && slept; }));
  EXPECT_EQ(elsewhere, 0);
}

TEST(QtMainExecutor, NothingRunsAfterDetach) {
  QtMainExecutor executor;
  executor.attach();
  executor.detach();
  bool ran = false;
  asio::post(executor.executor(), [&] { ran = true; });
  // Without this wait the check would pass before a handler had its chance.
  InterfaceHarness::runUntil([] { return false; }, 50ms);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kv::ui
