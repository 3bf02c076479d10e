// Runs a program as a child process the safe way: posix_spawn with an explicit
// argument vector and environment (no shell, no PATH search), standard input
// and standard error on /dev/null, standard output collected up to a bound or
// discarded. A watchdog sends SIGTERM when the time is up and SIGKILL after a
// grace period; the child is always reaped.
//
// run() blocks; from a service call it through kv::offload.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kv {

struct ChildProcessOptions {
  // argv[0] is the program's path; it must contain a '/' (no PATH search).
  std::vector<std::string> argv;
  // "NAME=value" entries; nothing is inherited from this process.
  std::vector<std::string> environment;
  bool collectOutput = true;
  // Output beyond this many bytes is read and dropped (the child never blocks
  // on a full pipe); the result says it was cut.
  std::size_t outputLimit = 4 * 1024 * 1024;
  std::chrono::milliseconds timeout{60'000};
  // Time between SIGTERM and SIGKILL.
  std::chrono::milliseconds killGrace{2'000};
};

struct ChildProcessResult {
  // Set when the child exited by itself (exit status 0-255).
  std::optional<int> exitStatus;
  // Set when a signal ended the child (including the watchdog's).
  std::optional<int> signal;
  // The watchdog had to stop the child.
  bool timedOut = false;
  std::string output;
  bool outputTruncated = false;

  bool succeeded() const { return !timedOut && exitStatus == 0; }
};

class ChildProcess {
 public:
  // Throws std::system_error when the child cannot be started (missing
  // program, no permission) and std::invalid_argument for an empty argv or a
  // program path without '/'.
  static ChildProcessResult run(const ChildProcessOptions& options);
};

}  // namespace kv
