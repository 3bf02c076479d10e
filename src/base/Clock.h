// Wall-clock time as the records carry it: seconds since 1970 as a double.
// Injectable so that tests can pin "now"; waits use monotonic timers instead
// (see Runtime.h).
#pragma once

#include <functional>
#include <memory>

namespace kv {

class Clock {
 public:
  using Source = std::function<double()>;

  // The system's real-time clock.
  Clock();
  explicit Clock(Source source);

  double now() const { return source_(); }

  static double systemNow();

 private:
  Source source_;
};

// A clock that stands still until told to move; copies share one time.
class ManualClock {
 public:
  explicit ManualClock(double start = 1'700'000'000.0);
  void set(double seconds);
  void advance(double seconds);
  double now() const;
  Clock clock() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kv
