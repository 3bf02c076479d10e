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
// With --until-interrupted FORM it writes TAKEOVER_WAITING, then waits: 60 s
// (pause), for its standard input to end (input), for the relay named by
// --relay URL to answer a GET of "health" (relay), or for a call on the
// worker pool that blocks for 600 s (hung; through unlessInterrupted, with
// the step grace --step-grace-ms). It ends with status 1 and the line
// "TAKEOVER_FAILED <failure text>", or "TAKEOVER_DONE" when the wait ended by
// itself. A clean-up of 1 s follows the wait, which a second signal must not
// cut short: "TAKEOVER_CLEANED" comes before the end line. With --relay the
// clean-up instead asks that relay to DELETE "health" as a clean-up step
// (bounded by --clean-up-ms) and then to GET it as ordinary work, writing
// "TAKEOVER_CLEAN_UP <text>" and "TAKEOVER_LATER <text>" with each outcome
// ("done" or the failure's own text).
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/MainLoop.h"
#include "base/Runtime.h"
#include "diagnostics/DiagnosticMode.h"
#include "transport/RelayClient.h"
#include "transport/RelaySession.h"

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

asio::awaitable<void> waitIn(std::string form, kv::RelayClient relay) {
  if (form == "input") {
    DiagnosticMode::readInput(STDIN_FILENO, 1024);
  } else if (form == "relay") {
    co_await relay.request("GET", "health");
  } else if (form == "hung") {
    auto block = [] { std::this_thread::sleep_for(std::chrono::seconds(600)); };
    auto blocking = kv::offload(std::move(block));
    co_await DiagnosticMode::unlessInterrupted(std::move(blocking));
  } else {
    co_await DiagnosticMode::pause(std::chrono::seconds(60));
  }
}

// What a relay request ended with: "done" or its failure's text.
asio::awaitable<std::string> outcome(asio::awaitable<void> request) {
  try {
    co_await std::move(request);
  } catch (const std::exception& failure) {
    co_return failure.what();
  }
  co_return "done";
}

asio::awaitable<void> cleanUp(kv::RelayClient relay) {
  if (relay.base.empty()) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    co_return;
  }
  auto deleting = relay.request("DELETE", "health");
  auto withdrawing = [](asio::awaitable<kv::Bytes> request) -> asio::awaitable<void> {
    co_await std::move(request);
  };
  auto plain = withdrawing(std::move(deleting));
  auto step = DiagnosticMode::cleanUp(std::move(plain));
  auto text = co_await outcome(std::move(step));
  DiagnosticMode::report("TAKEOVER_CLEAN_UP " + text);
  auto getting = relay.request("GET", "health");
  auto later = withdrawing(std::move(getting));
  text = co_await outcome(std::move(later));
  DiagnosticMode::report("TAKEOVER_LATER " + text);
}

[[noreturn]] void waitUntilInterrupted(const std::string& form) {
  kv::RelayClient relay{DiagnosticMode::argument("--relay", ""), ""};
  auto grace = DiagnosticMode::argument("--step-grace-ms", "");
  if (!grace.empty()) DiagnosticMode::setStepGrace(std::chrono::milliseconds(std::stol(grace)));
  auto bound = DiagnosticMode::argument("--clean-up-ms", "");
  if (!bound.empty()) {
    auto timeouts = kv::RelaySession::timeouts();
    timeouts.cleanUp = std::chrono::milliseconds(std::stol(bound));
    kv::RelaySession::setTimeouts(timeouts);
  }
  DiagnosticMode::takeOver([form, relay]() -> asio::awaitable<void> {
    DiagnosticMode::report("TAKEOVER_WAITING");
    std::exception_ptr failure;
    try {
      co_await waitIn(form, relay);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await cleanUp(relay);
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
