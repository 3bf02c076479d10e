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
class IoContextDriver : public MainDriver {
 public:
  IoContextDriver() : guard_(context_.get_executor()) {}
  asio::any_io_executor executor() override { return context_.get_executor(); }
  void runOne(std::chrono::milliseconds wait) override {
    if (context_.stopped()) context_.restart();
    context_.run_one_for(wait);
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

// The toolkit's way: posted functions wait in a queue until the loop's thread
// takes them up.
class PumpedDriver : public MainDriver {
 public:
  PumpedDriver()
      : context_(std::make_unique<PostingContext>([this](PostingContext::Task task) {
          {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
          }
          ready_.notify_one();
        })) {}
  ~PumpedDriver() override {
    context_.reset();
    // Tasks posted while the services shut down are dropped unrun.
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  asio::any_io_executor executor() override { return context_->executor(); }
  void runOne(std::chrono::milliseconds wait) override {
    PostingContext::Task task;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_for(lock, wait, [&] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<PostingContext::Task> queue_;
  std::unique_ptr<PostingContext> context_;
};

inline std::unique_ptr<MainDriver> makeMainDriver(MainKind kind) {
  if (kind == MainKind::ioContext) return std::make_unique<IoContextDriver>();
  return std::make_unique<PumpedDriver>();
}

}  // namespace kv::test
