// The IPP probe command as the program runs it: the queue form and the serve
// form against a private cupsd and its virtual printer, and every way it fails.
// Runs in a private network namespace, so port 18632 is this test's own.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <chrono>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/ScopeGuard.h"
#include "diagnostics/IPPProbeController.h"
#include "fixtures/CupsFixture.h"
#include "fixtures/LiveProgram.h"
#include "fixtures/NetworkNamespace.h"
#include "fixtures/ProgramRun.h"
#include "fixtures/TempFolder.h"

namespace kv {
namespace {

using namespace std::chrono_literals;

// KV_BINARY_DIR has to be a string literal, since it is joined to the path by literal
// concatenation.
const std::string kestrovane = KV_BINARY_DIR "/src/program/kestrovane";
const std::string probeQueue = "Kestrovane_Canon_Studio_Probe";
const std::string testPage = "/usr/share/cups/data/default-testpage.pdf";
// All three refused targets in the failure test end with this one text, whatever is wrong with
// them.
const std::string invalidTarget = "Für diesen Test ist nur ein lokaler Tunnel-Endpunkt erlaubt.";

// A final newline adds no empty entry, so "a\nb\n" gives two lines and the size checks below count
// real output lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A file that cannot be opened reads as empty, which lets a poll begin before the log exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One private cupsd with its virtual printer serves the whole suite, so the tests share its state:
// a queue made by one test is still there for the next, and a held scheduler must be released
// again.
class NetnsProbeCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Outside the namespace nothing is started and cups stays null, so no test body may run there.
    // The delete in the teardown does nothing on null.
    if (!test::NetworkNamespace::inside()) return;
    cups = new test::CupsFixture();
    cups->start();
    queue = cups->addEverywhereQueue();
    // The port belongs to the queue's printer, so the queue has to be added first. The probe is
    // pointed straight at that printer.
    target = "http://127.0.0.1:" + std::to_string(cups->printerPort(queue)) + "/ipp/print";
  }
  static void TearDownTestSuite() {
    delete cups;
    cups = nullptr;
  }
  void SetUp() override { KV_REQUIRE_NETWORK_NAMESPACE(); }

  static test::ProgramRun probe(const std::vector<std::string>& arguments,
                                std::chrono::milliseconds timeout = 60s) {
    std::vector<std::string> argv = {kestrovane};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return test::runProgram(argv, cups->environment(), "", timeout);
  }

  static test::CupsFixture* cups;
  static std::string queue;
  static std::string target;
};
test::CupsFixture* NetnsProbeCommand::cups = nullptr;
std::string NetnsProbeCommand::queue;
std::string NetnsProbeCommand::target;

TEST_F(NetnsProbeCommand, QueueFormCreatesTheProbeQueue) {
  // The serve form's switch and options are ignored beside the queue form's.
  auto run =
      probe({"--serve-ipp-probe", "--probe-target", "https://x/y", "--create-probe-queue-only"});
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  auto out = lines(run.output);
  // Exactly three lines also shows that the serve form did not run: it would have written
  // PROBE_READY and its two counters.
  ASSERT_EQ(out.size(), 3u) << run.output;
  EXPECT_EQ(out[0], "CREATE_LOCAL_PRINTER successful-ok");
  EXPECT_EQ(out[1], "QUEUE_VISIBLE_IN_CUPS true");
  // rfind with position 0 is a "starts with" test. The names are then searched for one by one, so
  // their order and other printers do not matter.
  EXPECT_EQ(out[2].rfind("APPKIT_PRINTER_NAMES [", 0), 0u) << out[2];
  EXPECT_NE(out[2].find("\"" + probeQueue + "\""), std::string::npos) << out[2];
  EXPECT_NE(out[2].find("\"" + queue + "\""), std::string::npos) << out[2];
  EXPECT_EQ(run.errors, "");
  auto devices = cups->runTool({"/usr/bin/lpstat", "-v", probeQueue});
  EXPECT_NE(devices.output.find("ipp://127.0.0.1:18632/ipp/print"), std::string::npos)
      << devices.output;
}

TEST_F(NetnsProbeCommand, ServeFormRunsForTheClampedTime) {
  auto begun = std::chrono::steady_clock::now();
  // Without a queue nobody talks to the probe, which is why both counters can be expected to be
  // exactly 0.
  auto run = probe({"--serve-ipp-probe", "--probe-target", target, "--probe-seconds", "0"});
  auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_EQ(run.output,
            "PROBE_READY ipp://127.0.0.1:18632/ipp/print\n"
            "FORWARDED_QUERIES 0\n"
            "BLOCKED_OPERATIONS 0\n");
  // Only a lower bound is checked, because starting and ending the process add to the measured
  // time.
  EXPECT_GE(took, 1s) << "0 seconds serve for 1";
  EXPECT_EQ(run.errors, "");
}

