#include "diagnostics/DiagnosticMode.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "app/MainLoop.h"
#include "base/Json.h"
#include "base/ProcessArguments.h"
#include "base/Runtime.h"
#include "diagnostics/DiagnosticText.h"
#include "records/IPPError.h"
#include "transport/RelaySession.h"

namespace kv {

namespace {

namespace Text = DiagnosticText::Failure;

// The signal that interrupted the mode, 0 while none has.
std::atomic<int> interruptingSignal{0};

// What an interruption ends: the pauses (through the token) and a blocking
// read of standard input (through the pipe, readable for good once
// interrupted).
struct Interruption {
  CancelToken token;
  int wake[2] = {-1, -1};
  Interruption() {
    if (::pipe2(wake, O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
  }
};

Interruption& interruption() {
  static auto* state = new Interruption();  // never destroyed: threads may still use it at exit
  return *state;
}

// How long an interrupted mode still waits for a step that does not end.
std::atomic<std::chrono::milliseconds::rep> stepGraceMilliseconds{4000};

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGTERM";
  }
}

// A closed terminal ends a mode like a service manager does, unless the
// process was started with hang-ups ignored: whoever did that (nohup, a
// daemon's launcher) asked it to outlive its terminal.
std::vector<int> interruptingSignals() {
  std::vector<int> signals = {SIGTERM, SIGINT};
  struct sigaction current {};
  if (::sigaction(SIGHUP, nullptr, &current) != 0 || current.sa_handler != SIG_IGN)
    signals.push_back(SIGHUP);
  return signals;
}

std::string systemText(const std::error_code& code) {
  // Asio's own category carries the system's error numbers but maps none of
  // them to the portable conditions.
  std::error_code plain = code.category() == asio::system_category()
                              ? std::error_code(code.value(), std::generic_category())
                              : code;
  std::string text = Text::otherSystemError;
  for (const auto& each : Text::systemTexts) {
    if (plain == each.condition) {
      text = each.text;
      break;
    }
  }
  return text + " (" + code.message() + ").";
}

}  // namespace

bool DiagnosticMode::present(std::string_view name) {
  return present(processArguments(), name);
}

bool DiagnosticMode::present(const Arguments& arguments, std::string_view name) {
  for (std::size_t i = 1; i < arguments.size(); ++i)
    if (arguments[i] == name) return true;
  return false;
}

std::string DiagnosticMode::argument(std::string_view name, std::string fallback) {
  return argument(processArguments(), name, std::move(fallback));
}

std::string DiagnosticMode::argument(const Arguments& arguments, std::string_view name,
                                     std::string fallback) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != name) continue;
    return i + 1 < arguments.size() ? arguments[i + 1] : fallback;
  }
  return fallback;
}

double DiagnosticMode::seconds(std::string_view text, SecondsRule rule) {
  // The C locale's forms whatever the environment says (no decimal comma).
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  if (text.empty()) return rule.fallback;
  switch (text.front()) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '\0':
      return rule.fallback;
  }
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  double value = strtod_l(copy.c_str(), &end, cLocale);         // ERANGE still counts as a number
  if (end != copy.c_str() + copy.size()) return rule.fallback;  // also an embedded NUL
  if (std::isnan(value)) return rule.fallback;  // would make a duration of no defined length
  if (value <= rule.lower) return rule.lower;
  if (value > rule.upper) return rule.upper;
  return value;
}

double DiagnosticMode::secondsArgument(std::string_view name, SecondsRule rule) {
  return seconds(argument(name, ""), rule);  // "" does not convert: the fallback
}

std::string DiagnosticMode::errorText(std::exception_ptr failure) {
  // Whatever an interrupted step failed with, the interruption ended the mode.
  if (int signal = interruptingSignal.load())
    return std::string(Text::interrupted) + signalName(signal) + ").";
  try {
    std::rethrow_exception(failure);
  } catch (const IPPError& error) {
    return error.description();
  } catch (const JsonError& error) {
    return std::string(Text::invalidJson) + error.what() + ").";  // the member, never the input
  } catch (const std::system_error& error) {
    return systemText(error.code());  // without the call that failed ("bind: …")
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return Text::unknown;
  }
}

