// The main-thread executor of a process without a user interface: an Asio loop
// that the main thread runs. The application model and the diagnostic modes
// send it what must run on the main thread.
//
//   auto& loop = kv::MainLoop::shared();
//   asio::post(loop.executor(), [] { /* runs on the main thread */ });
//   auto names = co_await loop.call([] { return readNames(); });  // from any coroutine
//   loop.run();   // on the main thread: until stop()
#pragma once

#include <asio.hpp>
#include <atomic>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/Runtime.h"

namespace kv {

class MainLoop {
 public:
  MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // The process's loop, made on first use and never destroyed (work may still be
  // queued for it while the process ends).
  static MainLoop& shared();

  asio::any_io_executor executor() { return context_.get_executor(); }
  asio::io_context& context() { return context_; }

  // Runs queued work on the calling thread, which becomes the main thread, until
  // stop(); waits for work while there is none. Returns at once after a stop().
  void run();
  // Runs for ever; for processes that end through _exit from another thread.
  [[noreturn]] void runForever();
  // Ends run(); work still queued is not run.
  void stop();
  // True on the thread inside run().
  bool onMainThread() const;

  // Runs fn on the main thread and resumes the awaiting coroutine on its own
  // executor with fn's result (or its exception).
  template <class F>
  auto call(F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    return detail::spawnOn<R>(executor(), [fn = std::move(fn)]() mutable -> asio::awaitable<R> {
      if constexpr (std::is_void_v<R>) {
        fn();
        co_return;
      } else {
        co_return fn();
      }
    });
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::atomic<std::thread::id> mainThread_{};
};

}  // namespace kv
