// What every diagnostic mode shares: how a switch is recognised, how an
// option's value and a number of seconds are read, how a marker line is
// written, how a mode takes over the process and ends it, and how SIGTERM,
// SIGINT or SIGHUP interrupts it.
//
//   if (!DiagnosticMode::present("--my-mode")) return;         // entry point
//   auto seconds = DiagnosticMode::secondsArgument("--seconds", {600, 1, 1800});
//   DiagnosticMode::takeOver([seconds]() -> asio::awaitable<void> {
//     DiagnosticMode::report("MY_MODE_READY");
//     co_await DiagnosticMode::pause(1s);                      // ends early when interrupted
//     auto reading = offload(readPrinters);                    // may hang in CUPS
//     co_await DiagnosticMode::unlessInterrupted(std::move(reading));
//     auto revoking = engine->revoke(room);
//     co_await DiagnosticMode::cleanUp(std::move(revoking));   // reaches the relay still
//     DiagnosticMode::finish(0);                               // the only way out
//   });
#pragma once

#include <asio.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/Runtime.h"

namespace kv {

class DiagnosticMode {
 public:
  using Arguments = std::vector<std::string>;  // the program path first

  // A switch is present when one argument after the program path equals it
  // exactly (case counts, any position).
  static bool present(std::string_view name);
  static bool present(const Arguments& arguments, std::string_view name);

  // The argument right after the first occurrence of name, whatever it is;
  // fallback when name is absent or the last argument.
  static std::string argument(std::string_view name, std::string fallback);
  static std::string argument(const Arguments& arguments, std::string_view name,
                              std::string fallback);

  struct SecondsRule {
    double fallback;  // for a text that does not convert, and for NaN
    double lower;     // a value at or below it becomes it
    double upper;     // a value above it becomes it
  };
  // A number of seconds as written on the command line: the whole text in the
  // C locale's number forms (decimal, exponent, hexadecimal, infinity), no
  // leading white space, then clamped.
  static double seconds(std::string_view text, SecondsRule rule);
  // The same for the value of an option.
  static double secondsArgument(std::string_view name, SecondsRule rule);

  // The text of a failure as a marker line carries it, in German: an IPP or
  // transfer error's message; a system error's German text with the system's
  // own in parentheses; for JSON that is not what was expected, the member
  // and the fault in parentheses. Once the mode is interrupted, whatever
  // failed: "Diagnose abgebrochen (SIGTERM)." (or SIGINT, SIGHUP).
  static std::string errorText(std::exception_ptr failure);

  // Reads fd to its end, at most limit bytes: none when more follows (only one
  // byte past the limit is read). A read error throws std::system_error, and
  // so does an interruption while it waits (operation_aborted).
  static std::optional<std::string> readInput(int fd, std::size_t limit);

  // The first SIGTERM, SIGINT or SIGHUP after takeOver interrupts the mode:
  // its pauses and its reading of standard input end at once with
  // operation_aborted, its relay exchanges under way end and later ones fail
  // (RelaySession::interrupt), and the mode, checking between its steps, ends
  // through its normal clean-up with its failure line and status 1. Later
  // signals change nothing (the clean-up goes on). A step that is under way
  // (an engine pass, the sealing of a document) is finished first; one the
  // mode waits for through unlessInterrupted for at most the step grace.
  static bool interrupted();
  // Throws std::system_error(operation_aborted) once interrupted.
  static void throwIfInterrupted();
  // A monotonic wait that an interruption ends early (operation_aborted).
  static asio::awaitable<void> pause(std::chrono::steady_clock::duration duration);
  // What the signal handler does; tests call it directly.
  static void interrupt(int signal);

  // Waits for step; once the mode is interrupted, for at most the step grace
  // more, then throws operation_aborted and leaves the step to end by itself.
  // For steps that can hang past any signal (a CUPS call, a pass that waits
  // on one), so that the mode still gets to its clean-up.
  template <class T>
  static asio::awaitable<T> unlessInterrupted(asio::awaitable<T> step);
  // The step grace (tests shorten it).
  static void setStepGrace(std::chrono::milliseconds grace);
  static std::chrono::milliseconds stepGrace();

  // Runs a step of the clean-up (withdrawing a room): an interruption does not
  // cut its relay exchanges off, but once interrupted they end within the
  // relay session's clean-up bound (RelaySession::Timeouts::cleanUp), and
  // the step fails then.
  static asio::awaitable<void> cleanUp(asio::awaitable<void> step);

  // Writes line and a line feed to standard output in one write, unbuffered;
  // failures (a reader that went away) are ignored.
  static void report(std::string_view line);

  // Hands the process to the mode: SIGPIPE ignored; SIGTERM, SIGINT and
  // SIGHUP interrupt the mode (above), SIGHUP only when the process was not
  // started with it ignored (nohup: asked to outlive its terminal); task
  // started on the runtime's worker pool, the main thread parked in the main
  // loop (it runs only what is sent to it). Never returns. The task ends the
  // process with finish(); a task that ends without it ends the process with
  // status 1.
  [[noreturn]] static void takeOver(std::function<asio::awaitable<void>()> task);

  // Flushes standard output and standard error, then ends the process at once
  // (no static destructors while service threads run).
  [[noreturn]] static void finish(int status);

 private:
  // Where unlessInterrupted keeps what the step ended with; shared with the
  // step, which may outlive the wait.
  template <class T>
  struct Step {
    std::mutex mutex;
    bool done = false;
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
    std::exception_ptr failure;
    CancelToken ended;
  };
  template <class T>
  static asio::awaitable<void> runStep(asio::awaitable<T> step, std::shared_ptr<Step<T>> state);
  // Waits until ended is cancelled, or the mode is interrupted and the step
  // grace has passed.
  static asio::awaitable<void> awaitStep(CancelToken ended);
};

template <class T>
asio::awaitable<void> DiagnosticMode::runStep(asio::awaitable<T> step,
                                              std::shared_ptr<Step<T>> state) {
  // co_spawn starts a coroutine inline on a thread of its executor, and so
  // would a blocking call in the step: the step goes on from a later turn,
  // after the waiter has gone on to its own wait.
  auto executor = co_await asio::this_coro::executor;
  co_await asio::post(executor, asio::use_awaitable);
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(step);
    } else {
      T value = co_await std::move(step);
      std::lock_guard lock(state->mutex);
      state->value.emplace(std::move(value));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(state->mutex);
    state->failure = failure;
    state->done = true;
  }
  state->ended.cancel();
}

template <class T>
asio::awaitable<T> DiagnosticMode::unlessInterrupted(asio::awaitable<T> step) {
  auto state = std::make_shared<Step<T>>();
  asio::co_spawn(co_await asio::this_coro::executor, runStep(std::move(step), state),
                 asio::detached);
  co_await awaitStep(state->ended);
  std::lock_guard lock(state->mutex);
  if (!state->done) throw std::system_error(asio::error::operation_aborted);
  if (state->failure) std::rethrow_exception(state->failure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*state->value);
}

}  // namespace kv