std::optional<std::string> DiagnosticMode::readInput(int fd, std::size_t limit) {
  std::string input(limit + 1, '\0');
  std::size_t filled = 0;
  const int wake = interruption().wake[0];
  while (filled < input.size()) {
    // A caller that never closes the input must not keep an interrupted mode.
    pollfd waits[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int ready = ::poll(waits, wake >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::system_error(errno, std::generic_category(), "read input");
    if (wake >= 0 && waits[1].revents != 0) throw std::system_error(asio::error::operation_aborted);
    if (waits[0].revents == 0) continue;
    ssize_t n = ::read(fd, input.data() + filled, input.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "read input");
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > limit) return std::nullopt;
  input.resize(filled);
  return input;
}

void DiagnosticMode::report(std::string_view line) {
  std::string text(line);
  text += '\n';
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

bool DiagnosticMode::interrupted() {
  return interruptingSignal.load() != 0;
}

void DiagnosticMode::throwIfInterrupted() {
  interruption().token.throwIfCancelled();
}

asio::awaitable<void> DiagnosticMode::pause(std::chrono::steady_clock::duration duration) {
  return sleepFor(duration, interruption().token);
}

void DiagnosticMode::interrupt(int signal) {
  int none = 0;
  if (!interruptingSignal.compare_exchange_strong(none, signal)) return;
  auto& state = interruption();
  // The token first: whoever wakes on the pipe, or sees an exchange fail,
  // finds the mode interrupted.
  state.token.cancel();
  RelaySession::interrupt();
  if (state.wake[1] >= 0) {
    char byte = 1;
    while (::write(state.wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

void DiagnosticMode::setStepGrace(std::chrono::milliseconds grace) {
  stepGraceMilliseconds.store(grace.count());
}

std::chrono::milliseconds DiagnosticMode::stepGrace() {
  return std::chrono::milliseconds(stepGraceMilliseconds.load());
}

asio::awaitable<void> DiagnosticMode::awaitStep(CancelToken ended) {
  // Woken by the step's end or by the interruption, whichever comes first.
  CancelToken wake;
  auto& token = interruption().token;
  std::size_t byStep = ended.addHook([wake] { wake.cancel(); });
  std::size_t bySignal = token.addHook([wake] { wake.cancel(); });
  try {
    co_await sleepFor(std::chrono::hours(24 * 365), wake);
  } catch (const std::system_error&) {
  }
  ended.removeHook(byStep);
  token.removeHook(bySignal);
  if (ended.cancelled()) co_return;
  try {
    co_await sleepFor(stepGrace(), ended);
  } catch (const std::system_error&) {
    // The step ended within the grace.
  }
}

asio::awaitable<void> DiagnosticMode::cleanUp(asio::awaitable<void> step) {
  RelaySession::CleanUp scope;
  co_await std::move(step);
}

void DiagnosticMode::takeOver(std::function<asio::awaitable<void>()> task) {
  // A reader of standard output that goes away must not decide the exit status.
  std::signal(SIGPIPE, SIG_IGN);
  auto& runtime = Runtime::shared();
  // A service manager's SIGTERM, a terminal's SIGINT or a closed terminal's
  // SIGHUP ends the mode through its clean-up instead of at once. Signals
  // after the first stay pending in the set, so they end nothing half-way.
  interruption();
  static auto* signals = new asio::signal_set(runtime.context());
  for (int signal : interruptingSignals()) signals->add(signal);
  signals->async_wait([](const std::error_code& error, int signal) {
    if (!error) interrupt(signal);
  });
  asio::co_spawn(
      runtime.workers().get_executor(),
      [task = std::move(task)]() -> asio::awaitable<void> { co_await task(); },
      [](std::exception_ptr) { finish(1); });
  MainLoop::shared().runForever();
}

void DiagnosticMode::finish(int status) {
  // _exit does not flush stdio: lines written through it would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace kv
