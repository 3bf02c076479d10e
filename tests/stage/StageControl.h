// The careful part of the staging behind scripts/run, in one place:
// - a stop signal (Ctrl+C, SIGTERM, SIGHUP) is only noted by its handler;
//   every wait looks at the note and ends the run the ordinary way, so the
//   staged world's destructors stop what it started (by process id) and
//   remove its folders; a second signal cannot cut that clean-up short;
// - every wait has a deadline;
// - each step of the run has a name, so that a failure says which one failed.
//
//   kv::stage::noteStopSignals();
//   kv::stage::Steps steps(stdout);
//   steps.run("relays", [&] { ...; return "print1 http://127.0.0.1:41234"; });
//   kv::stage::waitFor([&] { return ready(); }, 60s, "the queue did not appear");
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

namespace kv::stage {

// Thrown by a wait once a stop signal has come.
class StopRequested : public std::runtime_error {
 public:
  StopRequested() : std::runtime_error("stopped by a signal") {}
};

// A step that failed; what() is the reason as it came, perhaps several lines
// (a log's tail), summary() its first line.
class StepFailed : public std::runtime_error {
 public:
  StepFailed(std::string step, const std::string& reason)
      : std::runtime_error(reason), step_(std::move(step)) {}
  const std::string& step() const { return step_; }
  std::string summary() const;

 private:
  std::string step_;
};

// Installs the handlers of SIGINT, SIGTERM and SIGHUP (and ignores SIGPIPE, so
// a closed output cannot end the run before its clean-up).
void noteStopSignals();
bool stopRequested();
// Throws StopRequested when a stop signal has come.
void checkStop();

// Polls condition every interval until it holds; throws std::runtime_error
// with failure once timeout has passed, StopRequested on a stop signal.
void waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             const std::string& failure,
             std::chrono::milliseconds interval = std::chrono::milliseconds(50));
// Sleeps for a while, ending early (StopRequested) on a stop signal.
void pause(std::chrono::milliseconds time);

// Seconds since a point of the steady clock.
double secondsSince(std::chrono::steady_clock::time_point start);

class Steps {
 public:
  explicit Steps(std::FILE* out) : out_(out) {}
  // Runs one step; on success prints its name, the summary body returns and
  // its time. Any exception but StopRequested becomes StepFailed naming it.
  void run(const std::string& name, const std::function<std::string()>& body);
  // The step that runs (or ran last).
  const std::string& current() const { return current_; }

 private:
  std::FILE* out_;
  std::string current_;
};

}  // namespace kv::stage
