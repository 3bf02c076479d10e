// kv-diagnostic-takeover: a diagnostic mode in miniature, for the tests of the
// process takeover. Its task writes three marker lines, one of them from a call
// it sends to the main thread, then one line through buffered stdio, and ends
// with status 1:
//
//   TAKEOVER_FIRST
//   TAKEOVER_MAIN_THREAD true|false
//   TAKEOVER_LAST
//   TAKEOVER_STDIO
//
// With --after-reader-gone it waits after the first line until nobody reads
// its standard output any more, so that every later write meets a closed pipe.
//
// With --until-interrupted pause or --until-interrupted input it writes
// TAKEOVER_WAITING, then waits 60 s (pause) or reads its standard input to
// the end (input), and ends with status 1 and the line
// "TAKEOVER_FAILED <failure text>", or "TAKEOVER_DONE" when the wait ended by
// itself. A clean-up of 1 s follows the wait, which a second signal must not
// cut short: "TAKEOVER_CLEANED" comes before the end line.
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/MainLoop.h"
#include "diagnostics/DiagnosticMode.h"

namespace {

using kv::DiagnosticMode;

// A pipe's write end reports POLLERR once its last reader has closed.
void waitUntilReaderGone() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd out{STDOUT_FILENO, 0, 0};
    if (::poll(&out, 1, 50) > 0 && (out.revents & POLLERR)) return;
  }
}

bool onProcessMainThread() {
  return ::syscall(SYS_gettid) == ::getpid();
}

}  // namespace

[[noreturn]] void waitUntilInterrupted(const std::string& form) {
  DiagnosticMode::takeOver([form]() -> asio::awaitable<void> {
    DiagnosticMode::report("TAKEOVER_WAITING");
    std::exception_ptr failure;
    try {
      if (form == "input")
        DiagnosticMode::readInput(STDIN_FILENO, 1024);
      else
        co_await DiagnosticMode::pause(std::chrono::seconds(60));
    } catch (...) {
      failure = std::current_exception();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    DiagnosticMode::report("TAKEOVER_CLEANED");
    if (!failure) {
      DiagnosticMode::report("TAKEOVER_DONE");
      DiagnosticMode::finish(0);
    }
    DiagnosticMode::report("TAKEOVER_FAILED " + DiagnosticMode::errorText(failure));
    DiagnosticMode::finish(1);
  });
}

int main() {
  if (DiagnosticMode::present("--until-interrupted"))
    waitUntilInterrupted(DiagnosticMode::argument("--until-interrupted", "pause"));
  bool afterReaderGone = DiagnosticMode::present("--after-reader-gone");
  DiagnosticMode::takeOver([afterReaderGone]() -> asio::awaitable<void> {
    DiagnosticMode::report("TAKEOVER_FIRST");
    if (afterReaderGone) waitUntilReaderGone();
    auto onMain = co_await kv::MainLoop::shared().call(
        [] { return kv::MainLoop::shared().onMainThread() && onProcessMainThread(); });
    DiagnosticMode::report(std::string("TAKEOVER_MAIN_THREAD ") + (onMain ? "true" : "false"));
    DiagnosticMode::report("TAKEOVER_LAST");
    std::printf("TAKEOVER_STDIO\n");  // stays in stdio's buffer on a pipe
    DiagnosticMode::finish(1);
  });
}
