#include "diagnostics/DiagnosticMode.h"

#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/MainLoop.h"
#include "base/ProcessArguments.h"
#include "base/Runtime.h"
#include "records/IPPError.h"

namespace kv {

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
  try {
    std::rethrow_exception(failure);
  } catch (const IPPError& error) {
    return error.description();
  } catch (const std::system_error& error) {
    return error.code().message();  // without the call that failed ("bind: …")
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unbekannter Fehler.";
  }
}

std::optional<std::string> DiagnosticMode::readInput(int fd, std::size_t limit) {
  std::string input(limit + 1, '\0');
  std::size_t filled = 0;
  while (filled < input.size()) {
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

void DiagnosticMode::takeOver(std::function<asio::awaitable<void>()> task) {
  // A reader of standard output that goes away must not decide the exit status.
  std::signal(SIGPIPE, SIG_IGN);
  auto& runtime = Runtime::shared();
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
