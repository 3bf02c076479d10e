// A callback slot that a library thread may call while another thread replaces
// or clears it. Clearing waits for a running call to return, and no call starts
// afterwards, so an owner may free what the callback points to once reset()
// has returned.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace kv::rtc {

template <class... Args>
class Callback {
 public:
  void set(std::function<void(Args...)> function) {
    std::lock_guard lock(mutex_);
    function_ = std::move(function);
  }
  void reset() { set(nullptr); }
  // Returns false when no function was set.
  bool operator()(Args... args) const {
    std::lock_guard lock(mutex_);
    if (!function_) return false;
    function_(args...);
    return true;
  }

 private:
  // Recursive: a callback may replace itself.
  mutable std::recursive_mutex mutex_;
  std::function<void(Args...)> function_;
};

}  // namespace kv::rtc
