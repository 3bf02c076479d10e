/*
 * Turns two command-line switches into a diagnostic run that takes over the process. The switches
 * are read into one options value, a coroutine runs the chosen form, and its results go out as
 * marker lines before the process is finished with a status. Slow calls into CUPS run on workers
 * and are awaited so that an interruption can end the wait. An exception from either form travels
 * up to one place, which reports it and finishes with status 1.
 */
#include "diagnostics/IPPProbeController.h"

#include <chrono>
#include <exception>
#include <memory>
#include <system_error>

#include "app/MainLoop.h"
#include "base/Runtime.h"
#include "diagnostics/DiagnosticMode.h"
#include "diagnostics/IPPProbeServer.h"
#include "diagnostics/SystemPrinterNames.h"
#include "printing/LocalPrinter.h"
#include "printing/PrinterBridge.h"
#include "records/IPPError.h"

namespace kv {
namespace {

struct ProbeOptions {
  bool queueOnly = false;
  std::string target;
  double seconds = 600;
  bool createQueue = false;
};

// Asks CUPS for the probe queue and reports its answer and whether the queue
// is listed; CUPS' refusal is no failure, an unreadable list is.
asio::awaitable<void> createProbeQueue() {
  auto create = [] {
    char* status = KVCreateProbeQueue(IPPProbeController::probeQueue, IPPProbeController::probeURI);
    std::string name = status ? status : "unknown";
    // The text is copied into the string first, because the buffer is given back here and must not
    // be read afterwards.
    KVFreeBytes(status);
    return name;
  };
  // A scheduler that hangs must not keep a signal waiting.
  auto creating = offload(std::move(create));
  auto status = co_await DiagnosticMode::unlessInterrupted(std::move(creating));
  DiagnosticMode::report("CREATE_LOCAL_PRINTER " + status);
  auto read = [] { return LocalPrinter::read(); };
  auto reading = offload(std::move(read));
  auto printers = co_await DiagnosticMode::unlessInterrupted(std::move(reading));
  bool visible = false;
  for (const auto& printer : printers)
    visible = visible || printer.id == IPPProbeController::probeQueue;
  DiagnosticMode::report(std::string("QUEUE_VISIBLE_IN_CUPS ") + (visible ? "true" : "false"));
}

asio::awaitable<void> queueForm() {
  co_await createProbeQueue();
  // Read where the programs of this computer read it: on the main thread.
  auto listing = MainLoop::shared().call([] { return systemPrinterNames(); });
  auto names = co_await DiagnosticMode::unlessInterrupted(std::move(listing));
  DiagnosticMode::report("APPKIT_PRINTER_NAMES " + IPPProbeController::listText(names));
  DiagnosticMode::finish(0);
}

asio::awaitable<void> serveForm(ProbeOptions options) {
  // The constructor throws on an unacceptable target, so a bad "--probe-target" ends in
  // PROBE_FAILED before PROBE_READY is printed.
  IPPProbeServer server(options.target, IPPProbeController::probePort);
  co_await server.start();
  DiagnosticMode::report(std::string("PROBE_READY ") + IPPProbeController::probeURI);
  // Comes after start() so that the URI handed to CUPS already has a listener behind it.
  if (options.createQueue) co_await createProbeQueue();
  // An interruption ends the serving early, as a failure.
  co_await DiagnosticMode::pause(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options.seconds)));
  auto forwarded = co_await server.forwardedQueries();
  DiagnosticMode::report("FORWARDED_QUERIES " + std::to_string(forwarded));
  auto blocked = co_await server.blockedOperations();
  DiagnosticMode::report("BLOCKED_OPERATIONS " + std::to_string(blocked));
  co_await server.stop();
  DiagnosticMode::finish(0);
}

asio::awaitable<void> runProbe(ProbeOptions options) {
  // Both forms have finish(0) as their last step, and this function relies on that call not coming
  // back: the code after the try block reports a failure without looking at whether one was
  // caught.
  std::exception_ptr failure;
  try {
    if (options.queueOnly)
      co_await queueForm();
    else
      co_await serveForm(options);
  } catch (...) {
    failure = std::current_exception();
  }
  DiagnosticMode::report("PROBE_FAILED " + DiagnosticMode::errorText(failure));
  DiagnosticMode::finish(1);
}

}  // namespace

void IPPProbeController::runCommandIfRequested() {
  bool queueOnly = DiagnosticMode::present("--create-probe-queue-only");
  // With both switches present the queue form wins, since runProbe tests queueOnly first.
  if (!queueOnly && !DiagnosticMode::present("--serve-ipp-probe")) return;
  ProbeOptions options;
  options.queueOnly = queueOnly;
  options.target = DiagnosticMode::argument("--probe-target", defaultTarget);
  options.seconds = DiagnosticMode::secondsArgument("--probe-seconds", {600, 1, 1800});
  options.createQueue = DiagnosticMode::present("--create-probe-queue");
  // The options are captured by value because the coroutine is created from this lambda and must
  // not refer to a local of this function.
  DiagnosticMode::takeOver([options] { return runProbe(options); });
}

std::string IPPProbeController::listText(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += '"';
    // Going byte by byte is fine for UTF-8: the bytes of a quote or a backslash do not occur
    // inside a multi-byte character. An empty vector skips the loop and gives [].
    for (char c : names[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text + "]";
}

}  // namespace kv
