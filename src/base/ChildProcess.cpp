/*
 * Runs one program to its end under a time limit and reports how it ended, with its standard
 * output if asked for. The child starts in its own process group with reset signals and only the
 * three standard descriptors. A poll loop then reads the pipe and watches for the exit; past the
 * deadline it sends SIGTERM and, after a grace period, SIGKILL. The calling thread is blocked
 * throughout.
 */
#include "base/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "base/FileDescriptor.h"

namespace kv {

namespace {

using SteadyClock = std::chrono::steady_clock;

[[noreturn]] void throwErrno(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Releases both objects on each way out, also when a failed start throws.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// The pointers lead into texts, which must stay alive and unchanged until the spawn has returned.
// The closing null ends the array for posix_spawn.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (const auto& text : texts) result.push_back(const_cast<char*>(text.c_str()));
  result.push_back(nullptr);
  return result;
}

void signalChild(pid_t pid, int signal) {
  // The child leads its own process group, so helpers it started go too.
  if (::kill(-pid, signal) != 0) ::kill(pid, signal);
}

// Gives the raw wait status, or -1 when WNOHANG was passed and the child still runs.
int waitFor(pid_t pid, int flags) {
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, flags);
    if (done == pid) return status;
    if (done == 0) return -1;  // still running (WNOHANG)
    if (errno != EINTR) throwErrno(errno, "waitpid");
  }
}

}  // namespace

ChildProcessResult ChildProcess::run(const ChildProcessOptions& options) {
  // posix_spawn does not search PATH; a bare name would be looked up in the current folder.
  if (options.argv.empty() || options.argv[0].find('/') == std::string::npos)
    throw std::invalid_argument("child process needs a program path");

  FileDescriptor readEnd, writeEnd;
  if (options.collectOutput) {
    int fds[2];
    // Close-on-exec keeps both ends out of children started by other threads. The duplicate placed
    // on descriptor 1 does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "pipe2");
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
  }

  SpawnSetup setup;
  // The child performs these actions in the order added, so the pipe must be duplicated before the
  // closefrom step closes its original descriptor.
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.collectOutput)
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 1);
  else
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of ours leaks into the child, even descriptors opened by
  // libraries without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals survive an exec; without both resets the child might never notice
  // SIGTERM.
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  // Zero makes the child the leader of a new group numbered like its pid, which signalChild relies
  // on.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  auto argv = pointers(options.argv);
  auto envp = pointers(options.environment);
  pid_t pid = -1;
  int error = ::posix_spawn(&pid, options.argv[0].c_str(), &setup.actions, &setup.attributes,
                            argv.data(), envp.data());
  if (error != 0) throwErrno(error, "posix_spawn");
  // With our copy of the write end open, the pipe would never report end of output.
  writeEnd.reset();

  // Whatever happens below, the child does not outlive this call unreaped.
  bool reaped = false;
  // Acts only when something below throws, since reaped is set right after the loop.
  struct Reaper {
    pid_t pid;
    bool& reaped;
    ~Reaper() {
      if (reaped) return;
      signalChild(pid, SIGKILL);
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  } reaper{pid, reaped};

  // A pidfd becomes readable when the child exits. If none can be opened, the loop asks waitpid
  // about every 10 ms instead.
  FileDescriptor exitFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // The drain reads until the pipe is empty; a blocking read there would hold up the deadline.
  if (readEnd) ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);

  ChildProcessResult result;
  char buffer[65536];
  // Reads what is available now; false at end of output.
  auto drain = [&]() -> bool {
    for (;;) {
      ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
      if (n > 0) {
        // With a limit of 100 and 90 bytes held, a read of 30 keeps 10 and marks the output
        // truncated. Reading goes on past the limit so that the child does not stall on a full
        // pipe.
        std::size_t room =
            options.outputLimit - std::min(options.outputLimit, result.output.size());
        std::size_t keep = std::min(room, static_cast<std::size_t>(n));
        result.output.append(buffer, keep);
        if (keep < static_cast<std::size_t>(n)) result.outputTruncated = true;
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;
    }
  };

  auto deadline = SteadyClock::now() + options.timeout;
  std::optional<SteadyClock::time_point> killAt;
  bool killed = false;
  int status = 0;
  for (;;) {
    auto now = SteadyClock::now();
    if (!result.timedOut && now >= deadline) {
      result.timedOut = true;
      signalChild(pid, SIGTERM);
      killAt = now + options.killGrace;
    }
    if (killAt && !killed && now >= *killAt) {
      killed = true;
      signalChild(pid, SIGKILL);
    }

    if (!exitFd) {
      int polled = waitFor(pid, WNOHANG);
      if (polled != -1) {
        status = polled;
        break;
      }
    }

    // Sleeps until the next thing due: the deadline, then the kill, then one-second rounds. The
    // added millisecond makes up for the truncating cast; with 0.4 ms left the wait would
    // otherwise be 0 and the loop would spin.
    auto next = result.timedOut ? (killed ? now + std::chrono::seconds(1) : *killAt) : deadline;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    if (!exitFd) wait = std::min<long long>(wait, 10);  // no exit notice: look again soon
    pollfd fds[2];
    nfds_t count = 0;
    if (readEnd) fds[count++] = {readEnd.get(), POLLIN, 0};
    if (exitFd) fds[count++] = {exitFd.get(), POLLIN, 0};
    // The cap keeps the value within int; a longer timeout just takes several rounds.
    int ready = ::poll(fds, count, static_cast<int>(std::clamp<long long>(wait, 1, 60'000)));
    if (ready < 0 && errno != EINTR) throwErrno(errno, "poll");
    // At end of output the pipe leaves the poll set, where its hang-up would wake each round. The
    // child may still be running.
    if (readEnd && !drain()) readEnd.reset();
    // The exit descriptor is added last, so it is at count - 1 whether or not the pipe was polled.
    if (exitFd && ready > 0 && (fds[count - 1].revents & POLLIN)) {
      status = waitFor(pid, 0);
      break;
    }
  }
  reaped = true;
  // Output written just before the exit is still in the pipe. A helper that
  // kept the pipe open is not waited for.
  if (readEnd) drain();
  // Helpers of a stopped child go too. Only the group is named here: the
  // child's own id is free for reuse once it is reaped.
  if (result.timedOut) ::kill(-pid, SIGKILL);

  // After a timeout either may be set: a child that handles SIGTERM can still exit with a status,
  // while a killed one reports the signal.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace kv
