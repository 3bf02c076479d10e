// scripts/run's staging (kv-stage) against the built tree, as a person runs
// it: the whole road ends with status 0 and a three-page output; a step that
// fails (print1's port taken, cupsd not starting, a failure injected as the
// print begins) or Ctrl+C ends it with the step named and status 1 (130 for
// the signal); after every run no process it started is left and its
// temporary folders are gone.
//
// The runs go at once, each with a TMPDIR of its own (so its folders and
// processes are recognised by that path); each makes a network namespace of
// its own, except the one whose relay port is taken in the test's.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/FixtureProcess.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/ProgramRun.h"
#include "fixtures/TempFolder.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string stageProgram() {
  return std::string(KV_BINARY_DIR) + "/tests/kv-stage";
}

// Whole contents of a /proc file whose entries are separated by NUL.
std::string procText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string result = text.str();
  for (char& c : result)
    if (c == '\0') c = ' ';
  return result;
}

// The processes whose command line or environment names path.
std::vector<std::string> processesNaming(const std::string& path) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = procText(entry.path() / "cmdline");
    if (command.find(path) != std::string::npos ||
        procText(entry.path() / "environ").find(path) != std::string::npos)
      found.push_back(name + ": " + command);
  }
  return found;
}

// One run of kv-stage with its own TMPDIR (tmp, or another name below the
// run's folder) and output folder.
class StageRun {
 public:
  StageRun(const std::string& name, std::vector<std::string> arguments, bool namespaced = true,
           const std::string& temporaryName = "tmp")
      : name_(name), tmp_("kv-stage-" + name), temporaryName_(temporaryName) {
    // lp (cupsd's filters) passes through the folder, as through /tmp.
    fs::create_directories(tmp_ / temporaryName_);
    fs::permissions(tmp_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(tmp_ / temporaryName_,
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    std::vector<std::string> argv = {stageProgram()};
    argv.insert(argv.end(),
                {"--out", (tmp_ / "run-out").string(), "--timeout", "60", "--quick-printer"});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = {"TMPDIR=" + temporary()};
    // As though it ran in a namespace already: it stays in the test's network.
    if (!namespaced) environment.push_back("KV_NETNS=1");
    process_ = FixtureProcess::start(argv, currentEnvironment(environment), log().string());
  }

  std::string temporary() const { return (tmp_ / temporaryName_).string(); }
  fs::path out() const { return tmp_ / "run-out"; }
  fs::path log() const { return tmp_ / "stage.log"; }
  std::string output() const { return readFile(log()); }
  pid_t pid() const { return process_.pid(); }
  FixtureProcess& process() { return process_; }

  // Waits for the end (the run's own deadlines end it first); the exit status.
  int finish() {
    if (!waitUntil([&] { return !process_.running(); }, 170s, 50ms)) {
      process_.stop();
      return -1;
    }
    int status = process_.waitStatus();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Nothing of the run is left: no process names its folders, none of its
  // folders is left.
  void expectNothingLeft() const {
    EXPECT_EQ(processesNaming(temporary()), std::vector<std::string>{}) << name_;
    EXPECT_EQ(namesIn(temporary()), std::set<std::string>{}) << name_;
  }

 private:
  std::string name_;
  TempFolder tmp_;
  std::string temporaryName_;
  FixtureProcess process_;
};

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

TEST(Stage, RoadFailuresAndCtrlC) {
  if (::geteuid() != 0) GTEST_SKIP() << "the staging needs root (cupsd)";
  if (!NetworkNamespace::available()) GTEST_SKIP() << "no network namespace here";

  // print1's port, taken for the whole test.
  int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  std::string port = std::to_string(ntohs(address.sin_port));

  StageRun road("road", {});
  StageRun portTaken("port", {"--relay-port", port}, false);
  StageRun failing("failing", {"--fail-at", "print"});
  StageRun stopped("stopped", {});
  // cupsd cannot listen on a socket whose path is longer than a socket
  // address holds: with this TMPDIR it finds no listener and ends.
  StageRun noCupsd("cupsd", {}, true, std::string(100, 'x'));

  {
    SCOPED_TRACE("print1's port taken");
    EXPECT_EQ(portTaken.finish(), 1) << portTaken.output();
    auto failures = linesStartingWith(portTaken.output(), "scripts/run: ");
    ASSERT_EQ(failures.size(), 1u) << portTaken.output();
    EXPECT_TRUE(
        failures[0].starts_with("scripts/run: step \"relays\" failed: kestrovane-relay "
                                "print1 ended"))
        << failures[0];
    EXPECT_TRUE(fs::exists(portTaken.out() / "logs/print1-relay.log"));
    portTaken.expectNothingLeft();
  }
  ::close(taken);

  {
    SCOPED_TRACE("cupsd not starting");
    EXPECT_EQ(noCupsd.finish(), 1) << noCupsd.output();
    auto failures = linesStartingWith(noCupsd.output(), "scripts/run: ");
    ASSERT_EQ(failures.size(), 1u) << noCupsd.output();
    EXPECT_TRUE(failures[0].starts_with("scripts/run: step \"cups\" failed: cupsd did not start ("))
        << failures[0];
    // The whole reason, cupsd's log included, is kept with the logs.
    EXPECT_NE(readFile(noCupsd.out() / "logs/failure.txt").find("No listener sockets"),
              std::string::npos);
    noCupsd.expectNothingLeft();
  }

  {
    SCOPED_TRACE("Ctrl+C once both stations run");
    ASSERT_TRUE(waitUntil(
        [&] {
          return stopped.output().find("\n  stations ") != std::string::npos ||
                 !stopped.process().running();
        },
        120s))
        << stopped.output();
    ::kill(stopped.pid(), SIGINT);
    EXPECT_EQ(stopped.finish(), 130) << stopped.output();
    auto lines = linesStartingWith(stopped.output(), "scripts/run: ");
    ASSERT_EQ(lines.size(), 1u) << stopped.output();
    // The queue takes a pass of the peer's station at least; the print may
    // have begun on a quick machine.
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex("scripts/run: stopped by a signal during step \"(peer queue|print)\"")))
        << lines[0];
    stopped.expectNothingLeft();
  }

  {
    SCOPED_TRACE("a failure as the print begins");
    EXPECT_EQ(failing.finish(), 1) << failing.output();
    auto failures = linesStartingWith(failing.output(), "scripts/run: ");
    ASSERT_EQ(failures.size(), 1u) << failing.output();
    EXPECT_TRUE(
        failures[0].starts_with("scripts/run: step \"print\" failed: failure injected for a test"))
        << failures[0];
    EXPECT_TRUE(fs::exists(failing.out() / "logs/host-station.log"));
    failing.expectNothingLeft();
  }

  {
    SCOPED_TRACE("the whole road");
    EXPECT_EQ(road.finish(), 0) << road.output();
    std::string output = road.output();
    EXPECT_NE(output.find("(3 pages)"), std::string::npos) << output;
    // The job's phases on both sides, one line each. (Phases that last a few
    // milliseconds, such as the host's "sending", are mostly shown too, but
    // not asserted: under load the watcher may read the file only after the
    // next change.)
    for (const char* line :
         {"peer  job 1 \"Probedruck.pdf\"  queued ", "host  job 1 \"Probedruck.pdf\"  received ",
          "peer  job 1 \"Probedruck.pdf\"  received ", "host  job 1 \"Probedruck.pdf\"  completed ",
          "peer  job 1 \"Probedruck.pdf\"  completed "})
      EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("road taken +(direct channel|relay print1)")))
        << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("lp → output +[0-9.]+ s through")));
    EXPECT_TRUE(
        std::regex_search(output, std::regex("\n +[0-9.]+ s straight to the host's queue")));
    for (const char* name : {"printed-through-peer.pdf", "printed-straight.pdf"}) {
      SCOPED_TRACE(name);
      auto pages = runTool({"/usr/bin/pdfinfo", (road.out() / name).string()},
                           {"PATH=/usr/bin:/bin", "LANG=C"});
      EXPECT_TRUE(std::regex_search(pages.output, std::regex("\nPages: +3\n"))) << pages.output;
    }
    for (const char* name : {"host-configuration.png", "host-history.png", "peer-configuration.png",
                             "peer-history.png", "desktop.png"})
      EXPECT_TRUE(fs::exists(road.out() / name)) << name;
    road.expectNothingLeft();
  }
}

}  // namespace
}  // namespace kv::test
