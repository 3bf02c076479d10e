// Waits on one single-threaded executor (the main executor) until a number of
// tasks started from it have all reported done.
//
//   kv::WaitGroup group(executor);
//   group.add(); asio::co_spawn(executor, work(), [&group](auto...) { group.done(); });
//   co_await group.wait();
#pragma once

#include <asio.hpp>
#include <cstddef>
#include <memory>

namespace kv {

class WaitGroup {
 public:
  explicit WaitGroup(const asio::any_io_executor& executor)
      : state_(std::make_shared<State>(executor)) {}

  void add(std::size_t count = 1) { state_->count += count; }
  void done() {
    if (state_->count > 0 && --state_->count == 0) state_->timer.cancel();
  }
  std::size_t pending() const { return state_->count; }

  // Returns once the count is zero (at once when it already is).
  asio::awaitable<void> wait() {
    auto state = state_;
    while (state->count > 0) {
      state->timer.expires_at(asio::steady_timer::time_point::max());
      asio::error_code woken;
      co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, woken));
    }
  }

 private:
  struct State {
    explicit State(const asio::any_io_executor& executor) : timer(executor) {}
    std::size_t count = 0;
    asio::steady_timer timer;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kv
