// Runs a callable when the scope ends, however it ends (also when a coroutine
// frame is destroyed while suspended). Used to reset guard flags.
//
//   busy_ = true;
//   ScopeGuard reset([this] { busy_ = false; });
#pragma once

#include <utility>

namespace kv {

template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F action) : action_(std::move(action)) {}
  ~ScopeGuard() { action_(); }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  F action_;
};

}  // namespace kv
