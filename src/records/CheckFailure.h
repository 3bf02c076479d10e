// A check of a record failed with one case of a small failure enumeration. The
// failure carries no text of its own: what it means is the caller's decision
// (a missing grant, a refused registry), and no input ever reaches an error.
#pragma once

#include <exception>

namespace kv {

// Failure is an enumeration with a function `const char* failureName(Failure)`
// found by argument-dependent lookup.
template <class Failure>
class CheckFailure : public std::exception {
 public:
  explicit CheckFailure(Failure failure) : failure_(failure) {}
  Failure failure() const noexcept { return failure_; }
  const char* what() const noexcept override { return failureName(failure_); }

 private:
  Failure failure_;
};

}  // namespace kv
