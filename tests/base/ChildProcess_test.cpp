/*
 * Runs small real programs through kv::ChildProcess::run and checks the result it returns: output,
 * exit status or signal, and the timeout and truncation flags. Most tests take their options from
 * the shell helper and then change the fields they are about. The timeout tests also measure
 * steady-clock time, so their sleeps, limits and bounds have to be changed together.
 */
#include "base/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The shell is named by its full path because run refuses a bare program name. PATH serves the
// commands inside the script, such as head and sleep, and the 20 s limit ends a script that hangs.
kv::ChildProcessOptions shell(std::string script) {
  kv::ChildProcessOptions options;
  options.argv = {"/bin/sh", "-c", std::move(script)};
  options.environment = {"PATH=/usr/bin:/bin"};
  options.timeout = 20s;
  return options;
}

}  // namespace

TEST(ChildProcess, CollectsOutputAndExitStatus) {
  struct Case {
    std::string script;
    std::string output;
    // One of exitStatus and signal is set in each case: in the last one $$ is the shell itself, so
    // it dies by the signal and has no exit status.
    std::optional<int> exitStatus;
    std::optional<int> signal;
  } cases[] = {
      {"echo hello", "hello\n", 0, {}},
      {"echo partial; exit 3", "partial\n", 3, {}},
      {"echo to-stderr >&2; echo to-stdout", "to-stdout\n", 0, {}},
      {"cat; echo after-stdin", "after-stdin\n", 0, {}},  // stdin is /dev/null
      {"kill -9 $$", "", {}, SIGKILL},
  };
  for (const auto& c : cases) {
    auto result = kv::ChildProcess::run(shell(c.script));
    EXPECT_EQ(result.output, c.output) << c.script;
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.script;
    EXPECT_EQ(result.signal, c.signal) << c.script;
    EXPECT_FALSE(result.timedOut) << c.script;
    // An empty optional does not equal 0, so the killed child is expected not to have succeeded.
    EXPECT_EQ(result.succeeded(), c.exitStatus == 0) << c.script;
  }
}

TEST(ChildProcess, EnvironmentIsExactlyTheGivenOne) {
  // ${HOME-unset} prints "unset" when the variable is missing, but not when it is merely empty.
  auto options = shell("echo \"$KV_PROBE|${HOME-unset}|$PATH\"");
  options.environment = {"KV_PROBE=given", "PATH=/bin"};
  // The last argument 0 keeps a HOME that is already set; either way the parent has one that could
  // leak.
  setenv("HOME", "/should/not/leak", 0);
  EXPECT_EQ(kv::ChildProcess::run(options).output, "given|unset|/bin\n");
}

TEST(ChildProcess, OutputLargerThanThePipeBuffer) {
  // A million bytes exceed a Linux pipe's default 64 KiB, so run must read while the child writes,
  // or head would block until the timeout. The "done" goes to stderr and does not count.
  auto options = shell("head -c 1000000 /dev/zero; echo done >&2");
  auto result = kv::ChildProcess::run(options);
  EXPECT_EQ(result.output.size(), 1000000u);
  EXPECT_FALSE(result.outputTruncated);
  EXPECT_EQ(result.exitStatus, 0);

  // Beyond the bound the rest is read and dropped: the child still finishes.
  options.outputLimit = 100000;
  result = kv::ChildProcess::run(options);
  EXPECT_EQ(result.output.size(), 100000u);
  EXPECT_TRUE(result.outputTruncated);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_FALSE(result.timedOut);

  options.collectOutput = false;
  result = kv::ChildProcess::run(options);
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(ChildProcess, WatchdogTerminatesAChildThatRunsTooLong) {
  kv::ChildProcessOptions options;
  options.argv = {"/bin/sleep", "30"};
  options.timeout = 200ms;
  // The grace is longer than the 3 s bound below, so run must return when the child dies and not
  // sit out the grace.
  options.killGrace = 5s;
  auto start = SteadyClock::now();
  auto result = kv::ChildProcess::run(options);
  EXPECT_LT(SteadyClock::now() - start, 3s);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_FALSE(result.exitStatus);
  EXPECT_FALSE(result.succeeded());
}

TEST(ChildProcess, ChildThatHandlesTermMayFinishWithinTheGrace) {
  // A shell runs its trap after the current foreground command ends; the short sleeps keep that
  // delay small.
  auto options =
      shell("trap 'echo cleaning up; exit 7' TERM; echo ready; while :; do sleep 0.05; done");
  options.timeout = 300ms;
  options.killGrace = 5s;
  auto start = SteadyClock::now();
  auto result = kv::ChildProcess::run(options);
  EXPECT_LT(SteadyClock::now() - start, 4s);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 7);
  EXPECT_EQ(result.output, "ready\ncleaning up\n");
  EXPECT_FALSE(result.succeeded());
}

TEST(ChildProcess, ChildThatIgnoresTermIsKilledAfterTheGrace) {
  auto options = shell("trap '' TERM; while :; do sleep 0.05; done");
  options.timeout = 200ms;
  options.killGrace = 400ms;
  auto start = SteadyClock::now();
  auto result = kv::ChildProcess::run(options);
  auto elapsed = SteadyClock::now() - start;
  // 200 ms until SIGTERM plus 400 ms of grace make 600 ms before SIGKILL, which no trap can catch.
  EXPECT_GE(elapsed, 600ms);
  EXPECT_LT(elapsed, 4s);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.signal, SIGKILL);
}

TEST(ChildProcess, HelperHoldingTheOutputOpenIsNotWaitedFor) {
  // The background sleep inherits stdout, so end of file would come after 3 s; the 2 s bound shows
  // that the shell's own exit is enough.
  auto options = shell("sleep 3 & echo started");
  auto start = SteadyClock::now();
  auto result = kv::ChildProcess::run(options);
  EXPECT_LT(SteadyClock::now() - start, 2s);
  EXPECT_EQ(result.output, "started\n");
  EXPECT_EQ(result.exitStatus, 0);
}

TEST(ChildProcess, RefusesWhatItCannotStart) {
  kv::ChildProcessOptions options;
  options.argv = {"/nonexistent/program"};
  try {
    kv::ChildProcess::run(options);
    ADD_FAILURE() << "a missing program started";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  options.argv = {"sh", "-c", "true"};  // no PATH search
  EXPECT_THROW(kv::ChildProcess::run(options), std::invalid_argument);
  options.argv = {};
  EXPECT_THROW(kv::ChildProcess::run(options), std::invalid_argument);
}

TEST(ChildProcess, LeavesNoZombies) {
  for (auto script : {"true", "exit 1", "kill -TERM $$"}) kv::ChildProcess::run(shell(script));
  auto options = shell("sleep 30");
  options.timeout = 50ms;
  kv::ChildProcess::run(options);
  int status;
  // With no children left, running or ended, waitpid fails with ECHILD. A result of 0 would mean a
  // child still runs, a positive one that a zombie was left.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}
