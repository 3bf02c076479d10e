// The executor runtime: one shared io_context run by a few threads, a serial
// executor (strand) per service, and a worker pool for blocking work.
//
//   class Service {
//     kv::SerialExecutor exec_;
//    public:
//     asio::awaitable<int> operation(std::string arg) {
//       return exec_.run([this, arg]() -> asio::awaitable<int> {
//         auto call = [arg] { return blockingCall(arg); };
//         auto n = co_await kv::offload(std::move(call));
//         co_return n;   // resumed on exec_'s strand
//       });
//     }
//   };
//
// Every co_await inside an operation frees the strand, so other operations of
// the same service run meanwhile, one at a time. Look records up again by id
// after each co_await. A body runs inline on the calling thread until its first
// suspension when the strand is free.
//
// GCC 12 destroys a lambda or brace-initialised aggregate that is a temporary
// inside a co_await expression twice (its captures are released twice). Name
// such callables before awaiting:
//     auto work = [copy] { return blockingCall(copy); };   // right
//     co_await kv::offload(std::move(work));
//     co_await kv::offload([copy] { ... });                // wrong under GCC 12
// Lambdas that capture only references or trivially destructible values are
// unaffected, which is why the mistake hides.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kv {

class Runtime {
 public:
  struct Options {
    unsigned ioThreads = 0;      // 0: min(4, hardware threads), at least 2
    unsigned workerThreads = 0;  // 0: 16 (blocking calls mostly wait)
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();  // stops the loop and joins its threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime (started on first use).
  static Runtime& shared();

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }
  // Pool for blocking work (CUPS, curl, hashing, child processes).
  asio::thread_pool& workers() { return workers_; }
  // True on one of this runtime's loop threads.
  bool onLoopThread() const;

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool workers_;
  std::vector<std::thread> threads_;
};

using Strand = asio::strand<asio::io_context::executor_type>;

namespace detail {

// co_spawn needs a default-constructible result; carry values in an optional.
template <class T>
using Carrier = std::conditional_t<std::is_void_v<T>, void, std::optional<T>>;

template <class T, class Executor, class F, class Token = asio::use_awaitable_t<>>
asio::awaitable<T> spawnOn(Executor executor, F body, Token token = {}) {
  if constexpr (std::is_void_v<T>) {
    co_await asio::co_spawn(executor, std::move(body), token);
  } else {
    // Named, not a temporary inside the co_await expression: GCC 12 destroys
    // such temporaries twice.
    auto carry = [body = std::move(body)]() mutable -> asio::awaitable<std::optional<T>> {
      co_return std::optional<T>(co_await body());
    };
    auto carried = co_await asio::co_spawn(executor, std::move(carry), token);
    co_return std::move(*carried);
  }
}

template <class T>
struct AwaitableValue;
template <class T, class E>
struct AwaitableValue<asio::awaitable<T, E>> {
  using type = T;
};

}  // namespace detail

// A service's serial executor: operations run one at a time; every co_await
// inside one frees the strand for the next.
class SerialExecutor {
 public:
  explicit SerialExecutor(Runtime& runtime = Runtime::shared())
      : strand_(asio::make_strand(runtime.context())) {}
  explicit SerialExecutor(asio::io_context& context) : strand_(asio::make_strand(context)) {}

  const Strand& strand() const { return strand_; }
  bool runningHere() const { return strand_.running_in_this_thread(); }

  // Runs body (a callable returning asio::awaitable<T>) on the strand and
  // resumes the caller on its own executor. The callable is kept alive until
  // the operation ends, so its captures are safe to use across suspensions.
  // Cancellation of the caller reaches the body.
  template <class F>
  auto run(F body)
      -> asio::awaitable<typename detail::AwaitableValue<std::invoke_result_t<F&>>::type> {
    using T = typename detail::AwaitableValue<std::invoke_result_t<F&>>::type;
    return detail::spawnOn<T>(strand_, std::move(body));
  }

  // Starts body on the strand without waiting for it; a failure is passed to
  // onError (default: ignored).
  template <class F>
  void spawn(F body, std::function<void(std::exception_ptr)> onError = {}) {
    asio::co_spawn(strand_, std::move(body), [onError](std::exception_ptr error, auto&&...) {
      if (error && onError) onError(error);
    });
  }

 private:
  Strand strand_;
};

// Runs fn on the worker pool and resumes the awaiting coroutine on the executor
// it came from. fn gets copies, never a reference into a service's tables.
// Exceptions thrown by fn reach the awaiting coroutine.
//
// The caller's cancellation is not passed on: fn is one plain call that cannot
// be stopped half-way, and asio delivers a cancellation synchronously on the
// thread that emits it, which would touch the worker's coroutine state while
// it runs on another thread. A cancelled caller therefore resumes once fn has
// returned (e.g. the partner of `a && offload(...)` failing).
template <class F>
auto offload(F fn, Runtime& runtime = Runtime::shared())
    -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  return detail::spawnOn<R>(
      runtime.workers().get_executor(),
      [fn = std::move(fn)]() mutable -> asio::awaitable<R> {
        if constexpr (std::is_void_v<R>) {
          fn();
          co_return;
        } else {
          co_return fn();
        }
      },
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

// Cooperative cancellation across threads: cancel() may be called from any
// thread; sleeps that take the token end at once with operation_aborted, and
// long operations check cancelled() between steps.
class CancelToken {
 public:
  CancelToken();
  void cancel() const;
  bool cancelled() const;
  // Throws std::system_error(asio::error::operation_aborted) when cancelled.
  void throwIfCancelled() const;

  // Runs hook once when the token is cancelled (at once if it already is);
  // returns an id for removeHook. The hook runs on the cancelling thread.
  std::size_t addHook(std::function<void()> hook) const;
  void removeHook(std::size_t id) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Monotonic sleep on the calling coroutine's executor (frees a strand while it
// waits). Ends early with std::system_error(operation_aborted) when the
// coroutine is cancelled through asio's cancellation or the token is cancelled.
asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration);
asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration, CancelToken token);

// Runs an awaitable to completion on the runtime and returns its value or
// rethrows its exception (tests and headless modes; never on a loop thread,
// which would deadlock).
void checkNotOnLoopThread(Runtime& runtime);

template <class T>
T runBlocking(asio::awaitable<T> awaitable, Runtime& runtime = Runtime::shared()) {
  checkNotOnLoopThread(runtime);
  auto promise = std::make_shared<std::promise<detail::Carrier<T>>>();
  auto future = promise->get_future();
  asio::co_spawn(
      runtime.executor(),
      [awaitable = std::move(awaitable), promise]() mutable -> asio::awaitable<void> {
        try {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(awaitable);
            promise->set_value();
          } else {
            promise->set_value(std::optional<T>(co_await std::move(awaitable)));
          }
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
      },
      asio::detached);
  if constexpr (std::is_void_v<T>) {
    future.get();
  } else {
    return std::move(*future.get());
  }
}

}  // namespace kv
