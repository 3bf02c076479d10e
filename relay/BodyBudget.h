// The bytes that request bodies may hold in memory at once, across all
// connections. A body grows as its bytes arrive and takes each step of growth
// from the budget first; it gives everything back once its request is done.
//
//   BodyBudget budget(256 << 20);
//   if (budget.take(step)) { ... budget.give(step); }
#pragma once

#include <atomic>
#include <cstddef>

namespace kv::relay {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t bytes) : left_(bytes), size_(bytes) {}

  // False (and nothing taken) when fewer than bytes are left.
  bool take(std::size_t bytes) {
    std::size_t left = left_.load();
    while (left >= bytes) {
      if (left_.compare_exchange_weak(left, left - bytes)) return true;
    }
    return false;
  }
  void give(std::size_t bytes) { left_ += bytes; }
  std::size_t size() const { return size_; }
  std::size_t left() const { return left_.load(); }

 private:
  std::atomic<std::size_t> left_;
  std::size_t size_;
};

}  // namespace kv::relay
