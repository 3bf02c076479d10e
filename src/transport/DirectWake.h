// A wake-up for a waiting task of the direct transport: a library thread (or
// the transport itself) calls notify() when something arrived, and the task's
// timed wait ends at once instead of at its next interval.
//
//   co_await wake->wait(20ms, task);   // ends early on wake->notify()
#pragma once

#include <asio.hpp>
#include <chrono>
#include <mutex>
#include <optional>

#include "base/Runtime.h"

namespace kv {

class DirectWake {
 public:
  // Any thread; cheap when nobody waits.
  void notify();
  // The peer bridge's notice: context is a DirectWake.
  static void notice(void* context);

  // Waits at most `longest`; ends at once when notify() came since the last
  // wait ended, early when it comes during the wait or the task is cancelled.
  // Never fails.
  asio::awaitable<void> wait(std::chrono::steady_clock::duration longest,
                             std::optional<CancelToken> task = std::nullopt);

 private:
  std::mutex mutex_;
  bool notified_ = false;
  std::optional<CancelToken> sleeping_;
};

}  // namespace kv
