// The conventions every diagnostic mode shares: switches, option values, the
// seconds rule, and the takeover of the process with its way out, checked on
// a small mode program run through a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Json.h"
#include "diagnostics/DiagnosticMode.h"
#include "fixtures/FixtureProcess.h"
#include "fixtures/LiveProgram.h"
#include "fixtures/ProgramRun.h"
#include "fixtures/TempFolder.h"
#include "records/IPPError.h"
#include "records/TransferError.h"
#include "transport/RelayStub.h"

namespace kv {
namespace {

using Arguments = DiagnosticMode::Arguments;

// A small program built beside the tests that is run as a child process, since a takeover ends the
// process it runs in.
const std::string takeoverProgram = KV_BINARY_DIR "/tests/kv-diagnostic-takeover";

// The search compares whole arguments and skips the first, which is the program path. An empty
// argument list is allowed and holds no switch.
TEST(DiagnosticMode, SwitchIsOneWholeArgumentAnywhere) {
  struct Case {
    Arguments arguments;
    bool present;
  };
  std::vector<Case> cases = {
      {{"kestrovane", "--serve-ipp-probe"}, true},
      {{"kestrovane", "--probe-seconds", "5", "--serve-ipp-probe"}, true},
      {{"kestrovane", "", "--serve-ipp-probe"}, true},
      {{"kestrovane", "--serve-ipp-probe=1"}, false},
      {{"kestrovane", "--Serve-IPP-Probe"}, false},
      {{"kestrovane", " --serve-ipp-probe"}, false},
      {{"kestrovane", "--serve-ipp-probe-only"}, false},
      {{"--serve-ipp-probe"}, false},  // the program path is no argument
      {{}, false},
  };
  for (const auto& c : cases) {
    // The brackets make empty arguments and leading blanks visible in a failure message.
    std::string shown;
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(DiagnosticMode::present(c.arguments, "--serve-ipp-probe"), c.present) << shown;
  }
  // "--create-probe-queue" is absent when only the longer switch is given.
  EXPECT_FALSE(
      DiagnosticMode::present({"kestrovane", "--create-probe-queue-only"}, "--create-probe-queue"));
}

// The search does not know which arguments are options: what follows the first match is the value,
// even another option or an empty string. The fallback applies when the name is absent or stands
// last.
TEST(DiagnosticMode, ArgumentIsTheOneAfterTheFirstOccurrence) {
  struct Case {
    const char* what;
    Arguments arguments;
    const char* name;
    const char* value;
  };
  // With "--probe-target --probe-seconds 5", the target is "--probe-seconds" and the seconds are
  // still "5", since an argument used as a value can also be found as a name.
  std::vector<Case> cases = {
      {"absent", {"kestrovane", "--serve-ipp-probe"}, "--probe-target", "fallback"},
      {"last", {"kestrovane", "--serve-ipp-probe", "--probe-target"}, "--probe-target", "fallback"},
      {"plain", {"kestrovane", "--probe-target", "http://x/y"}, "--probe-target", "http://x/y"},
      {"another option as value",
       {"kestrovane", "--probe-target", "--probe-seconds", "5"},
       "--probe-target",
       "--probe-seconds"},
      {"the option that served as value",
       {"kestrovane", "--probe-target", "--probe-seconds", "5"},
       "--probe-seconds",
       "5"},
      {"given twice",
       {"kestrovane", "--probe-seconds", "7", "--probe-seconds", "9"},
       "--probe-seconds",
       "7"},
      {"first is last-but-one",
       {"kestrovane", "--probe-seconds", "--probe-seconds"},
       "--probe-seconds",
       "--probe-seconds"},
      {"empty value keeps its place",
       {"kestrovane", "--probe-target", "", "x"},
       "--probe-target",
       ""},
      {"case counts", {"kestrovane", "--Probe-Target", "x"}, "--probe-target", "fallback"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DiagnosticMode::argument(c.arguments, c.name, "fallback"), c.value) << c.what;
}

// The text must convert as a whole, otherwise the default of 600 applies; the number is then
// clamped to 1 through 1800. So "5s" gives 600 but "5000" gives 1800. Not-a-number cannot be
// ordered against the limits and gives the default too.
TEST(DiagnosticMode, SecondsRule) {
  const DiagnosticMode::SecondsRule rule{600, 1, 1800};
  struct Case {
    // A std::string with an explicit length, so that an embedded NUL reaches the conversion. The
    // NUL row splits its literal because "\05" in one piece would be a single octal escape.
    std::string text;
    double seconds;
  };
  std::vector<Case> cases = {
      {"5", 5},
      {"2.5", 2.5},
      {"1e2", 100},
      {"0x10", 16},
      {"0x1p4", 16},
      {"+7", 7},
      {"1800", 1800},
      {"1799.5", 1799.5},
      {"1.0000001", 1.0000001},
      // not a number as a whole: the default
      {" 5", 600},
      {"5 ", 600},
      {"\t5", 600},
      {"\n5", 600},
      {"\v5", 600},
      {"\f5", 600},
      {"\r5", 600},
      {std::string("\0"
                   "5",
                   2),
       600},
      {std::string("5\0", 2), 600},
      {"5s", 600},
      {"", 600},
      {"abc", 600},
      {"1,5", 600},  // no decimal comma, whatever the locale
      {"0x", 600},
      // clamped
      {"0", 1},
      {"1", 1},
      {"0.5", 1},
      {"-3", 1},
      {"-0", 1},
      {"-inf", 1},
      {"1e-999", 1},  // underflow counts as converted
      {"5000", 1800},
      {"inf", 1800},
      {"INFINITY", 1800},
      {"1e999", 1800},  // overflow too
      // not-a-number gives the default
      {"nan", 600},
      {"NaN", 600},
      {"nan(123)", 600},
      {"-nan", 600},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DiagnosticMode::seconds(c.text, rule), c.seconds) << "[" << c.text << "]";
}

// The German part is chosen by the kind of failure, and the system's message for the code follows
// in parentheses. The context given on throwing, such as "bind" or "read input", does not appear
// in the text.
TEST(DiagnosticMode, FailureTextsAreGermanWithTheSystemsOwnInParentheses) {
  struct Case {
    const char* what;
    // An exception_ptr can carry any thrown type, including the plain int of the last row, which
    // has no message to show.
    std::exception_ptr failure;
    std::string text;
  };
  // The same condition must give the same text whichever library reports it: the first two rows
  // differ in where the error code comes from but not in what the user reads.
  std::vector<Case> cases = {
      {"port taken",
       std::make_exception_ptr(std::system_error(EADDRINUSE, std::system_category(), "bind")),
       "Lokaler Anschluss ist bereits belegt (Address already in use)."},
      {"port taken, as asio reports it",
       std::make_exception_ptr(std::system_error(asio::error::address_in_use)),
       "Lokaler Anschluss ist bereits belegt (Address already in use)."},
      {"closed descriptor",
       std::make_exception_ptr(std::system_error(EBADF, std::generic_category(), "read input")),
       "Ungültiger Dateizugriff (Bad file descriptor)."},
      {"file system",
       std::make_exception_ptr(std::filesystem::filesystem_error(
           "remove", std::make_error_code(std::errc::no_such_file_or_directory))),
       "Datei oder Ordner fehlt (No such file or directory)."},
      {"invitation file is a folder",
       std::make_exception_ptr(std::system_error(EISDIR, std::generic_category(), "open")),
       "Pfad ist ein Ordner (Is a directory)."},
      {"any other system error",
       std::make_exception_ptr(std::system_error(EMFILE, std::generic_category(), "accept")),
       "Systemfehler (Too many open files)."},
      {"JSON without a member", std::make_exception_ptr(JsonError("relay", "missing")),
       "Ungültige JSON-Daten (JSON member relay: missing)."},
      {"IPP", std::make_exception_ptr(IPPError::malformed()),
       "Ungültige IPP- oder HTTP-Nachricht."},
      {"transfer", std::make_exception_ptr(TransferError("Testdrucker fehlt.")),
       "Testdrucker fehlt."},
      {"not an exception", std::make_exception_ptr(42), "Unbekannter Fehler."},
  };
  for (const auto& c : cases) EXPECT_EQ(DiagnosticMode::errorText(c.failure), c.text) << c.what;
}

// Points the child's home, data, configuration and runtime folders into the temporary folder,
// which keeps its files away from the user's own. The folder has to stay in place while the child
// runs.
std::vector<std::string> cleanEnvironment(const test::TempFolder& home) {
  return test::currentEnvironment(
      {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "data").string(),
       "XDG_CONFIG_HOME=" + (home / "config").string(),
       "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "DBUS_SESSION_BUS_ADDRESS", "DISPLAY"});
}

TEST(DiagnosticTakeover, LinesArriveInOrderAndTheStatusIsTheModes) {
  test::TempFolder home("kv-takeover");
  auto run = test::runProgram({takeoverProgram}, cleanEnvironment(home));
  EXPECT_FALSE(run.timedOut);
  // Status 1 is what this program's mode returns in an ordinary run, not a sign that the run broke
  // down.
  EXPECT_EQ(run.exitStatus, 1) << run.errors;
  // The whole output is compared, so a lost, doubled or reordered line fails the test.
  EXPECT_EQ(run.output,
            "TAKEOVER_FIRST\n"
            "TAKEOVER_MAIN_THREAD true\n"
            "TAKEOVER_LAST\n"
            "TAKEOVER_STDIO\n");
  EXPECT_EQ(run.errors, "");
}

TEST(DiagnosticTakeover, AReaderThatGoesAwayDoesNotChangeTheStatus) {
  test::TempFolder home("kv-takeover");
  // Close-on-exec keeps both pipe ends out of the child. The copy made on descriptor 1 loses that
  // flag and becomes its standard output. Had the child inherited the read end, its own pipe would
  // never look closed to it.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child starts with SIGPIPE's default action, whatever this process does with it.
  posix_spawnattr_t attributes;
  // An ignored signal stays ignored across exec, so the default has to be requested. The signal
  // set counts only together with the POSIX_SPAWN_SETSIGDEF flag.
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args = {takeoverProgram, "--after-reader-gone"};
  auto env = cleanEnvironment(home);
  // These arrays point into the strings of args and env, which must stay unchanged until the
  // spawn. Both need a closing null pointer.
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc =
      ::posix_spawn(&pid, takeoverProgram.c_str(), &actions, &attributes, argv.data(), envp.data());
  // Released before the result is asserted, so a failed spawn leaves nothing behind here. The
  // parent also gives up its write end; otherwise the read below would wait forever if the child
  // died without a line.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  // posix_spawn returns the error number itself, so zero is success.
  ASSERT_EQ(rc, 0);

  std::string first;
  // Read byte by byte to stop exactly at the first line's end.
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') first += c;
  EXPECT_EQ(first, "TAKEOVER_FIRST");
  ::close(out[0]);  // every later line meets a closed pipe

  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by SIGPIPE would be reported as signalled and have no exit status at all.
  EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The takeover program with hang-ups at their default action (the test's
// runner may have been started with them ignored), or ignored (nohup).
std::vector<std::string> takeover(std::vector<std::string> arguments, bool hangUpsIgnored = false) {
  // Both tools replace themselves with the program they start, so the process id stays the same
  // and a signal sent to it reaches the mode. The signal setting they make survives that exec.
  std::vector<std::string> argv = {hangUpsIgnored ? "/usr/bin/nohup" : "/usr/bin/env"};
  if (!hangUpsIgnored) argv.push_back("--default-signal=HUP");
  argv.push_back(takeoverProgram);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

// Each case waits until the mode reports that it is waiting, signals it twice, and expects an
// ordinary exit with the clean-up line before the failure line. The failure text names the signal
// that came first.
TEST(DiagnosticTakeover, InterruptingSignalsEndAWaitThroughTheModesCleanUp) {
  using namespace std::chrono_literals;
  struct Case {
    const char* form;  // what the mode waits in
    int signal;
    std::string text;
  };
  std::vector<Case> cases = {
      {"pause", SIGTERM, "Diagnose abgebrochen (SIGTERM)."},
      {"pause", SIGINT, "Diagnose abgebrochen (SIGINT)."},
      // A closed terminal: the same clean-up, not the default death.
      {"pause", SIGHUP, "Diagnose abgebrochen (SIGHUP)."},
      // A caller that never closes the mode's standard input.
      {"input", SIGTERM, "Diagnose abgebrochen (SIGTERM)."},
      // A call that hangs (CUPS not answering) is left after the step grace.
      {"hung", SIGTERM, "Diagnose abgebrochen (SIGTERM)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + std::to_string(c.signal));
    test::TempFolder home("kv-takeover");
    // The one-second grace matters for the "hung" form, where the wait does not end by itself and
    // has to be abandoned.
    test::LiveProgram mode(takeover({"--until-interrupted", c.form, "--step-grace-ms", "1000"}),
                           cleanEnvironment(home));
    // Signalling before this line could hit the program before it is ready to handle the signal.
    ASSERT_EQ(mode.readLine(20s), "TAKEOVER_WAITING");
    auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(mode.pid(), c.signal), 0);
    // A second signal while the clean-up runs cuts nothing short.
    std::this_thread::sleep_for(100ms);
    ::kill(mode.pid(), c.signal);
    // The second kill goes unchecked because the mode may have finished within the 100 ms. The
    // limit of 40 s stays below the mode's own 60 s wait, so a signal without effect shows as a
    // missing end.
    auto end = mode.wait(40s);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - sent);
    ASSERT_TRUE(end) << mode.output() << mode.errors();
    // Status 1 means that the mode returned by its own path; death by the signal would be reported
    // as -1.
    EXPECT_EQ(end->exitStatus, 1) << "ended by the signal itself: -1; " << mode.errors();
    // An exact match also shows that the repeated signal did not run the clean-up a second time.
    EXPECT_EQ(mode.output(),
              "TAKEOVER_WAITING\nTAKEOVER_CLEANED\nTAKEOVER_FAILED " + c.text + "\n");
    EXPECT_LT(took, 30s) << "the 60 s wait was cut short";
  }
}

// Started through nohup, the mode inherits an ignored SIGHUP and has to leave it so. SIGTERM is
// not covered by nohup and still ends it.
TEST(DiagnosticTakeover, AModeStartedWithHangUpsIgnoredOutlivesItsTerminal) {
  using namespace std::chrono_literals;
  test::TempFolder home("kv-takeover");
  test::LiveProgram mode(takeover({"--until-interrupted", "pause"}, true), cleanEnvironment(home));
  ASSERT_EQ(mode.readLine(20s), "TAKEOVER_WAITING");
  ASSERT_EQ(::kill(mode.pid(), SIGHUP), 0);
  // An empty result means that the mode was still running after 2 s.
  EXPECT_FALSE(mode.wait(2s)) << mode.output() << mode.errors();
  // Still the mode it was: a service manager's signal ends it as ever.
  ASSERT_EQ(::kill(mode.pid(), SIGTERM), 0);
  auto end = mode.wait(40s);
  ASSERT_TRUE(end) << mode.output() << mode.errors();
  EXPECT_EQ(end->exitStatus, 1);
  // The text names SIGTERM, so the earlier hang-up was not recorded as the reason for ending.
  EXPECT_EQ(
      mode.output(),
      "TAKEOVER_WAITING\nTAKEOVER_CLEANED\nTAKEOVER_FAILED Diagnose abgebrochen (SIGTERM).\n");
}

// Three requests are tried: the one under way when the signal comes, the clean-up's own, and a
// later ordinary one. The first is abandoned, the second may still go out within its time limit,
// and the third fails without reaching the relay.
TEST(DiagnosticTakeover, AnInterruptionEndsTheRelayRequestAndOnlyTheCleanUpStillReachesTheRelay) {
  using namespace std::chrono_literals;
  struct Case {
    const char* what;
    bool answersCleanUp;  // the relay answers the clean-up's request
    // Compared with the text after TAKEOVER_CLEAN_UP: "done", or the error with its code.
    std::string cleanUp;  // how the clean-up's request ended
  };
  std::vector<Case> cases = {
      {"relay answers the clean-up", true, "done"},
      // Not at once: after the clean-up's bound of 2 s.
      {"relay never answers", false, "Zeitüberschreitung der Anfrage. (-1001)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The responder tells the two requests apart by method: the GET is held in both cases, the
    // DELETE is answered in the first alone. Capturing c by reference is fine because the stub
    // lives no longer than this loop pass.
    test::RelayStub relay([&c](const test::StubRequest& request) {
      if (request.method == "DELETE" && c.answersCleanUp) return test::RelayStub::reply(200, "{}");
      return std::string();  // held open, never answered
    });
    test::TempFolder home("kv-takeover");
    test::LiveProgram mode(takeover({"--until-interrupted", "relay", "--relay", relay.baseUrl(),
                                     "--clean-up-ms", "2000"}),
                           cleanEnvironment(home));
    // The printed line alone does not prove that the request has arrived, so the test also waits
    // for the stub to record it. Otherwise the signal could come before there was a request to
    // interrupt.
    ASSERT_EQ(mode.readLine(20s), "TAKEOVER_WAITING");
    // The request is under way: the relay has it and holds it.
    ASSERT_TRUE(test::waitUntil([&] { return relay.requests().size() == 1; }, 20s));
    auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(mode.pid(), SIGTERM), 0);
    auto end = mode.wait(60s);
    auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(end) << mode.output() << mode.errors();
    // The mode exits with 1 whether or not its clean-up succeeded; the difference shows in the
    // output alone.
    EXPECT_EQ(end->exitStatus, 1) << mode.errors();
    // Ordinary work after the interruption fails before it is sent.
    EXPECT_EQ(mode.output(), "TAKEOVER_WAITING\nTAKEOVER_CLEAN_UP " + c.cleanUp +
                                 "\nTAKEOVER_LATER Anfrage abgebrochen. (-999)\n"
                                 "TAKEOVER_CLEANED\n"
                                 "TAKEOVER_FAILED Diagnose abgebrochen (SIGTERM).\n");
    auto requests = relay.requests();
    // Exactly two: a third entry would mean that the later work was sent after all.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET /health");
    EXPECT_EQ(requests[1].method + " " + requests[1].target, "DELETE /health");
    // The relay's own limits are 120 s without a byte and 180 s in all.
    EXPECT_LT(took, 15s);
    // The lower bound shows that the clean-up request got its full 2 s and was not cut off at once
    // by the interruption that ended the first one.
    if (!c.answersCleanUp) EXPECT_GE(took, 2s);
  }
}

// The mode's switch is present too, yet the provisioning error appears. That message and the empty
// standard output tell which branch took the process.
TEST(DiagnosticDispatch, ProvisioningComesBeforeEveryMode) {
  test::TempFolder home("kv-dispatch");
  const std::string kestrovane = KV_BINARY_DIR "/src/program/kestrovane";
  for (const char* mode :
       {"--stream-probe-peer", "--serve-ipp-probe", "--create-probe-queue-only"}) {
    auto run =
        test::runProgram({kestrovane, "--configure-relays", mode}, cleanEnvironment(home), "");
    EXPECT_EQ(run.exitStatus, 1) << mode;
    EXPECT_EQ(run.output, "") << mode;
    EXPECT_EQ(run.errors, "Interne Einrichtung fehlgeschlagen: Ungültige Einrichtung.\n") << mode;
  }
}

// Status 2 with the usage text marks the normal start-up path, whereas the modes refused elsewhere
// in these tests exit with 1.
TEST(DiagnosticDispatch, ASwitchThatOnlyLooksLikeAModeRunsNone) {
  test::TempFolder home("kv-dispatch");
  const std::string kestrovane = KV_BINARY_DIR "/src/program/kestrovane";
  // "--create-probe-queue" alone is no mode: start-up goes on (to the usage here).
  for (Arguments extra : {Arguments{"--create-probe-queue"}, Arguments{"--serve-ipp-probe=1"},
                          Arguments{"--Serve-IPP-Probe"}}) {
    Arguments argv = {kestrovane};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto run = test::runProgram(argv, cleanEnvironment(home));
    EXPECT_EQ(run.exitStatus, 2) << extra[0];
    EXPECT_EQ(run.output, "") << extra[0];
    // Searched for as a part, so the rest of the usage text can change freely.
    EXPECT_NE(run.errors.find("Usage: kestrovane"), std::string::npos) << extra[0];
  }
}

}  // namespace
}  // namespace kv
