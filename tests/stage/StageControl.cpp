/*
 * A signal handler stores the signal's number in one flag, and checkStop turns that flag into a
 * StopRequested exception in ordinary code. waitFor, pause and Steps::run call checkStop between
 * their pieces of work, so a stop takes effect at those points. Steps::run passes StopRequested on
 * and gives other standard exceptions the step's name.
 */
#include "stage/StageControl.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace kv::stage {

namespace {

using Steady = std::chrono::steady_clock;

volatile sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
  bool first = stopSignal == 0;
  stopSignal = signal;
  // Only the first signal prints the note. write may be called in a signal handler, which stdio
  // may not.
  if (first) {
    static const char note[] = "\nstopping everything the run started …\n";
    ssize_t ignored = ::write(STDERR_FILENO, note, sizeof note - 1);
    (void)ignored;
  }
}

}  // namespace

std::string StepFailed::summary() const {
  std::string text = what();
  auto end = text.find('\n');
  if (end == std::string::npos) return text;
  // "cupsd did not start:" introduces the log's tail, which failure.txt holds.
  std::string first = text.substr(0, end);
  if (!first.empty() && first.back() == ':') first.pop_back();
  return first;
}

void noteStopSignals() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read or wait returns, and the loop around it
  // looks at the note.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() {
  return stopSignal != 0;
}

void checkStop() {
  if (stopRequested()) throw StopRequested();
}

void waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
             const std::string& failure, std::chrono::milliseconds interval) {
  auto deadline = Steady::now() + timeout;
  while (true) {
    checkStop();
    // Tested before the deadline, so even a zero timeout tries the condition once.
    if (condition()) return;
    if (Steady::now() >= deadline) throw std::runtime_error(failure);
    std::this_thread::sleep_for(interval);
  }
}

void pause(std::chrono::milliseconds time) {
  auto end = Steady::now() + time;
  while (Steady::now() < end) {
    checkStop();
    // Slices of at most 50 ms bound the delay of a stop: 120 ms becomes 50, 50 and about 20.
    std::this_thread::sleep_for(
        std::min<Steady::duration>(end - Steady::now(), std::chrono::milliseconds(50)));
  }
  checkStop();
}

double secondsSince(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

void Steps::run(const std::string& name, const std::function<std::string()>& body) {
  // Set before the check, so a stop noticed here is already counted to this step.
  current_ = name;
  checkStop();
  auto start = Steady::now();
  std::string summary;
  try {
    summary = body();
  } catch (const StopRequested&) {
    // Both types derive from std::runtime_error, so without these two handlers the last one would
    // wrap them again.
    throw;
  } catch (const StepFailed&) {
    throw;
  } catch (const std::exception& error) {
    // A signal that came during the step explains its failure better.
    checkStop();
    throw StepFailed(name, error.what());
  }
  std::fprintf(out_, "  %-12s %s  (%.1f s)\n", name.c_str(), summary.c_str(), secondsSince(start));
  std::fflush(out_);
}

}  // namespace kv::stage
