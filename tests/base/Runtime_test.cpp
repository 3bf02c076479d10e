/*
 * Runs coroutines on real threads and timers and checks where they run, in which order, and how
 * they fail or are cancelled. Work enters through runBlocking, co_spawn or spawn; a SerialExecutor
 * runs the bodies given to it on its strand, so their stretches between two suspensions do not
 * overlap, while a body that waits lets others in. offload takes a call to a worker thread and
 * brings its result or exception back. Many bodies capture locals by reference, so a test has to
 * wait for them before it returns.
 */
#include "base/Runtime.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

namespace {

// A service whose operations record what they see.
class Recorder {
 public:
  explicit Recorder(kv::Runtime& runtime = kv::Runtime::shared()) : exec_(runtime) {}

  awaitable<void> slow(std::chrono::milliseconds wait) {
    return exec_.run([this, wait]() -> awaitable<void> {
      note("A start");
      co_await kv::sleepFor(wait);
      EXPECT_TRUE(exec_.runningHere());
      note("A end");
    });
  }

  awaitable<int> quick(int value) {
    return exec_.run([this, value]() -> awaitable<int> {
      note("B");
      co_return value * 2;
    });
  }

  // Called from the test's thread while the strand may be adding events, so it copies under the
  // lock; a reference would escape it.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  kv::SerialExecutor exec_;

 private:
  void note(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace

TEST(Runtime, LaterOperationRunsWhileEarlierOneWaits) {
  Recorder service;
  std::atomic<bool> aDone{false};
  asio::co_spawn(kv::Runtime::shared().executor(), service.slow(600ms),
                 [&](std::exception_ptr) { aDone = true; });
  // B is queued once A has started and must finish while A's timer runs.
  while (service.events().empty()) std::this_thread::sleep_for(1ms);
  auto start = Clock::now();
  int result = kv::runBlocking(service.quick(21));
  EXPECT_EQ(result, 42);
  // Had B waited for A's 600 ms timer, it would have missed the 500 ms limit and could have found
  // aDone set.
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_FALSE(aDone.load());
  while (!aDone) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(service.events(), (std::vector<std::string>{"A start", "B", "A end"}));
}

TEST(Runtime, OperationsOfOneServiceNeverOverlap) {
  kv::Runtime runtime({.ioThreads = 8, .workerThreads = 4});
  kv::SerialExecutor exec(runtime);
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  std::atomic<int> completed{0};
  std::atomic<int> offStrand{0};

  // Each segment between two suspensions counts itself in and out.
  auto segment = [&] {
    // ++inside returns the count with this segment in it, so 1 means alone. A failed exchange
    // loads the current maximum into seen, and the loop ends once that is at least now.
    int now = ++inside;
    int seen = maxInside.load();
    while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
    }
    for (int spin = 0; spin < 2000; ++spin) {
      // Tells the compiler that memory may change, so it keeps the otherwise empty loop; the time
      // spent here gives an overlap a chance to show.
      asm volatile("" ::: "memory");
    }
    --inside;
  };
  auto operation = [&](int i) -> awaitable<void> {
    return exec.run([&, i]() -> awaitable<void> {
      segment();
      // The wait goes from 0 to 300 microseconds, for i = 10 it is 3 * 50 = 150, so that
      // operations can come back in another order than they started.
      co_await kv::sleepFor(std::chrono::microseconds(i % 7 * 50));
      segment();
      co_await asio::post(asio::use_awaitable);
      segment();
      // A worker is not on the strand, so each call adds 1 and the 8 * 150 operations must bring
      // offStrand to 1200.
      co_await kv::offload([&] { offStrand += exec.runningHere() ? 0 : 1; }, runtime);
      segment();
      ++completed;
    });
  };

  constexpr int kCallers = 8, kPerCaller = 150;
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < kPerCaller; ++i)
        asio::co_spawn(runtime.executor(), operation(c * kPerCaller + i), asio::detached);
    });
  }
  for (auto& t : callers) t.join();
  // Joining the callers only proves that everything was started. The limit turns a lost operation
  // into a failed check instead of a hang.
  auto deadline = Clock::now() + 30s;
  while (completed < kCallers * kPerCaller && Clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(completed.load(), kCallers * kPerCaller);
  EXPECT_EQ(maxInside.load(), 1);
  EXPECT_EQ(offStrand.load(), kCallers * kPerCaller);
}