TEST_F(NetnsProbeCommand, FailuresEndWithOneLineAndStatusOne) {
  test::TempFolder folder("kv-probe");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string line;
  };
  // The last case leaves out the target's value, so the next switch stands where the URL should
  // be.
  std::vector<Case> cases = {
      {"https target",
       {"--serve-ipp-probe", "--probe-target", "https://127.0.0.1:631/ipp/print"},
       "PROBE_FAILED " + invalidTarget},
      {"target on the probe's port",
       {"--serve-ipp-probe", "--probe-target", "http://127.0.0.1:18632/ipp/print"},
       "PROBE_FAILED " + invalidTarget},
      {"not a URL",
       {"--serve-ipp-probe", "--probe-target", "--probe-seconds", "1"},
       "PROBE_FAILED " + invalidTarget},
  };
  for (const auto& c : cases) {
    auto run = probe(c.arguments);
    EXPECT_EQ(run.exitStatus, 1) << c.what;
    EXPECT_EQ(run.output, c.line + "\n") << c.what;
  }
}

TEST_F(NetnsProbeCommand, ATakenPortFailsBeforeAnythingElse) {
  asio::io_context context;
  // The constructor binds and listens at once, and holder keeps the port until the test ends. The
  // single expected line shows that no queue was attempted, although the arguments ask for one.
  asio::ip::tcp::acceptor holder(context, {asio::ip::address_v4::loopback(), 18632});
  auto run = probe({"--serve-ipp-probe", "--create-probe-queue", "--probe-target", target});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.output,
            "PROBE_FAILED Lokaler Anschluss ist bereits belegt (Address already in use).\n");
}

TEST_F(NetnsProbeCommand, AStoppedSchedulerFailsTheQueueForm) {
  test::TempFolder folder("kv-probe");
  auto env = cups->environment();
  // Only this copy of the environment is redirected, to a socket path in a fresh folder where
  // nothing listens. The suite's own cupsd keeps running for the other tests.
  for (auto& entry : env)
    if (entry.rfind("CUPS_SERVER=", 0) == 0)
      entry = "CUPS_SERVER=" + (folder / "cups.sock").string();
  auto run = test::runProgram({kestrovane, "--create-probe-queue-only"}, env, "", 60s);
  EXPECT_EQ(run.exitStatus, 1);
  auto out = lines(run.output);
  ASSERT_EQ(out.size(), 2u) << run.output;
  EXPECT_EQ(out[0].rfind("CREATE_LOCAL_PRINTER ", 0), 0u) << out[0];
  // The exact status is left open; it only must not be success. The failed creation does not end
  // the mode by itself, as the line after it comes from the query that follows.
  EXPECT_NE(out[0], "CREATE_LOCAL_PRINTER successful-ok");
  EXPECT_EQ(out[1], "PROBE_FAILED Das lokale Drucksystem konnte nicht abgefragt werden.");
}

TEST_F(NetnsProbeCommand, ASchedulerThatHangsKeepsNoSignalWaiting) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string firstLine;  // written before the mode waits on the scheduler
  };
  std::vector<Case> cases = {
      {"queue form", {"--create-probe-queue-only"}, ""},
      {"serve form with the queue",
       {"--serve-ipp-probe", "--create-probe-queue", "--probe-target", target},
       "PROBE_READY ipp://127.0.0.1:18632/ipp/print\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cups->holdScheduler();
    // Releases the scheduler even when an ASSERT leaves the test early; otherwise later tests
    // would hang on it. Being declared before mode, it acts after mode is destroyed.
    ScopeGuard release([] { cups->releaseScheduler(); });
    std::vector<std::string> argv = {kestrovane};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    test::LiveProgram mode(argv, cups->environment());
    // Waiting on the scheduler by now, for good.
    EXPECT_FALSE(mode.wait(3s)) << mode.output() << mode.errors();
    EXPECT_EQ(mode.output(), c.firstLine);
    std::chrono::steady_clock::duration took{};
    // The 60 s limit lies well above the 15 s allowed, so a slow end still yields a measured time
    // in the check below.
    auto end = mode.signalAndWait(SIGTERM, 60s, took);
    ASSERT_TRUE(end) << mode.output() << mode.errors();
    EXPECT_EQ(end->exitStatus, 1);
    EXPECT_EQ(mode.output(), c.firstLine + "PROBE_FAILED Diagnose abgebrochen (SIGTERM).\n");
    EXPECT_LT(took, 15s) << "every mode ends within 15 s of the signal";
  }
}

// Waits until the log holds text; the log so far.
bool waitForLog(const std::string& log, const std::string& text, std::chrono::milliseconds time) {
  // The whole log is read afresh on each poll, every 20 ms, because the process is still appending
  // to it.
  return test::waitUntil([&] { return readFile(log).find(text) != std::string::npos; }, time, 20ms);
}

