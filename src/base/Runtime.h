// The executor runtime: one shared io_context run by a few threads, a serial
// executor (strand) per service, and worker pools for blocking work.
//
//   class Service {
//     kv::SerialExecutor exec_;
//    public:
//     asio::awaitable<int> operation(std::string arg) {
//       return exec_.run([this, arg]() -> asio::awaitable<int> {
//         auto n = co_await kv::offload([arg] { return blockingCall(arg); });
//         co_return n;   // resumed on exec_'s strand
//       });
//     }
//   };
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>

namespace kv {

class Runtime {
 public:
  // The process-wide runtime (started on first use).
  static Runtime& shared();
  asio::io_context& context();
  asio::any_io_executor executor();
  // Pool for blocking work (CUPS, curl, hashing, child processes).
  asio::thread_pool& workers();
};

using Strand = asio::strand<asio::io_context::executor_type>;

// A service's serial executor: operations run one at a time; every co_await
// inside one frees the strand for the next.
class SerialExecutor {
 public:
  explicit SerialExecutor(asio::io_context& context = Runtime::shared().context());
  Strand& strand();
  // Runs body on the strand and resumes the caller on its own executor.
  template <class T>
  asio::awaitable<T> run(std::function<asio::awaitable<T>()> body);
};

// Runs fn on the worker pool and resumes the awaiting coroutine on the executor
// it came from. fn gets copies, never a reference into a service's tables.
template <class F>
auto offload(F fn) -> asio::awaitable<std::invoke_result_t<F>>;

// Monotonic sleep; cancellable through asio's cancellation.
asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration);

// Runs an awaitable to completion on the shared runtime and returns its value or
// rethrows its exception (tests and headless modes; never on a runtime thread).
template <class T>
T runBlocking(asio::awaitable<T> awaitable);

}  // namespace kv