TEST(Runtime, SeparateServicesRunInParallel) {
  // The counter above would be meaningless if the loop ran on one thread only.
  kv::Runtime runtime({.ioThreads = 4, .workerThreads = 2});
  kv::SerialExecutor first(runtime), second(runtime);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto body = [&]() -> awaitable<void> {
    // Leave the starting thread first: a body runs inline until it suspends.
    co_await asio::post(asio::use_awaitable);
    ++inside;
    auto until = Clock::now() + 2s;
    // The body holds its thread without suspending, so both can be inside only if two loop threads
    // run them at once. Whichever sees it first sets overlapped, which also lets the other one
    // out.
    while (Clock::now() < until && !overlapped) {
      if (inside == 2) overlapped = true;
    }
    --inside;
  };
  auto both = [&]() -> awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await (first.run(body) && second.run(body));
  };
  kv::runBlocking(both(), runtime);
  EXPECT_TRUE(overlapped.load());
}

TEST(Runtime, OffloadRunsOffTheStrandAndResumesOnIt) {
  kv::SerialExecutor exec;
  struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
  };
  auto op = exec.run([&]() -> awaitable<int> {
    EXPECT_TRUE(exec.strand().running_in_this_thread());
    auto before = std::this_thread::get_id();
    std::thread::id worker;
    bool workerOnStrand = true, workerOnLoop = true;
    NoDefault result = co_await kv::offload([&worker, &workerOnStrand, &workerOnLoop, &exec] {
      worker = std::this_thread::get_id();
      workerOnStrand = exec.strand().running_in_this_thread();
      workerOnLoop = kv::Runtime::shared().onLoopThread();
      return NoDefault(7);
    });
    EXPECT_TRUE(exec.strand().running_in_this_thread());
    EXPECT_FALSE(workerOnStrand);
    EXPECT_FALSE(workerOnLoop);
    EXPECT_NE(worker, before);
    co_return result.value;
  });
  EXPECT_EQ(kv::runBlocking(std::move(op)), 7);
}

TEST(Runtime, FailuresReachTheCaller) {
  kv::SerialExecutor exec;
  auto failingOffload = exec.run([]() -> awaitable<void> {
    co_await kv::offload([]() -> int { throw std::runtime_error("worker failed"); });
  });
  // The inner try checks the message and throws on, because EXPECT_THROW itself looks only at the
  // type.
  EXPECT_THROW(
      {
        try {
          kv::runBlocking(std::move(failingOffload));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "worker failed");
          throw;
        }
      },
      std::runtime_error);

  auto failingBody = exec.run([]() -> awaitable<std::string> {
    throw std::logic_error("body failed");
    // Not reached, but co_return makes the lambda a coroutine. Without it the exception would
    // leave the plain call instead of travelling in the awaitable.
    co_return "unreached";
  });
  EXPECT_THROW(kv::runBlocking(std::move(failingBody)), std::logic_error);
}

TEST(Runtime, RunBlockingRefusesALoopThread) {
  std::atomic<bool> refused{false};
  auto nested = []() -> awaitable<int> { co_return 1; };
  // Waiting inside would block a loop thread that the nested coroutine may need, so the inner call
  // is refused with a logic_error. The lambda is called on the spot, and its closure lives until
  // the outer runBlocking has returned.
  kv::runBlocking([&]() -> awaitable<void> {
    try {
      kv::runBlocking(nested());
    } catch (const std::logic_error&) {
      refused = true;
    }
    co_return;
  }());
  EXPECT_TRUE(refused.load());
}

