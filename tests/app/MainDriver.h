// The main executor of a model test, driven by the test thread itself: either
// an io_context that the test thread runs (as the headless program does) or a
// queue of posted functions that the test thread pumps by hand (as Qt's event
// loop does). The test thread is the main thread, so the test reads the
// model's fields directly between steps.
//
//   auto driver = makeMainDriver(GetParam());
//   auto model = ApplicationModel::create({.home = driver->executor(), ...});
//   driver->await(model->checkRelays());
//   driver->runUntil([&] { return !model->busy(); });
#pragma once

#include <asio.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/PostingContext.h"

namespace kv::test {

enum class MainKind { ioContext, pumped };

inline std::string mainKindName(MainKind kind) {
  return kind == MainKind::ioContext ? "IoContext" : "Pumped";
}

class MainDriver {
 public:
  virtual ~MainDriver() = default;
  virtual asio::any_io_executor executor() = 0;
  // Runs at most one piece of ready work, waiting up to `wait` for one.
  virtual void runOne(std::chrono::milliseconds wait) = 0;

  // Runs work until done() holds; false when the time ran out.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      runOne(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Runs work for a while (to see that something does not happen).
  void runFor(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) runOne(std::chrono::milliseconds(10));
  }

  // Starts an operation on the main executor and runs work until it ends;
  // returns its value or rethrows its failure.
  template <class T>
  T await(asio::awaitable<T> operation,
          std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto outcome = start(std::move(operation));
    if (!runUntil([&] { return outcome->finished; }, timeout))
      throw std::runtime_error("operation did not end in time");
    return outcome->take();
  }

  template <class T>
  struct Outcome {
    bool finished = false;
    std::exception_ptr failure;
    std::optional<T> value;
    T take() {
      if (failure) std::rethrow_exception(failure);
      return std::move(*value);
    }
  };
  template <class T>
  std::shared_ptr<Outcome<T>> start(asio::awaitable<T> operation) {
    auto outcome = std::make_shared<Outcome<T>>();
    asio::co_spawn(executor(), std::move(operation), [outcome](std::exception_ptr e, T value) {
      outcome->failure = e;
      outcome->value = std::move(value);
      outcome->finished = true;
    });
    return outcome;
  }
  struct VoidOutcome {
    bool finished = false;
    std::exception_ptr failure;
    void take() {
      if (failure) std::rethrow_exception(failure);
    }
  };
  std::shared_ptr<VoidOutcome> start(asio::awaitable<void> operation) {
    auto outcome = std::make_shared<VoidOutcome>();
    asio::co_spawn(executor(), std::move(operation), [outcome](std::exception_ptr e) {
      outcome->failure = e;
      outcome->finished = true;
    });
    return outcome;
  }
  void await(asio::awaitable<void> operation,
             std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto outcome = start(std::move(operation));
    if (!runUntil([&] { return outcome->finished; }, timeout))
      throw std::runtime_error("operation did not end in time");
    outcome->take();
  }
};

// The headless way: an io_context whose only runner is the test thread.
//
// Teardown: worker threads hold tracked copies of the executor for a moment
// after their last completion, and timers of loops that end at their next pass
// may still wait. The context runs until it is out of work, and is then left
// allocated: a worker may still be leaving a scheduler call.
class IoContextDriver : public MainDriver {
 public:
  IoContextDriver()
      : context_(std::make_unique<asio::io_context>()), guard_(context_->get_executor()) {}
  ~IoContextDriver() override {
    guard_.reset();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!context_->stopped() && std::chrono::steady_clock::now() < deadline)
      context_->run_for(std::chrono::milliseconds(50));
    (void)context_.release();
  }
  asio::any_io_executor executor() override { return context_->get_executor(); }
  void runOne(std::chrono::milliseconds wait) override {
    if (context_->stopped()) context_->restart();
    context_->run_one_for(wait);
  }

 private:
  std::unique_ptr<asio::io_context> context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

// The toolkit's way: posted functions wait in a queue until the loop's thread
// takes them up. Teardown runs the queue until it stays empty for a while; the
// context and its queue are then left allocated, since a worker may still be
// inside the poster.
class PumpedDriver : public MainDriver {
 public:
  PumpedDriver() : queue_(std::make_shared<Queue>()) {
    context_ = std::make_unique<PostingContext>([queue = queue_](PostingContext::Task task) {
      {
        std::lock_guard lock(queue->mutex);
        queue->tasks.push_back(std::move(task));
      }
      queue->ready.notify_one();
    });
  }
  ~PumpedDriver() override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto quietSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline &&
           std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(300)) {
      if (runTask(std::chrono::milliseconds(20))) quietSince = std::chrono::steady_clock::now();
    }
    (void)context_.release();
  }
  asio::any_io_executor executor() override { return context_->executor(); }
  void runOne(std::chrono::milliseconds wait) override { runTask(wait); }

 private:
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<PostingContext::Task> tasks;
  };
  bool runTask(std::chrono::milliseconds wait) {
    PostingContext::Task task;
    {
      std::unique_lock lock(queue_->mutex);
      if (!queue_->ready.wait_for(lock, wait, [&] { return !queue_->tasks.empty(); })) return false;
      task = std::move(queue_->tasks.front());
      queue_->tasks.pop_front();
    }
    task();
    return true;
  }
  std::shared_ptr<Queue> queue_;
  std::unique_ptr<PostingContext> context_;
};

inline std::unique_ptr<MainDriver> makeMainDriver(MainKind kind) {
  if (kind == MainKind::ioContext) return std::make_unique<IoContextDriver>();
  return std::make_unique<PumpedDriver>();
}

}  // namespace kv::test