// The probe serves for 10 seconds beside the test, so the job and the Create-Job below must both
// reach it within that time.
TEST_F(NetnsProbeCommand, ServeFormWithTheQueueReadsButNeverPrints) {
  cups->runTool({"/usr/sbin/lpadmin", "-x", probeQueue});  // left by an earlier run, or not
  test::TempFolder folder("kv-probe");
  std::string log = (folder / "probe.log").string();
  auto process =
      test::FixtureProcess::start({kestrovane, "--serve-ipp-probe", "--create-probe-queue",
                                   "--probe-target", target, "--probe-seconds", "10"},
                                  cups->environment(), log);
  ASSERT_TRUE(waitForLog(log, "QUEUE_VISIBLE_IN_CUPS", 20s)) << readFile(log);
  auto head = lines(readFile(log));
  // The probe has to listen before the queue is made, because cupsd queries it during the setup.
  EXPECT_EQ(head[0], "PROBE_READY ipp://127.0.0.1:18632/ipp/print");
  EXPECT_NE(std::find(head.begin(), head.end(), "CREATE_LOCAL_PRINTER successful-ok"), head.end());
  EXPECT_NE(std::find(head.begin(), head.end(), "QUEUE_VISIBLE_IN_CUPS true"), head.end());
  // cupsd asks the probe for the printer's attributes to set the queue up.
  EXPECT_TRUE(waitForLog(log, "PROBE_REMOTE_RESPONSE", 8s)) << readFile(log);

  // A job for the probe queue: CUPS' backend reads the attributes, finds the
  // printer not accepting jobs and keeps asking.
  auto responses = [&] {
    auto all = lines(readFile(log));
    return std::count_if(all.begin(), all.end(), [](const std::string& line) {
      return line.rfind("PROBE_REMOTE_RESPONSE ", 0) == 0;
    });
  };
  // Taken before the job is submitted, so that its own queries are not part of the baseline.
  auto before = responses();
  auto submitted = cups->runTool({"/usr/bin/lp", "-d", probeQueue, testPage});
  // Success here only means that cupsd took the job into its queue, not that anything was printed.
  EXPECT_EQ(submitted.exitCode, 0) << submitted.output;
  // At least two further responses are needed: with 3 before, the count must reach 5. A single one
  // would not show that the backend keeps asking.
  EXPECT_TRUE(test::waitUntil([&] { return responses() > before + 1; }, 8s)) << readFile(log);
  // A Create-Job straight to the probe.
  std::string createJob = (folder / "create-job.test").string();
  // The unnamed stream closes at the end of the statement, so the file is complete before ipptool
  // reads it. The test expects successful-ok, so a refusal makes ipptool exit with a nonzero
  // status.
  std::ofstream(createJob) << R"({
  NAME "Create-Job"
  OPERATION Create-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name $user
  STATUS successful-ok
}
)";
  auto created =
      cups->runTool({"/usr/bin/ipptool", "-t", "ipp://127.0.0.1:18632/ipp/print", createJob});
  EXPECT_NE(created.exitCode, 0) << created.output;
  EXPECT_NE(created.output.find("server-error-operation-not-supported"), std::string::npos)
      << created.output;

  // The wait status is read only once the process has ended, and the exit code only after
  // WIFEXITED confirms a normal exit.
  ASSERT_TRUE(test::waitUntil([&] { return !process.running(); }, 30s)) << readFile(log);
  ASSERT_TRUE(WIFEXITED(process.waitStatus()));
  EXPECT_EQ(WEXITSTATUS(process.waitStatus()), 0) << readFile(log);
  auto out = lines(readFile(log));
  // Guards the index below: size() - 2 is unsigned and would wrap round for a shorter log.
  ASSERT_GE(out.size(), 2u);
  ASSERT_EQ(out[out.size() - 2].rfind("FORWARDED_QUERIES ", 0), 0u) << readFile(log);
  ASSERT_EQ(out.back().rfind("BLOCKED_OPERATIONS ", 0), 0u) << readFile(log);
  // 18 is the length of "FORWARDED_QUERIES " with its space, so "FORWARDED_QUERIES 12" leaves
  // "12"; the other prefix has 19 characters.
  EXPECT_GE(std::stoi(out[out.size() - 2].substr(18)), 1);
  EXPECT_GE(std::stoi(out.back().substr(19)), 1);

  // Nothing got past the probe to the printer behind it.
  cups->runTool({"/usr/bin/cancel", "-a", probeQueue});
  // Looks at the real printer's queue, not the probe's: the job and the Create-Job both ended at
  // the probe.
  EXPECT_EQ(cups->printedFiles(queue).size(), 0u);
}

// The entry point from outside: it has the fixture's tests run in a namespace. The filter must
// match the fixture's name, and the variable must be set before the macro starts that run.
TEST(ProbeCommand, RunsInsideNamespace) {
  test::ScopedEnvironment environment;
  environment.set("KV_NETNS_LOOPBACK_IPV6", "1");  // ippeveprinter listens on ::1 too
  KV_RUN_TESTS_IN_NETWORK_NAMESPACE("NetnsProbeCommand.*");
}

}  // namespace
}  // namespace kv