TEST(Runtime, CancelTokenEndsASleepFromAnotherThread) {
  kv::SerialExecutor exec;
  kv::CancelToken token;
  auto start = Clock::now();
  // The thread and the body hold copies of the token; cancelling one copy has to end a sleep that
  // waits on another.
  std::thread canceller([token] {
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  auto op = exec.run([token]() -> awaitable<void> { co_await kv::sleepFor(30s, token); });
  try {
    kv::runBlocking(std::move(op));
    ADD_FAILURE() << "the sleep was not cancelled";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  canceller.join();
  EXPECT_LT(Clock::now() - start, 5s);

  // A token cancelled before the sleep starts ends it at once.
  auto again = exec.run([token]() -> awaitable<void> { co_await kv::sleepFor(30s, token); });
  EXPECT_THROW(kv::runBlocking(std::move(again)), std::system_error);

  // An untouched token lets the sleep run its course.
  kv::CancelToken quiet;
  auto normal = exec.run([quiet]() -> awaitable<void> { co_await kv::sleepFor(20ms, quiet); });
  EXPECT_NO_THROW(kv::runBlocking(std::move(normal)));
}

TEST(Runtime, CancelRacingTheStartOfASleepIsNeverLost) {
  // Cancel at every moment around the start of the wait; each sleep must end.
  kv::Runtime runtime({.ioThreads = 4, .workerThreads = 2});
  for (int round = 0; round < 200; ++round) {
    kv::CancelToken token;
    std::atomic<bool> done{false};
    asio::co_spawn(runtime.executor(), kv::sleepFor(30s, token),
                   [&](std::exception_ptr) { done = true; });
    // Odd rounds offer the loop a head start, so that cancel can fall before or after the wait has
    // begun. A lost one would leave the sleep running for 30 s, far past the 5 s limit.
    if (round % 2) std::this_thread::yield();
    token.cancel();
    auto deadline = Clock::now() + 5s;
    while (!done && Clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(done.load()) << "round " << round;
  }
}

TEST(Runtime, AsioCancellationReachesTheOperationBody) {
  kv::SerialExecutor exec;
  std::atomic<bool> aborted{false};
  auto longOperation = [&]() -> awaitable<void> {
    return exec.run([&]() -> awaitable<void> {
      try {
        co_await kv::sleepFor(30s);
      } catch (const std::system_error& e) {
        aborted = e.code() == asio::error::operation_aborted;
        throw;
      }
    });
  };
  auto start = Clock::now();
  auto race = [&]() -> awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    // || cancels the slower side once the other has finished and still waits for it to end, so
    // aborted is set by the time race returns.
    co_await (longOperation() || kv::sleepFor(50ms));
  };
  kv::runBlocking(race());
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(aborted.load());
}

// The partner of an offloaded call fails while the call runs on a worker: the
// caller resumes with the failure only once the call has returned, and the
// cancellation never reaches into the worker's coroutine (under
// ThreadSanitizer, passing it on showed as a data race on asio's
// cancellation state). Many rounds at once on several threads.
TEST(Runtime, AnOffloadedCallWhosePartnerFailsRunsToItsEnd) {
  kv::Runtime runtime({.ioThreads = 4, .workerThreads = 4});
  constexpr int rounds = 400;
  std::atomic<int> resumedEarly{0}, failuresSeen{0};
  auto round = [&]() -> awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto failing = []() -> awaitable<int> {
      co_await kv::sleepFor(100us);
      throw std::runtime_error("partner failed");
    };
    auto call = [finished] {
      std::this_thread::sleep_for(400us);
      *finished = true;
      return 1;
    };
    try {
      // && cancels its other side as soon as one fails: the partner fails after about 100
      // microseconds, while the call needs at least 400 once it has a worker. Resuming before the
      // call has returned would find finished false and count as early.
      co_await (failing() && kv::offload(call, runtime));
    } catch (const std::runtime_error&) {
      ++failuresSeen;
    }
    if (!*finished) ++resumedEarly;
  };
  auto all = [&]() -> awaitable<void> {
    std::vector<std::shared_ptr<kv::SerialExecutor>> services;
    for (int i = 0; i < rounds; ++i)
      services.push_back(std::make_shared<kv::SerialExecutor>(runtime));
    auto left = std::make_shared<std::atomic<int>>(rounds);
    // Separate executors let the rounds run side by side; on one strand they would take turns.
    // services has to stay until left reaches 0, since the bodies run on its strands.
    for (auto& service : services) {
      service->spawn([&round, left]() -> awaitable<void> {
        co_await round();
        --*left;
      });
    }
    while (*left > 0) co_await kv::sleepFor(2ms);
  };
  kv::runBlocking(all(), runtime);
  EXPECT_EQ(failuresSeen.load(), rounds);
  EXPECT_EQ(resumedEarly.load(), 0);
}

TEST(Runtime, SpawnRunsOnTheStrandAndReportsFailures) {
  kv::SerialExecutor exec;
  std::promise<bool> ranOnStrand;
  exec.spawn([&]() -> awaitable<void> {
    co_await kv::sleepFor(1ms);
    ranOnStrand.set_value(exec.runningHere());
  });
  EXPECT_TRUE(ranOnStrand.get_future().get());

  std::promise<std::string> failure;
  exec.spawn(
      []() -> awaitable<int> {
        throw std::runtime_error("spawned failure");
        co_return 0;
      },
      [&](std::exception_ptr error) {
        // An exception_ptr cannot be read directly; rethrowing it is the way to its text.
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          failure.set_value(e.what());
        }
      });
  EXPECT_EQ(failure.get_future().get(), "spawned failure");
}
