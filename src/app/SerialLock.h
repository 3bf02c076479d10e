// A first-come, first-served lock for coroutines of one single-threaded
// executor (the main executor): holders run one at a time, waiters in the
// order they asked, and waiting frees the executor for other work.
//
//   auto hold = co_await lock.acquire();   // released when `hold` goes
#pragma once

#include <asio.hpp>
#include <deque>
#include <memory>
#include <utility>

namespace kv {

class SerialLock {
 private:
  struct State {
    bool held = false;
    std::deque<std::shared_ptr<asio::steady_timer>> waiters;

    void handOver() {
      if (waiters.empty()) {
        held = false;
        return;
      }
      auto next = std::move(waiters.front());
      waiters.pop_front();
      next->cancel();  // stays held: ownership passes to that waiter
    }
  };

 public:
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept : lock_(std::exchange(other.lock_, {})) {}
    Hold& operator=(Hold&& other) noexcept {
      if (this != &other) {
        release();
        lock_ = std::exchange(other.lock_, {});
      }
      return *this;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    // Hands the lock to the next waiter now (or frees it).
    void release() {
      if (auto lock = std::exchange(lock_, {})) lock->handOver();
    }
    bool holds() const { return static_cast<bool>(lock_); }

   private:
    friend class SerialLock;
    explicit Hold(std::shared_ptr<SerialLock::State> lock) : lock_(std::move(lock)) {}
    std::shared_ptr<SerialLock::State> lock_;
  };

  SerialLock() : state_(std::make_shared<State>()) {}
  SerialLock(const SerialLock&) = delete;
  SerialLock& operator=(const SerialLock&) = delete;

  // Waits for the lock on the calling coroutine's executor.
  asio::awaitable<Hold> acquire() {
    auto state = state_;
    if (!state->held) {
      state->held = true;
      co_return Hold(state);
    }
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                      asio::steady_timer::time_point::max());
    state->waiters.push_back(timer);
    asio::error_code woken;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, woken));
    // The holder handed the lock over before it woke this waiter.
    co_return Hold(state);
  }

  bool held() const { return state_->held; }
  std::size_t waiting() const { return state_->waiters.size(); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kv
