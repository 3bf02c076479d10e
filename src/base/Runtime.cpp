#include "base/Runtime.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace kv {

namespace {

unsigned defaultIoThreads() {
  unsigned hardware = std::thread::hardware_concurrency();
  return std::clamp(hardware, 2u, 4u);
}

// Set on the loop threads of a runtime, so runBlocking can refuse to wait on
// the loop it would block.
thread_local const Runtime* currentLoop = nullptr;

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : guard_(asio::make_work_guard(context_)),
      workers_(options.workerThreads ? options.workerThreads : 16) {
  unsigned count = options.ioThreads ? options.ioThreads : defaultIoThreads();
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    threads_.emplace_back([this] {
      currentLoop = this;
      context_.run();
    });
  }
}

Runtime::~Runtime() {
  guard_.reset();
  context_.stop();
  for (auto& thread : threads_) thread.join();
  workers_.stop();
  workers_.join();
}

Runtime& Runtime::shared() {
  static Runtime runtime;
  return runtime;
}

bool Runtime::onLoopThread() const {
  return currentLoop == this;
}

void checkNotOnLoopThread(Runtime& runtime) {
  if (runtime.onLoopThread())
    throw std::logic_error("runBlocking called on a thread of the runtime it waits for");
}

struct CancelToken::State {
  std::mutex mutex;
  bool cancelled = false;
  std::size_t nextId = 1;
  std::map<std::size_t, std::function<void()>> hooks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  std::map<std::size_t, std::function<void()>> hooks;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    hooks.swap(state_->hooks);
  }
  for (auto& [id, hook] : hooks) hook();
}

bool CancelToken::cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

void CancelToken::throwIfCancelled() const {
  if (cancelled()) throw std::system_error(asio::error::operation_aborted);
}

std::size_t CancelToken::addHook(std::function<void()> hook) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      std::size_t id = state_->nextId++;
      state_->hooks.emplace(id, std::move(hook));
      return id;
    }
  }
  hook();
  return 0;
}

void CancelToken::removeHook(std::size_t id) const {
  std::lock_guard lock(state_->mutex);
  state_->hooks.erase(id);
}

asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration, CancelToken token) {
  token.throwIfCancelled();
  // The timer lives on a strand of its own: cancel() may come from any thread,
  // and a timer may only be touched on one thread at a time. The flag is read
  // on that strand before the wait starts, so a cancel that comes before the
  // wait is never missed.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto timer = std::make_shared<asio::steady_timer>(strand, duration);
  std::size_t hook = token.addHook([strand, weak = std::weak_ptr(timer)] {
    asio::post(strand, [weak] {
      if (auto timer = weak.lock()) timer->cancel();
    });
  });
  // Named, not a temporary inside the co_await expression: GCC 12 destroys
  // such temporaries twice.
  auto wait = [timer, token]() -> asio::awaitable<void> {
    token.throwIfCancelled();
    co_await timer->async_wait(asio::use_awaitable);
  };
  std::exception_ptr failure;
  try {
    co_await asio::co_spawn(strand, std::move(wait), asio::use_awaitable);
  } catch (...) {
    failure = std::current_exception();
  }
  token.removeHook(hook);
  if (failure) std::rethrow_exception(failure);
  token.throwIfCancelled();
}

}  // namespace kv
