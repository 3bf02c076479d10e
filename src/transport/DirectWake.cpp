#include "transport/DirectWake.h"

#include <utility>

namespace kv {

void DirectWake::notify() {
  std::optional<CancelToken> sleeping;
  {
    std::lock_guard lock(mutex_);
    notified_ = true;
    sleeping = sleeping_;
  }
  if (sleeping) sleeping->cancel();
}

void DirectWake::notice(void* context) {
  static_cast<DirectWake*>(context)->notify();
}

asio::awaitable<void> DirectWake::wait(std::chrono::steady_clock::duration longest,
                                       std::optional<CancelToken> task) {
  CancelToken sleep;
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(notified_, false)) co_return;
    sleeping_ = sleep;
  }
  std::size_t hook = task ? task->addHook([sleep] { sleep.cancel(); }) : 0;
  try {
    co_await sleepFor(longest, sleep);
  } catch (...) {
    // Woken or cancelled: either way the wait is over.
  }
  if (task) task->removeHook(hook);
  // What arrived until now is found by the caller's next look.
  std::lock_guard lock(mutex_);
  sleeping_.reset();
  notified_ = false;
}

}  // namespace kv
