// The program started with standard descriptors closed, as a service manager
// or a script with "<&-" or ">&-" may start it: it opens /dev/null on them
// before anything else, so nothing it opens later takes their numbers (a mode
// that read its input from the CUPS scheduler's socket, or wrote its marker
// lines into a file of the station, would hang or do harm). The modes here
// need no relay and no CUPS: each ends on its empty input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/ProbeStation.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The program with the descriptors in closed closed and the others on pipes
// whose other ends the test holds. Stops and reaps its process when it goes.
class Started {
 public:
  Started(std::vector<std::string> argv, std::vector<std::string> env, std::set<int> closed) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::array<int, 3> childEnds{-1, -1, -1};
    for (int fd = 0; fd <= 2; ++fd) {
      if (closed.contains(fd)) {
        posix_spawn_file_actions_addclose(&actions, fd);
        continue;
      }
      int pipe[2];
      EXPECT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
      childEnds[fd] = fd == 0 ? pipe[0] : pipe[1];
      ends_[fd] = fd == 0 ? pipe[1] : pipe[0];
      posix_spawn_file_actions_adddup2(&actions, childEnds[fd], fd);
    }
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (int end : childEnds)
      if (end >= 0) ::close(end);
    EXPECT_EQ(rc, 0);
  }
  ~Started() {
    for (int end : ends_)
      if (end >= 0) ::close(end);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  pid_t pid() const { return pid_; }
  void closeInput() {
    if (ends_[0] >= 0) ::close(ends_[0]);
    ends_[0] = -1;
  }
  // What the descriptor of the running program refers to ("" when it has none).
  std::string target(int fd) const {
    std::error_code error;
    auto link =
        fs::read_symlink("/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd), error);
    return error ? "" : link.string();
  }
  // Waits for the end while collecting output and errors; -2 when the time
  // is up (the program is killed), -1 when a signal ended it.
  int wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      drain();
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        ended_ = true;
        drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > deadline) return -2;
      std::this_thread::sleep_for(20ms);
    }
  }
  const std::string& output() const { return collected_[1]; }
  const std::string& errors() const { return collected_[2]; }

 private:
  void drain() {
    for (int fd : {1, 2}) {
      if (ends_[fd] < 0) continue;
      pollfd p{ends_[fd], POLLIN, 0};
      while (::poll(&p, 1, 0) > 0) {
        char chunk[4096];
        auto n = ::read(ends_[fd], chunk, sizeof chunk);
        if (n <= 0) break;
        collected_[fd].append(chunk, static_cast<std::size_t>(n));
      }
    }
  }

  pid_t pid_ = -1;
  bool ended_ = false;
  std::array<int, 3> ends_{-1, -1, -1};
  std::array<std::string, 3> collected_;
};

std::vector<std::string> environment(const ProbeStation& station) {
  return station.environment(
      "", {"TMPDIR=" + (station.folder() / "home").string(), "DISPLAY", "WAYLAND_DISPLAY"});
}

TEST(StandardDescriptors, AClosedInputReadsAsEmpty) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::set<int> closed;
    std::string output, errors;  // not looked at for a closed one
  };
  std::vector<Case> cases = {
      {"transport probe peer",
       {"--stream-probe-peer", "--probe-output", "result.json"},
       {0},
       "",
       "STREAM_PROBE_FAILED Ungültiger Verbindungscode.\n"},
      {"pairing peer",
       {"--pairing-peer-test"},
       {0},
       "PAIRING_TEST_FAILED Ungültiger Verbindungscode.\n",
       ""},
      {"transport probe peer, all three closed",
       {"--stream-probe-peer", "--probe-output", "result.json"},
       {0, 1, 2},
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeStation station("descriptors");
    std::vector<std::string> argv = {ProbeStation::program()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    Started program(argv, environment(station), c.closed);
    EXPECT_EQ(program.wait(60s), 1) << "-2: still waiting for input after a minute";
    if (!c.closed.contains(1)) EXPECT_EQ(program.output(), c.output);
    if (!c.closed.contains(2)) EXPECT_EQ(program.errors(), c.errors);
  }
}

TEST(StandardDescriptors, ClosedOutputAndErrorAreDevNullWhileAModeRuns) {
  ProbeStation station("descriptors");
  Started program({ProbeStation::program(), "--stream-probe-peer", "--probe-output", "result.json"},
                  environment(station), {1, 2});
  // The peer waits for its input, which the test holds open; by then it has
  // made its runtime, its engine and its folder.
  ASSERT_TRUE([&] {
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
      if (fs::exists(station.root() / "transport-probes")) return true;
    }
    return false;
  }());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(program.target(1), "/dev/null");
  EXPECT_EQ(program.target(2), "/dev/null");
  EXPECT_EQ(program.target(0).rfind("pipe:", 0), 0u) << "an open one stays: " << program.target(0);
  program.closeInput();
  EXPECT_EQ(program.wait(60s), 1);
}

}  // namespace
}  // namespace kv::test
