// What every diagnostic mode shares: how a switch is recognised, how an
// option's value and a number of seconds are read, how a marker line is
// written, how a mode takes over the process and ends it, and how SIGTERM or
// SIGINT interrupts it.
//
//   if (!DiagnosticMode::present("--my-mode")) return;         // entry point
//   auto seconds = DiagnosticMode::secondsArgument("--seconds", {600, 1, 1800});
//   DiagnosticMode::takeOver([seconds]() -> asio::awaitable<void> {
//     DiagnosticMode::report("MY_MODE_READY");
//     co_await DiagnosticMode::pause(1s);                      // ends early when interrupted
//     DiagnosticMode::finish(0);                               // the only way out
//   });
#pragma once

#include <asio.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // failed: "Diagnose abgebrochen (SIGTERM)." (or SIGINT).
  static std::string errorText(std::exception_ptr failure);

  // Reads fd to its end, at most limit bytes: none when more follows (only one
  // byte past the limit is read). A read error throws std::system_error, and
  // so does an interruption while it waits (operation_aborted).
  static std::optional<std::string> readInput(int fd, std::size_t limit);

  // The first SIGTERM or SIGINT after takeOver interrupts the mode: its
  // pauses and its reading of standard input end at once with
  // operation_aborted, and the mode, checking between its steps, ends through
  // its normal clean-up with its failure line and status 1. Later signals
  // change nothing (the clean-up goes on). A step that is under way (an
  // engine pass, the sealing of a document) is finished first.
  static bool interrupted();
  // Throws std::system_error(operation_aborted) once interrupted.
  static void throwIfInterrupted();
  // A monotonic wait that an interruption ends early (operation_aborted).
  static asio::awaitable<void> pause(std::chrono::steady_clock::duration duration);
  // What the signal handler does; tests call it directly.
  static void interrupt(int signal);

  // Writes line and a line feed to standard output in one write, unbuffered;
  // failures (a reader that went away) are ignored.
  static void report(std::string_view line);

  // Hands the process to the mode: SIGPIPE ignored, SIGTERM and SIGINT
  // interrupt the mode (above), task started on the runtime's worker pool,
  // the main thread parked in the main loop (it runs only what is sent to
  // it). Never returns. The task ends the process with finish(); a task that
  // ends without it ends the process with status 1.
  [[noreturn]] static void takeOver(std::function<asio::awaitable<void>()> task);

  // Flushes standard output and standard error, then ends the process at once
  // (no static destructors while service threads run).
  [[noreturn]] static void finish(int status);
};

}  // namespace kv
