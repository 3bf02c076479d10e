/*
 * Reads wall time through a replaceable function, by default the system clock, and supplies a
 * hand-driven source whose time sits behind a mutex in shared state.
 */
#include "base/Clock.h"

#include <chrono>
#include <mutex>

namespace kv {

Clock::Clock() : source_(&Clock::systemNow) {}

Clock::Clock(Source source) : source_(std::move(source)) {}

double Clock::systemNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

struct ManualClock::State {
  mutable std::mutex mutex;
  double now;
};

ManualClock::ManualClock(double start) : state_(std::make_shared<State>()) {
  state_->now = start;
}

void ManualClock::set(double seconds) {
  std::lock_guard lock(state_->mutex);
  state_->now = seconds;
}

void ManualClock::advance(double seconds) {
  std::lock_guard lock(state_->mutex);
  state_->now += seconds;
}

double ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

Clock ManualClock::clock() const {
  // Captures the shared state rather than this, so the returned Clock sees later set and advance
  // calls and stays usable after the ManualClock is gone.
  return Clock([state = state_] {
    std::lock_guard lock(state->mutex);
    return state->now;
  });
}

}  // namespace kv
